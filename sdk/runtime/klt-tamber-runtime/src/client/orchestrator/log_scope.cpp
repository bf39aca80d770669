/*
 * Turns the chain of active spans into one text path and attaches it to log events. Frames are
 * linked from innermost to outermost through parent, and emit adds the finished path as an extra
 * field before it passes the event on to the logger.
 */
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"

#include <array>
#include <utility>

namespace klt_tamber_runtime::client::orchestrator {

std::string LogScope::path() const {
  // Spans nest a few levels deep; collect them innermost first, then write outermost first.
  std::array<const SpanFrame*, 16> frames{};
  size_t n = 0;
  // Beyond 16 levels the walk stops, so the outermost spans are the ones missing from the path.
  for (const SpanFrame* f = top_; f != nullptr && n < frames.size(); f = f->parent) frames[n++] = f;
  std::string out;
  for (size_t i = n; i-- > 0;) {
    const SpanFrame& f = *frames[i];
    if (!out.empty()) out += ':';
    out += f.name;
    if (f.before.empty() && f.field.empty() && f.after.empty()) continue;
    out += '{';
    bool first = true;
    // Empty parts are skipped together with their space: before "a=1", field "n" and value 2 give
    // {a=1 n=2}. A span with no parts at all was already written as its bare name.
    auto piece = [&](std::string_view text) {
      if (text.empty()) return;
      if (!first) out += ' ';
      out += text;
      first = false;
    };
    piece(f.before);
    if (!f.field.empty()) piece(std::string(f.field) + "=" + std::to_string(f.value));
    piece(f.after);
    out += '}';
  }
  return out;
}

std::string rpc_span_fields(std::string_view service, std::string_view method) {
  return "rpc.service=" + base::debug(service) + " rpc.method=" + base::debug(method);
}

namespace detail {

void emit(LogScope scope, base::log::Level level, std::string_view target, std::string_view message,
          std::vector<base::log::Field> fields, std::string_view file, int line) {
  if (!scope.empty()) fields.push_back(base::log::Field{"span", scope.path()});
  base::log::detail::dispatch(level, target, message, std::move(fields), file, line);
}

}  // namespace detail

}  // namespace klt_tamber_runtime::client::orchestrator
