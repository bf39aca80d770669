#pragma once
// The four time-outs of an operation, each set, explicitly disabled or left unset, and the way the
// time-outs of all configuration layers fold into one value for an operation.

#include <optional>
#include <string_view>
#include <variant>

#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_types::timeout {

// Disabled: switched off on purpose; Unset: nothing said, an older layer may supply a value.
template <class T>
class CanDisable {
 public:
  static CanDisable disabled() { return CanDisable(Kind::Disabled, T{}); }
  static CanDisable unset() { return CanDisable(Kind::Unset, T{}); }
  static CanDisable set(T v) { return CanDisable(Kind::Set, std::move(v)); }
  CanDisable() : CanDisable(Kind::Unset, T{}) {}

  bool is_disabled() const { return kind_ == Kind::Disabled; }
  bool is_unset() const { return kind_ == Kind::Unset; }
  bool is_set() const { return kind_ == Kind::Set; }
  // The value when set; nothing when disabled or unset.
  std::optional<T> value() const { return is_set() ? std::optional<T>(value_) : std::nullopt; }
  // This value unless it is unset, then `older` whatever its kind: a newer Disabled beats an older Set.
  CanDisable merge(const CanDisable& older) const { return is_unset() ? older : *this; }

  friend bool operator==(const CanDisable& a, const CanDisable& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Set || a.value_ == b.value_);
  }
  void debug_fmt(base::Formatter& f) const {
    switch (kind_) {
      case Kind::Disabled:
        f.write("Disabled");
        break;
      case Kind::Unset:
        f.write("Unset");
        break;
      case Kind::Set:
        f.debug_tuple("Set").field(value_).finish();
        break;
    }
  }

 private:
  enum class Kind { Disabled, Unset, Set };
  CanDisable(Kind k, T v) : kind_(k), value_(std::move(v)) {}
  Kind kind_;
  T value_;
};

struct MergeTimeoutConfig;

class TimeoutConfig {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_tamber_types::timeout::TimeoutConfig";
  using Timeout = CanDisable<base::Duration>;

  TimeoutConfig() = default;
  static TimeoutConfig all_disabled() {
    TimeoutConfig c;
    c.connect_timeout = c.read_timeout = c.operation_timeout = c.operation_attempt_timeout =
        Timeout::disabled();
    return c;
  }

  Timeout connect_timeout;
  Timeout read_timeout;
  Timeout operation_timeout;
  Timeout operation_attempt_timeout;

  std::optional<base::Duration> connect_timeout_value() const { return connect_timeout.value(); }
  std::optional<base::Duration> read_timeout_value() const { return read_timeout.value(); }
  std::optional<base::Duration> operation_timeout_value() const { return operation_timeout.value(); }
  std::optional<base::Duration> operation_attempt_timeout_value() const {
    return operation_attempt_timeout.value();
  }

  bool any_timeout_set() const {
    return connect_timeout.is_set() || read_timeout.is_set() || operation_timeout.is_set() ||
           operation_attempt_timeout.is_set();
  }
  // Every unset field takes `other`'s field, whatever its kind.
  void fill_unset_from(const TimeoutConfig& other) {
    connect_timeout = connect_timeout.merge(other.connect_timeout);
    read_timeout = read_timeout.merge(other.read_timeout);
    operation_timeout = operation_timeout.merge(other.operation_timeout);
    operation_attempt_timeout = operation_attempt_timeout.merge(other.operation_attempt_timeout);
  }

  friend bool operator==(const TimeoutConfig&, const TimeoutConfig&) = default;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("TimeoutConfig")
        .field("connect_timeout", connect_timeout)
        .field("read_timeout", read_timeout)
        .field("operation_timeout", operation_timeout)
        .field("operation_attempt_timeout", operation_attempt_timeout)
        .finish();
  }
};

// Reads the items stored as TimeoutConfig and folds them across all layers (newest first): an
// explicit unset anywhere gives all_disabled; a newer value that sets at least one time-out takes
// the fields it leaves unset from the older ones; a newer value that sets none shuts out every
// older layer. Never nothing: with no item at all, all_disabled.
struct MergeTimeoutConfig {
  using ValueType = TimeoutConfig;
  using StoredType = config_bag::value::Value<TimeoutConfig>;
  using ReturnedType = TimeoutConfig;
  static TimeoutConfig merge_iter(config_bag::ItemIter<MergeTimeoutConfig> iter);
};

}  // namespace klt_tamber_types::timeout
