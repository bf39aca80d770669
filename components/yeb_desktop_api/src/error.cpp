#include "yeb_desktop_api/error.h"

#include "base/overload.h"

namespace yeb_desktop_api::error {

std::string Error::display() const {
  switch (kind_) {
    case Kind::Base64Decode:
      return "Failed to decode base64: " + inner_;
    case Kind::ProtoDecode:
      return "Failed to decode message: " + inner_;
    case Kind::Timeout:
      return "timeout";
    case Kind::NoMessageId:
      return "no message id";
  }
  return {};
}

void Error::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::Base64Decode:
      f.debug_tuple("Base64Decode").field(inner_).finish();
      return;
    case Kind::ProtoDecode:
      f.debug_tuple("ProtoDecode").field(inner_).finish();
      return;
    case Kind::Timeout:
      f.write("Timeout");
      return;
    case Kind::NoMessageId:
      f.write("NoMessageId");
      return;
  }
}

}  // namespace yeb_desktop_api::error

namespace yeb_desktop_api::page_requests {

std::string Error::display() const {
  return std::visit(base::Overload{
                        [](const Message& m) { return m.text; },
                        [](const Source& s) { return s.display; },
                        [](const Contextual& c) { return c.context ? *c.context : c.inner->display(); },
                    },
                    v_);
}

void Error::debug_fmt(base::Formatter& f) const {
  std::visit(base::Overload{
                 [&](const Message& m) { f.debug_tuple("Message").field(m.text).finish(); },
                 [&](const Source& s) {
                   f.debug_tuple("Source").field(s.debug.empty() ? s.display : s.debug).finish();
                 },
                 [&](const Contextual& c) {
                   f.debug_struct("Contextual").field("context", c.context).field("inner", *c.inner).finish();
                 },
             },
             v_);
}

}  // namespace yeb_desktop_api::page_requests
