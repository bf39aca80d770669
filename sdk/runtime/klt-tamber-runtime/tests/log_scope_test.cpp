#include "klt_tamber_runtime/client/orchestrator/log_scope.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace orch = klt_tamber_runtime::client::orchestrator;
using base::log::Level;

constexpr std::string_view TARGET = "log_scope_test";

// A span with a field worked out only for a span that is attached: the events inside it carry its
// path when its level is wanted for its target; otherwise they carry the enclosing span's alone,
// and the field is never made.
TEST(Span, AttachedOnlyWhereWantedAndItsNumberMadeOnlyThen) {
  struct Row {
    const char* name;
    Level span_level;
    const char* expected;  // the path of an event inside the inner span
    int made;              // times the field was asked for
  };
  const Row rows[] = {
      {"wanted", Level::Debug, "outer:call{rpc.service=\"svc\" rpc.method=\"op\" n=42 extra=1}", 1},
      {"too verbose for the filter", Level::Trace, "outer", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    base::log::ScopedCapture capture(Level::Debug);
    int made = 0;
    orch::Span outer(orch::LogScope(), "outer");
    const std::string fields = orch::rpc_span_fields("svc", "op");
    orch::Span inner(
        orch::SpanMeta{r.span_level, TARGET}, outer.scope(), "call", fields, "n",
        [&made] {
          ++made;
          return uint32_t{42};
        },
        "extra=1");
    EXPECT_EQ(made, r.made);
    EXPECT_EQ(inner.scope().top() != outer.scope().top(), r.made == 1) << "attached only when wanted";
    ORCH_LOG(inner.scope(), Level::Debug, TARGET, "inside");
    const auto events = capture.sink().events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_NE(events[0].field("span"), nullptr);
    EXPECT_EQ(*events[0].field("span"), r.expected);
  }

  // Nothing wanted at all: no span path, no number.
  base::log::ScopedCapture capture(Level::Error);
  int made = 0;
  orch::Span quiet(
      orch::SpanMeta{Level::Debug, TARGET}, orch::LogScope(), "call", "", "n",
      [&made] {
        ++made;
        return uint32_t{1};
      },
      "");
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(quiet.scope().empty());
}

}  // namespace
