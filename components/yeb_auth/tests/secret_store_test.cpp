/*
 * Exercises the secret store over a command-line keychain tool with the state database behind it.
 * Tests put items in the keychain or rows in the database, read or delete through the store, and
 * compare the value or the kind of error. The keychain's copy is preferred, the row answers when
 * the tool does not, and a delete has to clear both.
 */
#include <fstream>
#include <iterator>

#include "base/debug.h"
#include "support.h"

namespace yeb_auth::testing {
namespace {

using error::Error;
using secret_store::Secret;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SecretStoreTest : public StoreFixture {
 protected:
  // A failed read and an absent value both come back as nullopt, but the failure also marks the
  // test as failed.
  std::optional<std::string> get(const std::string& key) {
    auto r = run(store_.get(key));
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    if (!r || !*r) return std::nullopt;
    return (*r)->expose();
  }
  error::Result<void> del(std::string key) { return run(store_.delete_(std::move(key))); }
  // NoToken is a filler for a read that unexpectedly succeeds; the expectation above it has
  // already failed the test by then.
  Error get_error(const std::string& key) {
    auto r = run(store_.get(key));
    EXPECT_FALSE(r);
    return r ? Error(Error::NoToken{}) : r.error();
  }
};

TEST_F(SecretStoreTest, ValuesReadBackWithOnlyTheToolsLineFeedRemoved) {
  struct Case {
    std::string stored, read;
  };
  // At most one line feed is taken off the end: "two\n\n" reads as "two\n", and "crlf\r\n" keeps
  // its carriage return.
  const Case cases[] = {
      {"{\"a\":1}", "{\"a\":1}"}, {"ends\n", "ends"}, {"two\n\n", "two\n"},
      {"crlf\r\n", "crlf\r"},     {"", ""},           {" spaced ", " spaced "},
  };
  for (const auto& c : cases) {
    put_item("k", c.stored);
    EXPECT_EQ(get("k"), std::optional<std::string>(c.read)) << c.stored;
  }
  // Every set replaced the one item; no value ever reached an argument list.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "keychain"), fs::directory_iterator()), 1);
  const auto args = read_all(calls());
  EXPECT_EQ(args.find("spaced"), std::string::npos) << args;
  // The empty account shows as the two spaces between -a and -w.
  EXPECT_NE(args.find("add-generic-password -U -s k -a  -w"), std::string::npos) << args;
  EXPECT_NE(args.find("find-generic-password -s k -a  -w"), std::string::npos) << args;
}

TEST_F(SecretStoreTest, AKeychainMissFallsBackToTheStateDatabase) {
  EXPECT_EQ(get("nowhere"), std::nullopt);
  put_row("old", "from-db\n");
  EXPECT_EQ(get("old"), std::optional<std::string>("from-db\n"));  // untrimmed
  // The keychain's own copy wins when it has one.
  put_item("old", "from-keychain");
  EXPECT_EQ(get("old"), std::optional<std::string>("from-keychain"));

  // Any other failure of the tool: the row still answers; without one the whole text is the error.
  ::setenv("FAKE_SECURITY_FAIL", "security: keychain locked", 1);
  put_row("locked", "row");
  EXPECT_EQ(get("locked"), std::optional<std::string>("row"));
  const auto e = get_error("absent");
  ASSERT_TRUE(e.get<Error::Security>()) << e.debug();
  // Unlike a value that was read, the tool's error text keeps its closing line feed.
  EXPECT_EQ(e.display(), "Security error: security: keychain locked\n");
}

TEST_F(SecretStoreTest, AnUnopenableDatabaseFailsOnlyReadsTheKeychainMisses) {
  put_item("here", "v");
  // The store was built before this swap, so it has to look the database up at the time of the
  // read for the error to show.
  db_ = base::err(yeb_settings::error::DbOpenError{"disk gone"});
  EXPECT_EQ(get("here"), std::optional<std::string>("v"));
  const auto e = get_error("missing");
  ASSERT_TRUE(e.get<Error::DbOpenError>()) << e.debug();
  EXPECT_EQ(e.display(), "Failed to open database: disk gone");
}

TEST_F(SecretStoreTest, ADeletedKeyDoesNotComeBackFromTheDatabase) {
  put_item("both", "k");
  put_row("both", "row");
  ASSERT_TRUE(del("both"));
  // Had the delete removed the keychain item alone, this read would fall back to the row and
  // return "row".
  EXPECT_EQ(get("both"), std::nullopt);
  auto again = del("both");
  ASSERT_FALSE(again);
  ASSERT_TRUE(again.error().get<Error::Security>());
  EXPECT_NE(again.error().display().find("could not be found"), std::string::npos) << again.error().display();

  // Only an older copy: the missing item still fails the delete, but the copy is gone.
  put_row("row-only", "row");
  EXPECT_FALSE(del("row-only"));
  EXPECT_EQ(get("row-only"), std::nullopt);
}

TEST_F(SecretStoreTest, ToolFaultsAreReported) {
  const std::string key = "k";
  SecretStore absent(dir_ / "no-such-tool", [this]() -> const DbResult& { return db_; });
  auto r = run(absent.get(key));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().get<Error::Io>()) << r.error().debug();

  // Output that is not UTF-8, on success and on failure.
  const auto bad = dir_ / "bad-tool";
  // The script prints byte 0xFF and exits 0 for a find, so the read fails while decoding the
  // value. Any other command also writes 0xC0 to stderr and exits 1, so the delete fails while
  // decoding the error text.
  std::ofstream(bad) << "#!/bin/sh\nprintf '\\377'\n[ \"$1\" = find-generic-password ] && exit 0\nprintf "
                        "'\\300' >&2\nexit 1\n";
  // The temporary stream has closed the file by now; the script still needs its execute bit before
  // it can be started.
  fs::permissions(bad, fs::perms::owner_all);
  SecretStore garbled(bad, [this]() -> const DbResult& { return db_; });
  r = run(garbled.get(key));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid utf-8 sequence of 1 bytes from index 0");
  auto d = run(garbled.delete_(key));
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().get<Error::StrFromUtf8>()) << d.error().debug();
}

TEST(Secret, DebugFormHidesTheValue) {
  EXPECT_EQ(base::debug(Secret("hunter2")), "Secret");
  // An empty secret prints like a full one, so the debug form does not reveal even that.
  EXPECT_EQ(base::debug(std::optional<Secret>(Secret(""))), "Some(Secret)");
}

}  // namespace
}  // namespace yeb_auth::testing
