#pragma once
// The process-wide bus of settings changes: one broadcast channel per subscribed key, plus a bare
// signal that the sign-on cookie file changed.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/async/broadcast.h"
#include "base/debug.h"

namespace yeb_desktop::core::notification_bus {

inline constexpr size_t CHANNEL_CAPACITY = 8;

struct JsonNotification {
  struct New {
    nlohmann::json value;
  };
  struct Changed {
    nlohmann::json old_value;
    nlohmann::json new_value;
  };
  struct Remove {
    nlohmann::json value;
  };
  std::variant<New, Changed, Remove> v;

  // The new value when it is a JSON boolean (a removal has none).
  std::optional<bool> as_bool() &&;
  // The new value when it is a JSON string.
  std::optional<std::string> as_string() &&;
  void debug_fmt(base::Formatter& f) const;
};

struct Halfpost {};

class NotificationBus {
 public:
  NotificationBus();

  [[nodiscard]] base::broadcast::Receiver<JsonNotification> subscribe_settings(std::string key);
  [[nodiscard]] base::broadcast::Receiver<Halfpost> subscribe_halfpost() const {
    return halfpost_.subscribe();
  }

  void send_settings_new(std::string_view key, const nlohmann::json& value);
  void send_settings_changed(std::string_view key, const nlohmann::json& old_value,
                             const nlohmann::json& new_value);
  void send_settings_remove(std::string_view key, const nlohmann::json& value);
  void send_halfpost() { (void)halfpost_.send(Halfpost{}); }

 private:
  void send(std::string_view key, JsonNotification n);

  std::shared_mutex mu_;
  std::unordered_map<std::string, base::broadcast::Sender<JsonNotification>> settings_;
  base::broadcast::Sender<Halfpost> halfpost_;
};

// The process's bus, created on first use.
NotificationBus& notification_bus();

}  // namespace yeb_desktop::core::notification_bus
