// The secret store over a real desktop keyring: each scenario runs this test program again on a
// private session bus of its own (no service activation), with or without a keyring on it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;

#include <fstream>
#include <iterator>

#include "base/log.h"
#include "support.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/private_bus.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_auth/keychain.h"

namespace yeb_auth::testing {
namespace {

constexpr const char* CHILD_ENV = "YEB_AUTH_PRIVATE_BUS";
constexpr const char* CANARY = "canary-Zq7-secret-value";

std::vector<std::string> this_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `dir` that holds `text` in the clear.
std::vector<std::string> files_holding(const fs::path& dir, const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && read_all(it->path()).find(text) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// Runs this program's `filter` tests on a private bus; `keyring` starts an unlocked keyring there.
torvo_test_harness::ExitStatus on_private_bus(const std::string& filter, bool keyring, std::string* output) {
  torvo_test_harness::PrivateBus run{.filter = filter, .flag = CHILD_ENV, .keyring = keyring, .after = {}};
  // Nothing the keyring wrote holds a stored value in the clear.
  run.after = [](const fs::path& root, const fs::path& script) {
    for (const auto& f : files_holding(root, CANARY)) {
      if (f != script.string()) ADD_FAILURE() << "secret in the clear in " << f;
    }
  };
  return torvo_test_harness::run_on_private_bus(run, output);
}

TEST(SecretService, ItemsLiveInTheDesktopKeyring) {
  std::string output;
  auto status = on_private_bus("SecretServiceOnBus.ItemsAreStoredReplacedAndRemoved", true, &output);
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(SecretService, ItemsOtherProgramsStoredAreFoundAndReplaced) {
  std::string output;
  auto status = on_private_bus("SecretServiceOnBus.ItemsOfOtherProgramsAreTheSameItems", true, &output);
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(SecretService, WithoutAKeyringStoringFailsAndNothingIsWritten) {
  std::string output;
  auto status = on_private_bus("SecretServiceOnBus.NoKeyringIsAClearFailure", false, &output);
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// The scenarios themselves, run only by the tests above.
class SecretServiceOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!::getenv(CHILD_ENV)) GTEST_SKIP() << "runs on a private bus only";
  }
  template <class T>
  T run(base::Task<T> task) {
    return base::block_on(*rt_, std::move(task));
  }
  bool no_row(const std::string& key) {
    auto row = db_->get_auth_value(key);
    return row && !*row;
  }
  torvo_test_harness::TempDir dir_;
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build().value();
  DbResult db_ = yeb_settings::sqlite::load_database(dir_.path() / "data.sqlite3");
  SecretStore store_{keychain::secret_service(), [this]() -> const DbResult& { return db_; }};
  base::log::ScopedCapture capture_{base::log::Level::Trace};
};

TEST_F(SecretServiceOnBus, ItemsAreStoredReplacedAndRemoved) {
  const std::string key = "torvocli:test:token";
  ASSERT_TRUE(run(store_.get(key)).value() == std::nullopt);
  auto set = run(store_.set(key, std::string("first ") + CANARY + "\n"));
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(run(store_.get(key)).value()->expose(), std::string("first ") + CANARY + "\n");
  ASSERT_TRUE(run(store_.set(key, CANARY)));
  EXPECT_EQ(run(store_.get(key)).value()->expose(), CANARY);

  // Another program on the same desktop session sees the one item.
  std::string why;
  auto lookup = torvo_test_harness::Child::start(
      "/usr/bin/secret-tool", {"lookup", "service", key, "account", ""}, this_environment(), &why);
  ASSERT_TRUE(lookup) << why;
  ASSERT_TRUE(lookup->wait().success()) << lookup->err();
  EXPECT_EQ(lookup->out(), CANARY);

  EXPECT_TRUE(no_row(key));  // never in the database
  ASSERT_TRUE(run(store_.delete_(key)));
  EXPECT_TRUE(run(store_.get(key)).value() == std::nullopt);
  auto again = run(store_.delete_(key));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().display().find("could not be found"), std::string::npos);
  for (const auto& e : capture_.sink().events()) {
    EXPECT_EQ(e.line().find(CANARY), std::string::npos) << e.line();
  }
}

// What `secret-tool search` lists for `key`: one entry per item, attributes included.
std::string items_of(const std::string& key) {
  std::string why;
  auto search = torvo_test_harness::Child::start("/usr/bin/secret-tool", {"search", "--all", "service", key},
                                                 this_environment(), &why);
  EXPECT_TRUE(search) << why;
  if (!search) return "";
  search->wait();
  return search->out() + search->err();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Items that another program stored by service and account alone (as `secret-tool store` does,
// and as earlier builds did with a schema name on top) are the same items to the store: found,
// replaced by a set, removed by a delete, and never left beside a second copy.
TEST_F(SecretServiceOnBus, ItemsOfOtherProgramsAreTheSameItems) {
  struct Case {
    const char* key;
    std::vector<std::string> extra;  // attributes `secret-tool store` adds
  };
  const Case cases[] = {
      {"driftquill:odic:token", {}},
      {"torvocli:odic:token", {"xdg:schema", "dev.torvo.cli.Secret"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<std::string> args = {"-c",
                                     "v=$1; shift; printf %s \"$v\" | secret-tool store --label=other \"$@\"",
                                     "sh", std::string("stored by another program ") + CANARY};
    args.push_back("service");
    args.push_back(c.key);
    args.push_back("account");
    args.push_back("");
    for (const auto& a : c.extra) args.push_back(a);
    std::string why;
    auto store = torvo_test_harness::Child::start("/bin/sh", args, this_environment(), &why);
    ASSERT_TRUE(store) << why;
    ASSERT_TRUE(store->wait().success()) << store->err();
    auto got = run(store_.get(c.key));
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->expose(), std::string("stored by another program ") + CANARY);

    ASSERT_TRUE(run(store_.set(c.key, "replaced")));
    EXPECT_EQ(run(store_.get(c.key)).value()->expose(), "replaced");
    const std::string listed = items_of(c.key);
    EXPECT_EQ(count_of(listed, "attribute.service = "), 1u) << listed;

    ASSERT_TRUE(run(store_.delete_(c.key)));
    EXPECT_TRUE(run(store_.get(c.key)).value() == std::nullopt);
    EXPECT_EQ(count_of(items_of(c.key), "attribute.service = "), 0u);
  }
}

TEST_F(SecretServiceOnBus, NoKeyringIsAClearFailure) {
  const std::string key = "torvocli:test:token";
  auto set = run(store_.set(key, CANARY));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display(),
            "Security error: no secret service is running: start GNOME Keyring or KWallet");
  EXPECT_TRUE(no_row(key));
  auto get = run(store_.get(key));
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().get<error::Error::Security>());
}

}  // namespace
}  // namespace yeb_auth::testing
