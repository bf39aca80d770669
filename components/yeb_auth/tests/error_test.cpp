// The sign-in error's texts as the dashboard shows them, its verbose texts for failed service
// calls, and which variants pass a cause on.

#include "yeb_auth/error.h"

#include <gtest/gtest.h>

#include "base/debug.h"
#include "base/io_error.h"
#include "yeb_auth/services.h"

namespace yeb_auth::error {
namespace {

using services::CreateTokenError;

// A lower layer's error with a cause of its own.
class Wrapped : public base::Error {
 public:
  // Leaves the cause out, so the tests can tell whether the verbose text added it.
  std::string display() const override { return "client failed"; }
  void debug_fmt(base::Formatter& f) const override { f.write("Wrapped"); }
  // Points into this object, so it is valid as long as the Wrapped lives; the error under test
  // keeps it alive through a shared pointer.
  const base::Error* source() const override { return &cause_; }

 private:
  base::IoError cause_{base::IoErrorKind::TimedOut, "connect timed out"};
};

// The third argument is the text that display() gives, the fourth the one that the verbose form
// gives.
std::shared_ptr<const CreateTokenError> service_error() {
  return std::make_shared<const CreateTokenError>(
      CreateTokenError::Kind::Service, "InvalidGrantException", "service error",
      "service error: InvalidGrantException: grant revoked (CreateTokenError)");
}

TEST(SignInError, EveryVariantShowsItsText) {
  struct Case {
    Error error;
    std::string display;
    std::string verbose;  // empty: the display text
  };
  const Case cases[] = {
      {Error::Ssooidc{std::make_shared<const Wrapped>()}, "client failed",
       "client failed: connect timed out (Wrapped)"},
      {Error::SdkCreateToken{service_error()}, "service error",
       "service error: InvalidGrantException: grant revoked (CreateTokenError)"},
      {Error::SdkRegisterClient{service_error()}, "service error",
       "service error: InvalidGrantException: grant revoked (CreateTokenError)"},
      {Error::SdkStartDeviceAuthorization{service_error()}, "service error",
       "service error: InvalidGrantException: grant revoked (CreateTokenError)"},
      {base::IoError(base::IoErrorKind::NotFound, "no such file"), "no such file", ""},
      {Error::TimeComponentRange{"hour", 0, 23, std::nullopt}, "hour must be in the range 0..=23", ""},
      {Error::TimeComponentRange{"day", 1, 28, "given values of other parameters"},
       "day must be in the range 1..=28 given values of other parameters", ""},
      {Error::Json{"expected value", 1, 2}, "expected value at line 1 column 2", ""},
      {Error::Json{"missing field `x`", 0, 0}, "missing field `x`", ""},
      {Error::Security{"locked\n"}, "Security error: locked\n", ""},
      {Error::StringFromUtf8{"\xff", 0, 1}, "invalid utf-8 sequence of 1 bytes from index 0", ""},
      {Error::StrFromUtf8{3, std::nullopt}, "incomplete utf-8 byte sequence from index 3", ""},
      {Error::NoToken{}, "No token", ""},
      {Error::OAuthStateMismatch{"", "abc"}, "OAuth state mismatch. Actual:  | Expected: abc", ""},
      {Error::OAuthInvalidQueryParams{"a=%zz"}, "OAuth invalid query parameters", ""},
      {Error::OAuthTimeout{}, "Timeout waiting for authentication to complete", ""},
      {Error::OAuthMissingCode{}, "No code received on redirect", ""},
      {Error::OAuthCustomError{"bad"}, "OAuth error: bad", ""},
      {Error::HttpClient{"connection reset"}, "connection reset", ""},
      {Error::HttpStatus{404}, "HTTP error: 404 Not Found", ""},
      {Error::HttpStatus{599}, "HTTP error: 599 <unknown status code>", ""},
      {Error::SocialAuthProviderDeniedAccess{},
       "Authentication failed: The identity provider denied access. Please ensure you grant all required "
       "permissions.",
       ""},
      {Error::SocialAuthProviderFailure{"server_error"},
       "Authentication failed: The identity provider reported an error: server_error", ""},
      {Error::SocialInvalidInvitationCode{},
       "Invalid access code. Please check your invitation code and try again.", ""},
  };
  // Kept out of the table because the expected text is the wrapped error's own, whatever that is,
  // and not a fixed string.
  const yeb_util::directories::DirectoryError no_home(base::IoError(base::IoErrorKind::NotFound, "no home"));
  EXPECT_EQ(Error(no_home).display(), no_home.display());
  for (const auto& c : cases) {
    // Names the row by its debug text, since the display text is what is being tested.
    SCOPED_TRACE(base::debug(c.error));
    EXPECT_EQ(c.error.display(), c.display);
    // Variants without a service or client error inside have no longer form, so their verbose text
    // must equal the display text.
    EXPECT_EQ(c.error.to_verbose_string(), c.verbose.empty() ? c.display : c.verbose);
  }
}

// A wrapping variant hands on the wrapped error's own cause, never the wrapped error itself.
TEST(SignInError, WrappersPassOnTheWrappedErrorsCause) {
  // The wrapper already displays as "client failed". If source() returned the Wrapped itself, a
  // walk along the causes would print that text twice; skipping one level gives "client failed"
  // and then "connect timed out".
  const Error wrapped{Error::Ssooidc{std::make_shared<const Wrapped>()}};
  ASSERT_NE(wrapped.source(), nullptr);
  EXPECT_EQ(wrapped.source()->display(), "connect timed out");
  // These variants hold plain data or nothing, so there is no cause to hand on.
  for (const Error& plain :
       {Error(Error::NoToken{}), Error(Error::HttpStatus{500}), Error(Error::OAuthInvalidQueryParams{"x"})}) {
    EXPECT_EQ(plain.source(), nullptr) << plain.display();
  }
  // The debug form quotes the payload that display() leaves out, while a variant without data
  // prints just its name.
  EXPECT_EQ(base::debug(Error(Error::OAuthInvalidQueryParams{"a=%zz"})),
            "OAuthInvalidQueryParams(\"a=%zz\")");
  EXPECT_EQ(base::debug(Error(Error::SocialInvalidInvitationCode{})), "SocialInvalidInvitationCode");
}

}  // namespace
}  // namespace yeb_auth::error
