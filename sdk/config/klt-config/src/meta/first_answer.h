#pragma once
// The lookup both provider chains share: ask the entries in order; the first value wins, a "not
// loaded" answer passes the turn, any other failure ends the search.

#include <string_view>

#include "base/async/runtime.h"
#include "base/log.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::meta::detail {

struct ChainTexts {
  std::string_view target;
  std::string_view asking;     // the event before each entry is asked
  std::string_view loaded;     // debug: an entry answered
  std::string_view passed;     // debug: an entry had nothing to offer
  std::string_view failed;     // warn: an entry failed
  std::string_view exhausted;  // the not-loaded cause when no entry answered
};

// `entries` hold `name` and `provider`; `ask` starts an entry's future. The entries must outlive the
// task. The events belong to `scope`, the span of the caller's that asked.
template <class Result, class Entries, class Ask>
base::Task<Result> first_answer(const Entries& entries, ChainTexts texts, Ask ask,
                                klt_tamber_runtime::client::orchestrator::LogScope scope = {}) {
  using Error = typename Result::error_type;
  using base::log::Level;
  for (const auto& e : entries) {
    ORCH_LOG(scope, Level::Debug, texts.target, texts.asking, base::log::disp("provider", e.name));
    auto fut = ask(*e.provider);
    auto task = fut.get_async();
    Result r = co_await std::move(task);
    if (r) {
      ORCH_LOG(scope, Level::Debug, texts.target, texts.loaded, base::log::disp("provider", e.name));
      co_return r;
    }
    if (r.error().is_not_loaded()) {
      ORCH_LOG(scope, Level::Debug, texts.target, texts.passed, base::log::disp("provider", e.name),
               base::log::disp("context", klt_tamber_types::error::DisplayErrorContext(r.error())));
      continue;
    }
    ORCH_LOG(scope, Level::Warn, texts.target, texts.failed, base::log::disp("provider", e.name),
             base::log::disp("error", klt_tamber_types::error::DisplayErrorContext(r.error())));
    co_return r;
  }
  co_return base::err(Error::not_loaded(std::string(texts.exhausted)));
}

}  // namespace klt_config::meta::detail
