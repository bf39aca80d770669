#include "base/async/event_proxy.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "base/write_all.h"

namespace base::async_detail {

namespace {

struct Source {
  GSource base;
  std::function<void()>* drain;
  int fd;  // an eventfd the context polls: senders write it without taking the context's lock
  bool draining;
};

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<Source*>(source);
  // Cleared before draining so that events sent meanwhile wake the source again.
  if (s->fd >= 0) {
    std::uint64_t count;
    while (::read(s->fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
  } else {
    g_source_set_ready_time(source, -1);
  }
  // A handler that runs a loop of its own (a modal dialog) reaches here again: the events sent
  // meanwhile wait for the drain already running, so they are still handled one at a time, in order.
  if (s->draining) return G_SOURCE_CONTINUE;
  s->draining = true;
  struct Done {
    Source* s;
    ~Done() { s->draining = false; }
  } done{s};
  (*s->drain)();
  return G_SOURCE_CONTINUE;
}

void finalize(GSource* source) {
  auto* s = reinterpret_cast<Source*>(source);
  std::unique_ptr<std::function<void()>> owned(s->drain);
  if (s->fd >= 0) ::close(s->fd);
}

GSourceFuncs g_funcs = {nullptr, nullptr, dispatch, finalize, nullptr, nullptr};

}  // namespace

ProxySource::ProxySource(GMainContext* context, std::function<void()> drain) {
  // Waking through GLib's own ready time takes the context's lock and signals while holding it,
  // so on a busy core the woken loop thread runs only to block on that lock: two switches more.
  // Without a descriptor to spare, the ready time still works.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  source_ = g_source_new(&g_funcs, sizeof(Source));
  auto* s = reinterpret_cast<Source*>(source_);
  s->drain = std::make_unique<std::function<void()>>(std::move(drain)).release();
  s->fd = fd;
  s->draining = false;
  if (fd >= 0) g_source_add_unix_fd(source_, fd, G_IO_IN);
  // GLib blocks a source that cannot recurse for the length of its dispatch: it takes the source's
  // descriptor out of the poll set and puts it back after, and putting it back signals the
  // context's own wake-up, so every hand-over cost the loop a second pass (a write, a poll and a
  // read). Re-entry is refused in dispatch instead.
  g_source_set_can_recurse(source_, TRUE);
  g_source_set_name(source_, "base::EventLoop");
  g_source_set_ready_time(source_, -1);
  g_source_attach(source_, context);
  fd_ = fd;
}

ProxySource::~ProxySource() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void ProxySource::wake() {
  if (fd_ < 0) {
    g_source_set_ready_time(source_, 0);
    return;
  }
  const std::uint64_t one = 1;
  // Full only after 2^64 - 2 unread wakes; the loop is woken either way.
  (void)base::write_all_errno(fd_, &one, sizeof one);
}

void ProxySource::destroy() { g_source_destroy(source_); }

}  // namespace base::async_detail
