/*
 * Turns the error variants of the HTTP helper and of the cookie file into user text, debug text
 * and a source pointer. Each function visits the variant and treats one alternative at a time,
 * usually by asking the nested error for its own form. An HTTP error that wraps a cookie-file
 * error therefore prints both layers, the outer prefix first.
 */
#include "yeb_https/error.h"

#include "base/overload.h"

namespace yeb_https {

namespace error {

// NAMES is indexed by the enumerator's value, so a new Kind needs its name at the same position;
// Kind::Tls, for instance, has value 1 and prints "Tls".
void HttpError::debug_fmt(base::Formatter& f) const {
  static constexpr std::string_view NAMES[] = {"Connect",          "Tls",       "TimedOut",
                                               "TooManyRedirects", "Cancelled", "Other"};
  f.debug_struct("HttpError")
      .field_with("kind", [&](base::Formatter& g) { g.write(NAMES[static_cast<size_t>(kind_)]); })
      .field("message", message_)
      .finish();
}

// The visitor has no catch-all, so a case added to the variant does not compile until it gets a
// text here. A parse fault in the cookie file reads "Halfpost error: parse error (in
// ~/.halfpost/cookie): " and then the message.
std::string Error::display() const {
  return std::visit(base::Overload{
                        [](const Http& v) { return "libsoup error: " + v.error.display(); },
                        [](const Json& v) { return "nlohmann_json error: " + v.error.display(); },
                        [](const Io& v) { return "Io error: " + v.error.display(); },
                        [](const Dir& v) { return "Dir error: " + v.error.display(); },
                        [](const Settings& v) { return "Settings error: " + v.error.display(); },
                        [](const NoClient&) { return std::string("No client"); },
                        [](const NoToken&) { return std::string("No token"); },
                        [](const UrlParseError& v) { return "Url parse error: " + v.message; },
                        [](const Halfpost& v) { return "Halfpost error: " + v.error.display(); },
                    },
                    variant());
}

void Error::debug_fmt(base::Formatter& f) const {
  std::visit(base::Overload{
                 [&](const Http& v) { f.debug_tuple("Http").field(v.error).finish(); },
                 [&](const Json& v) { f.debug_tuple("Json").field(v.error).finish(); },
                 [&](const Io& v) { f.debug_tuple("Io").field(v.error).finish(); },
                 [&](const Dir& v) { f.debug_tuple("Dir").field(v.error).finish(); },
                 [&](const Settings& v) { f.debug_tuple("Settings").field(v.error).finish(); },
                 [&](const NoClient&) { f.write("NoClient"); },
                 [&](const NoToken&) { f.write("NoToken"); },
                 [&](const UrlParseError& v) { f.debug_tuple("UrlParseError").field(v.message).finish(); },
                 [&](const Halfpost& v) { f.debug_tuple("Halfpost").field(v.error).finish(); },
             },
             variant());
}

// The pointer refers into this object and is valid only while the error lives. The generic lambda
// takes the cases without a nested error, so a new case that does carry one must be listed here,
// or it silently yields null.
const base::Error* Error::source() const {
  return std::visit(base::Overload{
                        [](const Http& v) -> const base::Error* { return &v.error; },
                        [](const Json& v) -> const base::Error* { return &v.error; },
                        [](const Io& v) -> const base::Error* { return &v.error; },
                        [](const Dir& v) -> const base::Error* { return &v.error; },
                        [](const Settings& v) -> const base::Error* { return v.error.get(); },
                        [](const Halfpost& v) -> const base::Error* { return &v.error; },
                        [](const auto&) -> const base::Error* { return nullptr; },
                    },
                    variant());
}

}  // namespace error

namespace halfpost {

// The directory error is shown without a prefix, unlike the read and parse faults, which name the
// cookie file.
std::string HalfpostError::display() const {
  return std::visit(
      base::Overload{
          [](const Dir& v) { return v.error.display(); },
          [](const Io& v) {
            return "failed to read the Halfpost cookie (at ~/.halfpost/cookie): " + v.error.display();
          },
          [](const NoCookie&) {
            return std::string("no Halfpost cookie found: run `hpinit -s` to refresh the cookie");
          },
          [](const Parse& v) { return "parse error (in ~/.halfpost/cookie): " + v.message; },
      },
      variant());
}

void HalfpostError::debug_fmt(base::Formatter& f) const {
  std::visit(base::Overload{
                 [&](const Dir& v) { f.debug_tuple("Dir").field(v.error).finish(); },
                 [&](const Io& v) { f.debug_tuple("Io").field(v.error).finish(); },
                 [&](const NoCookie&) { f.write("NoCookie"); },
                 [&](const Parse& v) { f.debug_tuple("Parse").field(v.message).finish(); },
             },
             variant());
}

// For Dir the error's own source is returned, not the error itself: display() already prints its
// text unchanged, so a caller walking the chain would otherwise show the same message twice.
// NoCookie and Parse have no cause beneath them.
const base::Error* HalfpostError::source() const {
  if (const auto* d = get<Dir>()) return d->error.source();
  if (const auto* io = get<Io>()) return &io->error;
  return nullptr;
}

}  // namespace halfpost

}  // namespace yeb_https
