/*
 * Implements the whole metrics interface without keeping any state. The provider makes a meter,
 * the meter makes instruments, and names, scopes, attributes and values are dropped along the way.
 * Each call allocates a new object, so asking twice for the same name gives two distinct
 * instruments, and none of them refers back to its maker, so they may outlive it.
 */
#pragma once
// Instruments that accept every value and discard it.

#include <cstdint>
#include <memory>
#include <string_view>

#include "klt_tamber_observability/meter.h"

namespace klt_tamber_observability::noop {

class NoopHistogram final : public Histogram {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoopHistogram"); }
  void record(double, const Attributes*, const Context*) const override {}
};

class NoopUpDownCounter final : public UpDownCounter {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoopUpDownCounter"); }
  void add(int64_t, const Attributes*, const Context*) const override {}
};

class NoopMonotonicCounter final : public MonotonicCounter {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoopMonotonicCounter"); }
  void add(uint64_t, const Attributes*, const Context*) const override {}
};

// Declared without a body, so a value type that has no specialisation below fails to compile
// instead of printing a wrong name.
template <class T>
struct ValueTypeName;
template <>
struct ValueTypeName<double> {
  static constexpr std::string_view value = "f64";
};
template <>
struct ValueTypeName<int64_t> {
  static constexpr std::string_view value = "i64";
};
template <>
struct ValueTypeName<uint64_t> {
  static constexpr std::string_view value = "u64";
};

// `NoopAsyncMeasurement(f64)`: the marker names the value type.
template <class T>
class NoopAsyncMeasurement final : public AsyncMeasure<T> {
 public:
  void debug_fmt(base::Formatter& f) const override {
    // Verbatim makes the type name print bare, as f64, and not as a quoted string.
    f.debug_tuple("NoopAsyncMeasurement").field(base::Verbatim{ValueTypeName<T>::value}).finish();
  }
  void record(T, const Attributes*, const Context*) const override {}
  // Stopping changes nothing, and record() may still be called afterwards.
  void stop() const override {}
};

class NoopMeter final : public ProvideInstrument {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoopMeter"); }
  std::shared_ptr<const AsyncMeasure<double>> create_gauge(AsyncInstrumentBuilder) const override {
    return std::make_shared<NoopAsyncMeasurement<double>>();
  }
  std::shared_ptr<const UpDownCounter> create_up_down_counter(InstrumentBuilder) const override {
    return std::make_shared<NoopUpDownCounter>();
  }
  std::shared_ptr<const AsyncMeasure<int64_t>> create_async_up_down_counter(
      AsyncInstrumentBuilder) const override {
    // The type argument must match the return type: a measurement of another T derives from a
    // different AsyncMeasure and its pointer would not convert.
    return std::make_shared<NoopAsyncMeasurement<int64_t>>();
  }
  std::shared_ptr<const MonotonicCounter> create_monotonic_counter(InstrumentBuilder) const override {
    return std::make_shared<NoopMonotonicCounter>();
  }
  std::shared_ptr<const AsyncMeasure<uint64_t>> create_async_monotonic_counter(
      AsyncInstrumentBuilder) const override {
    return std::make_shared<NoopAsyncMeasurement<uint64_t>>();
  }
  std::shared_ptr<const Histogram> create_histogram(InstrumentBuilder) const override {
    return std::make_shared<NoopHistogram>();
  }
};

class NoopMeterProvider final : public ProvideMeter {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoopMeterProvider"); }
  // Callers get a valid meter whatever the scope, so they need no null check before creating
  // instruments.
  std::shared_ptr<const ProvideInstrument> get_meter(std::string_view, const Attributes*) const override {
    return std::make_shared<NoopMeter>();
  }
};

}  // namespace klt_tamber_observability::noop
