/*
 * Checks error details collected by a builder and their two renderings: Display, which leaves out
 * absent fields, and Debug, which lists them as None.
 */
#include <gtest/gtest.h>

#include "klt_tamber_types/error/metadata.h"

using klt_tamber_types::error::ErrorMetadata;

TEST(ErrorMetadata, EmptyDisplaysBareWordButDebugListsAllFields) {
  const auto m = ErrorMetadata::builder().build();
  EXPECT_EQ(m.display(), "Error");
  EXPECT_EQ(base::debug(m), "ErrorMetadata { code: None, message: None, extras: None }");
  EXPECT_EQ(m.source(), nullptr);
  EXPECT_FALSE(m.extra("klt_request_id").has_value());
}

TEST(ErrorMetadata, DisplayQuotesValuesButNotExtraKeys) {
  const auto m = ErrorMetadata::builder()
                     .code("Throttling\"Exception")
                     .message("slow\\down\n")
                     .extra("klt_request_id", "req-1")
                     .build();
  // The quote, backslash and newline inside values are escaped, while the key is printed as it is.
  // Display puts extras next to the other fields; Debug keeps them in a map of their own.
  EXPECT_EQ(m.display(),
            R"(Error { code: "Throttling\"Exception", message: "slow\\down\n", klt_request_id: "req-1" })");
  EXPECT_EQ(base::debug(m),
            R"(ErrorMetadata { code: Some("Throttling\"Exception"), message: Some("slow\\down\n"), )"
            R"(extras: Some({"klt_request_id": "req-1"}) })");
  EXPECT_EQ(m.code(), "Throttling\"Exception");
}

TEST(ErrorMetadata, SameExtraKeyKeepsTheLastValue) {
  const auto m = ErrorMetadata::builder().extra("k", "1").extra("k", "2").code("a").code("b").build();
  EXPECT_EQ(m.extra("k"), "2");
  EXPECT_EQ(m.extras()->size(), 1u);
  // A repeated code or key overwrites the earlier one, and the missing message leaves no trace in
  // the text.
  EXPECT_EQ(m.display(), R"(Error { code: "b", k: "2" })");
}

TEST(ErrorMetadata, PrettyDisplayClosesOnItsOwnLine) {
  const auto m = ErrorMetadata::builder().code("C").build();
  std::string out;
  // Passing true selects the multi-line form, in which the field is indented and ends in a comma.
  base::Formatter f(out, true);
  f.display(m);
  EXPECT_EQ(out, "Error {\n    code: \"C\",\n}");
}
