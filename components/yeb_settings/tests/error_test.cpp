/*
 * Pins the texts and cause chains of the store's Error type. Each kind of failure is wrapped in an
 * Error and checked through display(), source() or base::debug(), so a change of wording or
 * wrapping shows up here. No database or settings file is opened; the errors are built by hand.
 */
#include "yeb_settings/error.h"

#include <gtest/gtest.h>

namespace yeb_settings::error {
namespace {

TEST(StoreError, DisplayTexts) {
  const base::StringError inner("inner cause");
  struct Case {
    Error e;
    std::string display;
  };
  const Case cases[] = {
      {PoolTimeout{}, "timed out waiting for connection"},
      {PoolTimeout{"unable to open database file"},
       "timed out waiting for connection: unable to open database file"},
      {DbOpenError{"home directory not found"}, "Failed to open database: home directory not found"},
      {JsonFailure("EOF while parsing an object"), "EOF while parsing an object"},
      {JsonFailure("trailing characters", 2, 5), "trailing characters at line 2 column 5"},
      {Error::poisoned(), "poisoned lock: another task failed inside"},
      {Error(Error::SettingsNotObject{}), "settings file is not a json object"},
      {Error(Error::MemoryBackendNotUsed{}), "memory backend is not used"},
      {Error(yeb_util::directories::DirectoryError(yeb_util::directories::DirectoryError::NoHomeDirectory{})),
       "home directory not found"},
      {SqliteFailure::wrong_parameter_count(2, 1),
       "Wrong number of parameters passed to query. Got 2, needed 1"},
      {SqliteFailure::not_read_only(), "Query is not read-only"},
      {SqliteFailure::multiple_statements(), "Multiple statements provided"},
      {SqliteFailure::engine(14, 14, std::nullopt), "Error code 14: unable to open database file"},
      {SqliteFailure::engine(1, 1, "no such table: state"), "no such table: state"},
      {SqliteFailure::prepare("near \"SELEC\": syntax error", "SELEC 1", 0),
       "near \"SELEC\": syntax error in SELEC 1 at offset 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
  }
}

TEST(StoreError, WrappersPassOnTheWrappedCause) {
  // A plain OS error has no cause of its own.
  Error io(IoFailure::from_errno(ENOENT, "open"));
  EXPECT_EQ(io.source(), nullptr);

  // A JSON error made from an I/O failure reports that failure's cause, not the failure itself.
  base::StringError deepest("disk gone");
  // Two levels tell the outcomes apart: reporting the failure itself would show "read failed"
  // instead of "disk gone".
  base::StringError io_like("read failed", base::BoxError(deepest));
  Error json(JsonFailure("read error", 0, 0, base::BoxError(io_like)));
  // Stops the test here, since the next line dereferences the pointer.
  ASSERT_NE(json.source(), nullptr);
  EXPECT_EQ(json.source()->display(), "disk gone");

  // These carry at most a text, which belongs in display() and must not also turn up as a cause.
  for (const Error& e : {Error(PoolTimeout{"x"}), Error(DbOpenError{"x"}), Error::poisoned()}) {
    EXPECT_EQ(e.source(), nullptr) << e.display();
  }
}

TEST(StoreError, DebugForm) {
  // The name appears twice, once for the Error alternative and once for the wrapped type. An
  // alternative without data prints its bare name.
  EXPECT_EQ(base::debug(Error(DbOpenError{"no home"})), "DbOpenError(DbOpenError(\"no home\"))");
  EXPECT_EQ(base::debug(Error(Error::SettingsNotObject{})), "SettingsNotObject");
  EXPECT_EQ(base::debug(Error::poisoned()), "PoisonError(\"poisoned lock: another task failed inside\")");
}

}  // namespace
}  // namespace yeb_settings::error
