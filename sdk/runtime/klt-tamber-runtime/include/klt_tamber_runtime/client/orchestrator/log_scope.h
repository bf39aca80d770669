#pragma once
// The spans an orchestrator event belongs to. An invocation's coroutines move between worker
// threads, so the span stack cannot live in thread-local state: each step is handed the scope of
// its caller and opens its own spans as frames on its own coroutine frame. Nothing is rendered
// unless an event is logged.
//
//   Span span(scope, "try_attempt", attempt);
//   ORCH_LOG(span.scope(), Level::Debug, TARGET, "beginning attempt");   // span="try_attempt{attempt=1}"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// A span open for the lifetime of this object; it must outlive every scope taken from it.
class Span {
 public:
  Span(LogScope parent, std::string_view name) : frame_{parent.top(), name, {}, 0} {}
  Span(LogScope parent, std::string_view name, std::string_view field, uint32_t value)
      : frame_{parent.top(), name, field, value} {}
  Span(LogScope parent, std::string_view name, std::string_view before, std::string_view field,
       uint32_t value, std::string_view after)
      : frame_{parent.top(), name, field, value, before, after} {}
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  LogScope scope() const { return LogScope(&frame_); }

 private:
  SpanFrame frame_;
};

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
