#include "yeb_desktop/core/notification_bus.h"

#include <mutex>

namespace yeb_desktop::core::notification_bus {

namespace {
const nlohmann::json* new_value(const JsonNotification& n) {
  if (auto* a = std::get_if<JsonNotification::New>(&n.v)) return &a->value;
  if (auto* c = std::get_if<JsonNotification::Changed>(&n.v)) return &c->new_value;
  return nullptr;
}
}  // namespace

std::optional<bool> JsonNotification::as_bool() && {
  const nlohmann::json* value = new_value(*this);
  if (value && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}

std::optional<std::string> JsonNotification::as_string() && {
  const nlohmann::json* value = new_value(*this);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

void JsonNotification::debug_fmt(base::Formatter& f) const {
  auto dump = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (auto* a = std::get_if<New>(&v)) {
    f.debug_tuple("New").field_with([&](base::Formatter& g) { g.write(dump(a->value)); }).finish();
  } else if (auto* c = std::get_if<Changed>(&v)) {
    f.debug_struct("Changed")
        .field_with("old", [&](base::Formatter& g) { g.write(dump(c->old_value)); })
        .field_with("new", [&](base::Formatter& g) { g.write(dump(c->new_value)); })
        .finish();
  } else {
    f.debug_tuple("Remove")
        .field_with([&](base::Formatter& g) { g.write(dump(std::get<Remove>(v).value)); })
        .finish();
  }
}

// The first receiver is dropped at once; listeners subscribe for themselves.
NotificationBus::NotificationBus() : halfpost_(base::broadcast::channel<Halfpost>(CHANNEL_CAPACITY).first) {}

base::broadcast::Receiver<JsonNotification> NotificationBus::subscribe_settings(std::string key) {
  std::unique_lock lk(mu_);
  auto it = settings_.find(key);
  if (it == settings_.end()) {
    it = settings_.emplace(std::move(key), base::broadcast::channel<JsonNotification>(CHANNEL_CAPACITY).first)
             .first;
  }
  return it->second.subscribe();
}

void NotificationBus::send(std::string_view key, JsonNotification n) {
  std::shared_lock lk(mu_);
  auto it = settings_.find(std::string(key));
  if (it == settings_.end()) return;    // nobody ever listened: nothing to create
  (void)it->second.send(std::move(n));  // no live receiver: ignored
}

void NotificationBus::send_settings_new(std::string_view key, const nlohmann::json& value) {
  send(key, {JsonNotification::New{value}});
}
void NotificationBus::send_settings_changed(std::string_view key, const nlohmann::json& old_value,
                                            const nlohmann::json& new_value) {
  send(key, {JsonNotification::Changed{old_value, new_value}});
}
void NotificationBus::send_settings_remove(std::string_view key, const nlohmann::json& value) {
  send(key, {JsonNotification::Remove{value}});
}

NotificationBus& notification_bus() {
  static NotificationBus bus;
  return bus;
}

}  // namespace yeb_desktop::core::notification_bus
