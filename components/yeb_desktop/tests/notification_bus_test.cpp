/*
 * Checks the bus that tells subscribers about changed settings, one key per subscription. The
 * tests cover reading a typed value out of a notification, delivery to exact keys only, and what a
 * slow receiver gets.
 */
#include "yeb_desktop/core/notification_bus.h"

#include <gtest/gtest.h>

namespace {

using namespace yeb_desktop::core::notification_bus;
using nlohmann::json;

TEST(NotificationBus, AccessorsReadOnlyTheNewValueOfTheRightType) {
  EXPECT_EQ((JsonNotification{JsonNotification::Changed{true, false}}).as_bool(), false);
  // A removal carries only the old value, so there is nothing to return. Types are not converted
  // either: the string "true" is no bool.
  EXPECT_EQ((JsonNotification{JsonNotification::Remove{true}}).as_bool(), std::nullopt);
  EXPECT_EQ((JsonNotification{JsonNotification::New{"true"}}).as_bool(), std::nullopt);
  EXPECT_EQ((JsonNotification{JsonNotification::New{1}}).as_string(), std::nullopt);
  EXPECT_EQ((JsonNotification{JsonNotification::Changed{1, "x"}}).as_string(), "x");
}

TEST(NotificationBus, KeysMatchExactlyAndEarlyChangesAreLost) {
  NotificationBus bus;
  bus.send_settings_new("app.theme", "dark");  // nobody listens yet
  auto rx = bus.subscribe_settings("app.theme");
  auto other = bus.subscribe_settings("app.theme2");
  bus.send_settings_changed("app.theme", "dark", "light");
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::move(*got).as_string(), "light");
  EXPECT_FALSE(rx.try_recv());
  EXPECT_FALSE(other.try_recv());
}

TEST(NotificationBus, LaggingReceiverLearnsWhatItMissed) {
  NotificationBus bus;
  auto rx = bus.subscribe_settings("k");
  // Nine values are sent and one is reported as missed, so eight are kept. After that report,
  // reading goes on with the oldest one left, 2.
  for (int i = 1; i <= 9; ++i) bus.send_settings_new("k", i);
  auto first = rx.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, base::broadcast::TryRecvError::Kind::Lagged);
  EXPECT_EQ(first.error().missed, 1u);
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(base::debug(*second), "New(2)");
}

}  // namespace
