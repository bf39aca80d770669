/*
 * Keeps the process-wide level text and the handle to the running filter, and swaps that filter
 * while the program runs. set_log_level stores the text, create_filter_layer builds a filter from
 * it, and ReloadHandle::reload puts it into the ReloadableFilter. set_reload_handle has to come
 * first, or set_log_level ends in a fatal error. Until a level is set, the text comes from
 * Y_LOG_LEVEL.
 */
#include "yeb_log/log.h"

#include <optional>

#include "base/fatal.h"
#include "yeb_os_shim/env.h"

namespace yeb_log {

namespace {

struct LevelSlot {
  std::mutex mu;
  std::optional<std::string> text;
};
LevelSlot& level_slot() {
  static LevelSlot s;
  return s;
}

struct HandleSlot {
  std::mutex mu;
  std::optional<ReloadHandle> handle;
};
HandleSlot& handle_slot() {
  static HandleSlot s;
  return s;
}

// Keeps the stored text and the running filter from the same call when callers race.
std::mutex& set_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string> level_text() {
  {
    std::lock_guard lock(level_slot().mu);
    // A stored text wins even when it is empty, so the environment is no longer consulted after
    // the first set_log_level.
    if (level_slot().text) return level_slot().text;
  }
  auto env = yeb_os_shim::env::Env::real().get("Y_LOG_LEVEL");
  if (env) return std::move(*env);
  return std::nullopt;
}

}  // namespace

std::string Error::display() const {
  if (const auto* io = std::get_if<Io>(&v_)) return io->error.display();
  return std::get<TracingReload>(v_).reason == ReloadFailure::SubscriberGone ? "subscriber no longer exists"
                                                                             : "lock poisoned";
}

void Error::debug_fmt(base::Formatter& f) const {
  if (const auto* io = std::get_if<Io>(&v_)) {
    f.debug_tuple("Io").field(io->error).finish();
    return;
  }
  const bool gone = std::get<TracingReload>(v_).reason == ReloadFailure::SubscriberGone;
  f.debug_tuple("TracingReload")
      .field_with([&](base::Formatter& g) {
        g.debug_struct("Error")
            .field_with("kind", [&](base::Formatter& h) { h.write(gone ? "SubscriberGone" : "Poisoned"); })
            .finish();
      })
      .finish();
}

const base::Error* Error::source() const {
  if (const auto* io = std::get_if<Io>(&v_)) return io->error.source();
  return nullptr;
}

// Returns a shared owner, so a caller can go on using the filter it got while replace installs
// another.
std::shared_ptr<const base::log::Filter> ReloadableFilter::current() const {
  std::lock_guard lock(mu_);
  return inner_;
}

void ReloadableFilter::replace(std::shared_ptr<const base::log::Filter> next) {
  std::lock_guard lock(mu_);
  inner_ = std::move(next);
}

base::Result<void, Error> ReloadHandle::reload(std::shared_ptr<const base::log::Filter> next) const {
  // Locking the weak reference keeps the filter alive for the whole reload; it fails once the last
  // owner has let go.
  auto target = target_.lock();
  if (!target) return base::err(Error::TracingReload{Error::ReloadFailure::SubscriberGone});
  target->replace(std::move(next));
  // Re-installing recomputes the front end's most verbose level for the new directives.
  if (base::log::filter().get() == target.get()) base::log::set_filter(target);
  return {};
}

std::string get_log_level() { return level_text().value_or(std::string(DEFAULT_LEVEL)); }

std::shared_ptr<const EnvFilter> create_filter_layer() {
  auto text = level_text();
  // With no text at all, from_text gets an empty view and builds the errors-only filter.
  return EnvFilter::from_text(text ? std::string_view(*text) : std::string_view());
}

void set_reload_handle(ReloadHandle handle) {
  std::lock_guard lock(handle_slot().mu);
  handle_slot().handle = std::move(handle);
}

base::Result<std::string, Error> set_log_level(std::string_view level) {
  std::lock_guard serial(set_mutex());
  const std::string message = "Setting log level to " + base::debug(level);
  // Logged before anything changes, so the filter still in force decides whether this message
  // appears.
  BASE_INFO("yeb_log", message);
  std::string previous = get_log_level();
  {
    std::lock_guard lock(level_slot().mu);
    // Stored before the reload because create_filter_layer reads it back; it therefore stays in
    // place even if the reload fails.
    level_slot().text = std::string(level);
  }
  auto filter = create_filter_layer();
  std::optional<ReloadHandle> handle;
  {
    std::lock_guard lock(handle_slot().mu);
    // Copied out so that the slot's lock is not held during the reload.
    handle = handle_slot().handle;
  }
  if (!handle) base::fatal("set_log_level must not be called before logging is initialized");
  BASE_TRY(handle->reload(std::move(filter)));
  return previous;
}

}  // namespace yeb_log
