#include "yeb_api_client/error.h"

#include "base/overload.h"
#include "yeb_klt_common/sdk_error_display.h"

namespace yeb_api_client::error {

std::string Error::display() const {
  using yeb_klt_common::sdk_error_display::display;
  return std::visit(
      base::Overload{
          [](const Credentials& c) { return "failed to load credentials: " + c.error->display(); },
          [](const ListAvailableCustomizations& c) { return display(c.error); },
          [](const QuotaBreach&) { return std::string("quota has reached its limit"); },
          [](const ContextWindowOverflow&) { return std::string("the context window has overflowed"); },
          [](const TamberBuild& b) { return b.error.display(); },
          [](const UnsupportedMarwick& u) {
            return "unsupported action by marwick: " + std::string(u.action);
          },
          [](const ListAvailableProfilesError& p) { return p.error.display(); },
      },
      kind_);
}

const base::Error* Error::source() const {
  return std::visit(
      base::Overload{
          [](const ListAvailableCustomizations& c) -> const base::Error* { return &c.error; },
          [](const TamberBuild& b) -> const base::Error* { return b.error.source(); },
          [](const ListAvailableProfilesError& p) -> const base::Error* { return p.error.source(); },
          [](const auto&) -> const base::Error* { return nullptr; },
      },
      kind_);
}

void Error::debug_fmt(base::Formatter& f) const {
  std::visit(
      base::Overload{
          [&](const Credentials& c) { f.debug_tuple("Credentials").field(c.error).finish(); },
          [&](const ListAvailableCustomizations& c) {
            f.debug_tuple("ListAvailableCustomizations").field(c.error).finish();
          },
          [&](const QuotaBreach& q) { f.debug_tuple("QuotaBreach").field(q.text).finish(); },
          [&](const ContextWindowOverflow&) { f.write("ContextWindowOverflow"); },
          [&](const TamberBuild& b) { f.debug_tuple("TamberBuild").field(b.error).finish(); },
          [&](const UnsupportedMarwick& u) { f.debug_tuple("UnsupportedMarwick").field(u.action).finish(); },
          [&](const ListAvailableProfilesError& p) {
            f.debug_tuple("ListAvailableProfilesError").field(p.error).finish();
          },
      },
      kind_);
}

}  // namespace yeb_api_client::error
