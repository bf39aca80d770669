#pragma once
// Logging front end: structured events (target, level, fixed message, named fields) handed to sinks.
// The macros test the level first, so a disabled line costs one atomic load and renders nothing.
// The filter (directive parsing) and the file sinks are installed by the application at start.
//
//   BASE_INFO("yeb_desktop::install", "Applying migration", base::log::f("version", 3),
//             base::log::dbg("path", path));

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/time.h"

namespace base::log {

// Most severe first, as the filters count them (error = 1 ... trace = 5; 0 = off).
enum class Level : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
std::string_view level_name(Level l);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// A field's value is rendered once, as it appears after `name=` in a log line: strings in their
// quoted Debug form, numbers and booleans plain, dbg() values in Debug form, disp() in Display form.
struct Field {
  std::string_view name;
  std::string value;
};

template <class T>
Field f(std::string_view name, const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return Field{name, base::display(v)};
  } else {
    return Field{name, base::debug(v)};
  }
}
template <class T>
Field dbg(std::string_view name, const T& v) {
  return Field{name, base::debug(v)};
}
template <class T>
Field disp(std::string_view name, const T& v) {
  return Field{name, base::display(v)};
}

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::vector<Field> fields;
  SystemTime time;
  std::string_view file;
  int line = 0;
  uint64_t thread_id = 0;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& e) = 0;
  virtual void flush() {}
};

class Filter {
 public:
  virtual ~Filter() = default;
  // The most verbose level any target may log at; lines above it are dropped without a lookup.
  virtual Level max_level() const = 0;
  // Null max_level_or_off means everything is off.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual bool off() const { return false; }
};

// A filter that lets through everything at `level` or more severe, for every target.
std::shared_ptr<const Filter> level_filter(Level level);

// Replaces the process-wide filter (at any time, from any thread). Default: errors only.
void set_filter(std::shared_ptr<const Filter> filter);
std::shared_ptr<const Filter> filter();

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);
void flush();

namespace detail {
extern std::atomic<uint8_t> g_max_level;  // 0 = off
bool enabled_slow(Level level, std::string_view target);
void dispatch(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
              std::string_view file, int line);
}  // namespace detail

inline bool enabled(Level level, std::string_view target) {
  if (static_cast<uint8_t>(level) > detail::g_max_level.load(std::memory_order_relaxed)) return false;
  return detail::enabled_slow(level, target);
}

// Records events in memory; tests install it to check exact lines.
class CapturingSink : public Sink {
 public:
  struct Captured {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
    // "LEVEL target: message name=value ..." for compact assertions.
    std::string line() const;
    const std::string* field(std::string_view name) const;
  };
  void write(const Event& e) override;
  std::vector<Captured> events() const;
  std::vector<std::string> lines() const;
  bool contains(std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Captured> events_;
};

// Installs a capturing sink and a filter for its lifetime, restoring the previous filter after.
class ScopedCapture {
 public:
  explicit ScopedCapture(Level level = Level::Trace);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CapturingSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CapturingSink> sink_;
  std::shared_ptr<const Filter> previous_;
};

}  // namespace base::log

#define BASE_LOG(level, target, message, ...)                                                         \
  do {                                                                                                \
    if (::base::log::enabled((level), (target))) {                                                    \
      ::base::log::detail::dispatch((level), (target), (message), {__VA_ARGS__}, __FILE__, __LINE__); \
    }                                                                                                 \
  } while (0)

#define BASE_ERROR(target, message, ...) BASE_LOG(::base::log::Level::Error, target, message, __VA_ARGS__)
#define BASE_WARN(target, message, ...) BASE_LOG(::base::log::Level::Warn, target, message, __VA_ARGS__)
#define BASE_INFO(target, message, ...) BASE_LOG(::base::log::Level::Info, target, message, __VA_ARGS__)
#define BASE_DEBUG(target, message, ...) BASE_LOG(::base::log::Level::Debug, target, message, __VA_ARGS__)
#define BASE_TRACE(target, message, ...) BASE_LOG(::base::log::Level::Trace, target, message, __VA_ARGS__)
