#pragma once
// A secret store over the fake keychain tool (its items in a folder of the test's own) and a state
// database of the test's own, and a runtime to run the store's tasks on.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/async/runtime.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_auth/secret_store.h"
#include "yeb_settings/sqlite.h"

namespace yeb_auth::testing {

namespace fs = std::filesystem;
using secret_store::SecretStore;
using DbResult = base::Result<yeb_settings::sqlite::Db, yeb_settings::error::DbOpenError>;

inline fs::path fake_security() {
  return fs::path(TORVO_SOURCE_DIR) / "tools" / "fake_security" / "security";
}

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture()
      : rt_(base::Runtime::build().value()),
        db_(yeb_settings::sqlite::load_database(dir_.path() / "data.sqlite3")),
        store_(fake_security(), [this]() -> const DbResult& { return db_; }) {
    ::setenv("FAKE_SECURITY_DIR", (dir_.path() / "keychain").c_str(), 1);
    ::setenv("FAKE_SECURITY_LOG", calls().c_str(), 1);
    ::unsetenv("FAKE_SECURITY_FAIL");
  }
  ~StoreFixture() override {
    ::unsetenv("FAKE_SECURITY_FAIL");
    ::unsetenv("FAKE_SECURITY_LOG");
  }

  template <class T>
  T run(base::Task<T> task) {
    return base::block_on(*rt_, std::move(task));
  }
  fs::path calls() const { return dir_.path() / "calls.log"; }
  void put_row(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_);
    ASSERT_TRUE(db_->set_auth_value(key, value));
  }
  // The keychain's item for `key` written directly, as a sign-in elsewhere would have stored it.
  void put_item(const std::string& key, const std::string& value) {
    auto set = store_.set(key, value);
    ASSERT_TRUE(run(std::move(set)));
  }

  torvo_test_harness::TempDir dir_;
  std::shared_ptr<base::Runtime> rt_;
  DbResult db_;
  SecretStore store_;
};

}  // namespace yeb_auth::testing
