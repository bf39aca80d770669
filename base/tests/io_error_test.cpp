/*
 * Checks how an I/O error is built from an errno value, a standard error code or a kind, and which
 * texts, kind and number it then reports.
 */
#include "base/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace {

TEST(IoError, TextsAndDebugForms) {
  auto os = base::IoError::from_errno(ENOENT);
  EXPECT_EQ(os.kind(), base::IoErrorKind::NotFound);
  EXPECT_EQ(os.display(), "No such file or directory (os error 2)");
  EXPECT_EQ(base::debug(os), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  base::IoError custom(base::IoErrorKind::Other, "unimplemented");
  EXPECT_EQ(base::debug(custom), "Custom { kind: Other, error: \"unimplemented\" }");
  EXPECT_EQ(base::IoError(base::IoErrorKind::UnexpectedEof).display(), "unexpected end of file");
}

TEST(IoError, ErrorCodesKeepTheirNumberOnlyWhenTheSystemGaveIt) {
  const base::IoError os(std::error_code(EACCES, std::system_category()));
  EXPECT_EQ(os.raw_os_error(), EACCES);
  EXPECT_EQ(os.kind(), base::IoErrorKind::PermissionDenied);
  EXPECT_EQ(os, base::IoError::from_errno(EACCES));
  // This code belongs to the generic category and not the system one, so its value is not taken
  // for an errno: the raw number stays 0 and the text is the code's own message, without an "os
  // error" suffix.
  const auto generic = std::make_error_code(std::errc::broken_pipe);
  const base::IoError other(generic);
  EXPECT_EQ(other.raw_os_error(), 0);
  EXPECT_EQ(other.display(), generic.message());
}

}  // namespace
