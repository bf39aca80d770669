#pragma once
// The spans an orchestrator event belongs to. An invocation's coroutines move between worker
// threads, so the span stack cannot live in thread-local state: each step is handed the scope of
// its caller and opens its own spans as frames on its own coroutine frame. A span has a level and
// a target as events do, and one the filter does not want is left out of the path. Nothing is
// rendered unless an event is logged.
//
//   Span span(scope, "try_attempt", "attempt", attempt);
//   ORCH_LOG(span.scope(), Level::Debug, TARGET, "beginning attempt");   // span="try_attempt{attempt=1}"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/log.h"

namespace klt_tamber_runtime::client::orchestrator {

struct SpanFrame {
  const SpanFrame* parent = nullptr;
  std::string_view name;
  // The one numeric field the orchestrator's spans carry.
  std::string_view field;
  uint32_t value = 0;
  // Fields rendered before and after it ("a=\"x\" b=\"y\""), for spans that carry more.
  std::string_view before = {};
  std::string_view after = {};
};

class LogScope {
 public:
  LogScope() = default;
  explicit LogScope(const SpanFrame* top) : top_(top) {}
  // Outermost first: "try_op:try_attempt{attempt=2}"; empty outside every span.
  std::string path() const;
  bool empty() const { return top_ == nullptr; }
  const SpanFrame* top() const { return top_; }

 private:
  const SpanFrame* top_ = nullptr;
};

// Where a span is filed. A span is attached only where the filter wants its level for its target;
// the events inside one nobody wants belong to the span around it, as if it were not there.
struct SpanMeta {
  base::log::Level level;
  std::string_view target;
};

// The orchestrator's own spans.
inline constexpr SpanMeta ORCHESTRATOR_SPAN{base::log::Level::Debug,
                                            "klt_tamber_runtime::client::orchestrator"};

// A span open for the lifetime of this object; it must outlive every scope taken from it.
class Span {
 public:
  Span(LogScope parent, std::string_view name) : Span(ORCHESTRATOR_SPAN, parent, name) {}
  Span(LogScope parent, std::string_view name, std::string_view field, uint32_t value)
      : Span(ORCHESTRATOR_SPAN, parent, name, {}, field, [value] { return value; }, {}) {}
  // `fields` as they are rendered: "rpc.service=\"a\" rpc.method=\"b\"".
  Span(SpanMeta meta, LogScope parent, std::string_view name, std::string_view fields = {})
      : parent_(parent), attached_(base::log::enabled(meta.level, meta.target)) {
    if (attached_) frame_ = SpanFrame{parent.top(), name, {}, 0, fields, {}};
  }
  // With a numeric field between `before` and `after`. `value` is asked only for a span that is
  // attached, so a number nobody would see (a random id) is never made.
  template <class F>
  requires std::is_invocable_r_v<uint32_t, F&> Span(SpanMeta meta, LogScope parent, std::string_view name,
                                                    std::string_view before, std::string_view field,
                                                    F&& value, std::string_view after)
      : parent_(parent), attached_(base::log::enabled(meta.level, meta.target)) {
    if (attached_) frame_ = SpanFrame{parent.top(), name, field, value(), before, after};
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  bool attached() const { return attached_; }
  LogScope scope() const { return attached_ ? LogScope(&frame_) : parent_; }

 private:
  LogScope parent_;
  bool attached_;
  SpanFrame frame_;
};

// The fields of a span around one service call: "rpc.service=\"<service>\" rpc.method=\"<method>\"".
std::string rpc_span_fields(std::string_view service, std::string_view method);

namespace detail {
void emit(LogScope scope, base::log::Level level, std::string_view target, std::string_view message,
          std::vector<base::log::Field> fields, std::string_view file, int line);
}  // namespace detail

}  // namespace klt_tamber_runtime::client::orchestrator

// An event inside `scope`: the span path is its last field, "span". Fields are built only when
// the level is enabled for the target.
#define ORCH_LOG(scope, level, target, message, ...)                                                  \
  do {                                                                                                \
    if (::base::log::enabled((level), (target))) {                                                    \
      ::klt_tamber_runtime::client::orchestrator::detail::emit((scope), (level), (target), (message), \
                                                               {__VA_ARGS__}, __FILE__, __LINE__);    \
    }                                                                                                 \
  } while (0)
