/*
 * Declares the abstract classes through which measurements are recorded, together with the
 * attribute map and the instrument description passed to them. Calls go down a chain, from
 * ProvideMeter to ProvideInstrument to an instrument, and each step returns a shared pointer to
 * const. Every operation is therefore a const method, and an implementation that accumulates
 * values must keep them in mutable or external state.
 */
#pragma once
// The runtime's metrics interface: a provider hands out meters, a meter creates instruments, and
// instruments record values with attributes. Only the no-op implementation exists in this program,
// but the runtime's metrics plugin and interceptor are written against this interface.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.h"

namespace klt_tamber_observability {

using AttributeValue = std::variant<int64_t, double, std::string, bool>;

class Attributes {
 public:
  // Inserts or replaces the value under `name`.
  void set(std::string name, AttributeValue value) { attrs_[std::move(name)] = std::move(value); }
  // Returns null when the name is absent. The temporary string is needed because this map's
  // default comparison cannot look up a string_view. The pointer refers into the map, so it must
  // not outlive this object, and a later set() of the same name changes the value it points to.
  const AttributeValue* get(std::string_view name) const {
    auto it = attrs_.find(std::string(name));
    return it == attrs_.end() ? nullptr : &it->second;
  }
  size_t size() const { return attrs_.size(); }
  void debug_fmt(base::Formatter& f) const { f.debug_struct("Attributes").field("attrs", attrs_).finish(); }

 private:
  std::map<std::string, AttributeValue> attrs_;
};

// The caller's context of a measurement; nothing in this program sets one.
struct Context {};

struct InstrumentBuilder {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> units;
};
using AsyncInstrumentBuilder = InstrumentBuilder;

class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual void record(double value, const Attributes* attributes, const Context* context) const = 0;
};

class UpDownCounter {
 public:
  virtual ~UpDownCounter() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // The amount is signed, so a negative value lowers the count.
  virtual void add(int64_t value, const Attributes* attributes, const Context* context) const = 0;
};

class MonotonicCounter {
 public:
  virtual ~MonotonicCounter() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // The amount is unsigned, so the total cannot be lowered; a negative argument would convert to a
  // huge increase.
  virtual void add(uint64_t value, const Attributes* attributes, const Context* context) const = 0;
};

// One template serves three kinds of instrument, which differ in T: double for gauges, int64_t for
// up-down counters and uint64_t for monotonic ones.
template <class T>
class AsyncMeasure {
 public:
  virtual ~AsyncMeasure() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual void record(T value, const Attributes* attributes, const Context* context) const = 0;
  virtual void stop() const = 0;
};

class ProvideInstrument {
 public:
  virtual ~ProvideInstrument() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // The description is taken by value, so an implementation may move the strings out of it.
  virtual std::shared_ptr<const AsyncMeasure<double>> create_gauge(AsyncInstrumentBuilder b) const = 0;
  virtual std::shared_ptr<const UpDownCounter> create_up_down_counter(InstrumentBuilder b) const = 0;
  virtual std::shared_ptr<const AsyncMeasure<int64_t>> create_async_up_down_counter(
      AsyncInstrumentBuilder b) const = 0;
  virtual std::shared_ptr<const MonotonicCounter> create_monotonic_counter(InstrumentBuilder b) const = 0;
  virtual std::shared_ptr<const AsyncMeasure<uint64_t>> create_async_monotonic_counter(
      AsyncInstrumentBuilder b) const = 0;
  virtual std::shared_ptr<const Histogram> create_histogram(InstrumentBuilder b) const = 0;
};

class ProvideMeter {
 public:
  virtual ~ProvideMeter() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // The scope is only a view, so an implementation that keeps it must copy the text.
  virtual std::shared_ptr<const ProvideInstrument> get_meter(std::string_view scope,
                                                             const Attributes* attributes) const = 0;
};

}  // namespace klt_tamber_observability
