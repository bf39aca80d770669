/*
 * Checks the errors raised while a request is built or serialized, and the helpers that print an
 * error with its causes. An error's Display gives its own text alone and its cause is reached
 * through source(). write_err follows these links and joins the texts with colons, and
 * DisplayErrorContext adds the Debug form of the outermost error in brackets. A small error class
 * defined here lets chains of a chosen length be built.
 */
#include <gtest/gtest.h>

#include "klt_tamber_types/date_time/format.h"
#include "klt_tamber_types/error/display.h"
#include "klt_tamber_types/error/operation.h"

using klt_tamber_types::DateTime;
using klt_tamber_types::error::BuildError;
using klt_tamber_types::error::DisplayErrorContext;
using klt_tamber_types::error::SerializationError;
using klt_tamber_types::error::display::write_err;

namespace {
std::string chain(const base::Error& e) {
  std::string out;
  base::Formatter f(out);
  write_err(f, e);
  return out;
}

class Named : public base::Error {
 public:
  // Without a source, source() returns null, which ends the chain. The object owns its cause, so
  // the pointer that source() gives out is good only while the object lives.
  Named(std::string text, base::BoxError source = {}) : text_(std::move(text)), source_(std::move(source)) {}
  std::string display() const override { return text_; }
  void debug_fmt(base::Formatter& f) const override { f.debug_tuple("Named").field(text_).finish(); }
  const base::Error* source() const override { return source_.get(); }

 private:
  std::string text_;
  base::BoxError source_;
};
}  // namespace

TEST(BuildError, FieldErrors) {
  const auto invalid = BuildError::invalid_field("expires_in", "must be positive");
  EXPECT_EQ(invalid.display(), "invalid field in input: expires_in (details: must be positive)");
  EXPECT_EQ(invalid.source(), nullptr);
  const auto missing = BuildError::missing_field(
      "message", "message was not specified but it is required when building InternalServerError");
  EXPECT_EQ(
      missing.display(),
      "message was missing: message was not specified but it is required when building InternalServerError");
  EXPECT_EQ(
      base::debug(missing),
      R"(BuildError { kind: MissingField { field: "message", details: "message was not specified but it is )"
      R"(required when building InternalServerError" } })");
  const auto other = BuildError::other(Named("boom"));
  EXPECT_EQ(other.display(), "error during request construction");
  // The outer Display hides "boom"; it appears once the chain is followed.
  EXPECT_EQ(chain(other), "error during request construction: boom");
  EXPECT_EQ(base::debug(other), R"(BuildError { kind: Other(Named("boom")) })");
}

TEST(BuildError, UnknownVariantKeepsItsTextInTheSource) {
  const BuildError e = SerializationError::unknown_variant("TelemetryEvent");
  EXPECT_EQ(e.display(), "failed to serialize input");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(
      e.source()->display(),
      "Cannot serialize `TelemetryEvent::Unknown`. Unknown union variants cannot be serialized. This can "
      "occur "
      "when round-tripping a response from the server that was not recognized by the SDK. Consider upgrading "
      "to the latest version of the SDK.");
  EXPECT_EQ(e.source()->source(), nullptr);
}

TEST(DisplayErrorContext, RendersChainAndOuterDebug) {
  namespace fmt = klt_tamber_types::date_time::format;
  // One second before year 1 cannot be formatted, which gives a real chain of three levels: build
  // error, serialization error and format error.
  const BuildError e = SerializationError(fmt::rfc3339::format(DateTime::from_secs(-62135596801)).error());
  const std::string range =
      "RFC-3339 timestamps support dates between 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
  EXPECT_EQ(DisplayErrorContext(e).display(),
            "failed to serialize input: failed to serialize timestamp: date-time cannot be formatted since "
            "it is out "
            "of range: " +
                range +
                " (BuildError { kind: SerializationError(SerializationError { kind: "
                "DateTimeFormatError { cause: DateTimeFormatError { kind: OutOfRange(\"" +
                range + "\") } } }) })");

  EXPECT_EQ(DisplayErrorContext(Named("a")).display(), R"(a (Named("a")))");
  const Named abc("a", Named("b", Named("c")));
  // Debug is taken from the outer error, and Named prints just its own text there, so b and c show
  // up in the chain but not in the brackets.
  EXPECT_EQ(DisplayErrorContext(abc).display(), R"(a: b: c (Named("a")))");
  EXPECT_EQ(chain(abc), "a: b: c");
  // An empty cause still adds its colon and space, and the space before the bracket follows, hence
  // the two blanks.
  EXPECT_EQ(DisplayErrorContext(Named("outer", Named(""))).display(), R"(outer:  (Named("outer")))");

  std::string pretty;
  base::Formatter f(pretty, true);
  // The context can also own its error through a BoxError, and the multi-line flag does not spread
  // this output over several lines.
  f.display(DisplayErrorContext(base::BoxError(Named("x", Named("y")))));
  EXPECT_EQ(pretty, R"(x: y (Named("x")))");
}
