#include "yeb_desktop/core/auth_watcher.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace yeb_desktop::core::auth_watcher;

TEST(AuthWatcher, WritesFalseOnlyForASignedOutUserAfterOnboarding) {
  auto rt = base::Runtime::build().value();
  struct Case {
    std::optional<bool> onboarded;  // none: key absent
    bool logged_in;
    bool checked;
    bool written;
  };
  const Case cases[] = {
      {std::nullopt, false, false, false},
      {false, false, false, false},
      {true, true, true, false},
      {true, false, true, true},
  };
  for (const auto& c : cases) {
    std::map<std::string, bool> writes;
    bool checked = false;
    Deps d;
    d.get_bool_or = [&](std::string_view key, bool fallback) {
      EXPECT_EQ(key, COMPLETED_ONBOARDING);
      return c.onboarded.value_or(fallback);
    };
    d.set_false = [&](std::string_view key) { writes[std::string(key)] = false; };
    d.is_logged_in = [&]() -> base::Task<bool> {
      checked = true;
      co_return c.logged_in;
    };
    base::block_on(*rt, auth_watcher_pass(d));
    EXPECT_EQ(checked, c.checked);
    EXPECT_EQ(writes.size(), c.written ? 1u : 0u);
    EXPECT_EQ(writes.count(std::string(LOGGED_IN)), c.written ? 1u : 0u);
  }
}

}  // namespace
