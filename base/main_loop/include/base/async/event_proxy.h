#pragma once
// The main-thread event proxy: any thread may send events that are handled one at a time, in the
// order received, on the thread running a GLib main context. Sends fail, giving the event back,
// once the loop has ended (the EventLoop was closed or destroyed).
//
//   base::EventLoop<Event> loop(nullptr, [&](Event e) { handle(std::move(e)); });
//   auto proxy = loop.proxy();          // copy freely, use from any thread
//   proxy.send_events({a, b});          // several in one hand-off
//   g_main_loop_run(main_loop);
//   loop.close();                       // later sends fail

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/result.h"

namespace base {

template <class T>
struct EventLoopClosed {
  T event;
  std::string display() const { return "event loop closed"; }
  void debug_fmt(Formatter& f) const { f.write("EventLoopClosed(..)"); }
};

namespace async_detail {

// The type-independent part: a GSource woken from any thread.
class ProxySource {
 public:
  // `drain` runs on the context's thread each time the source is woken.
  ProxySource(GMainContext* context, std::function<void()> drain);
  ~ProxySource();
  ProxySource(const ProxySource&) = delete;
  ProxySource& operator=(const ProxySource&) = delete;
  void wake();
  void destroy();

 private:
  GSource* source_;
  int fd_;  // the source's, closed when the source is finalised after this is gone
};

template <class T>
struct ProxyState {
  std::mutex mu;
  std::deque<T> queue;
  bool closed = false;
  std::shared_ptr<ProxySource> source;  // the source keeps itself alive while proxies exist
};

}  // namespace async_detail

template <class T>
class EventLoopProxy {
 public:
  Result<void, EventLoopClosed<T>> send_event(T event) {
    std::shared_ptr<async_detail::ProxySource> src;
    {
      std::lock_guard lk(s_->mu);
      if (s_->closed) return err(EventLoopClosed<T>{std::move(event)});
      // A queue that already holds events has its wake-up pending or its drain running, and the
      // drain takes everything queued before it stops: waking again would only cost a switch.
      if (s_->queue.empty()) src = s_->source;
      s_->queue.push_back(std::move(event));
    }
    if (src) src->wake();
    return {};
  }
  // Hands all of `events` over at once: one wake-up at most, handled in their order with no other
  // sender's event among them. Fails, giving them all back, once the loop has ended.
  Result<void, EventLoopClosed<std::vector<T>>> send_events(std::vector<T> events) {
    std::shared_ptr<async_detail::ProxySource> src;
    {
      std::lock_guard lk(s_->mu);
      if (s_->closed) return err(EventLoopClosed<std::vector<T>>{std::move(events)});
      if (events.empty()) return {};
      if (s_->queue.empty()) src = s_->source;
      for (auto& e : events) s_->queue.push_back(std::move(e));
    }
    if (src) src->wake();
    return {};
  }
  bool is_closed() const {
    std::lock_guard lk(s_->mu);
    return s_->closed;
  }

 private:
  template <class U>
  friend class EventLoop;
  explicit EventLoopProxy(std::shared_ptr<async_detail::ProxyState<T>> s) : s_(std::move(s)) {}
  std::shared_ptr<async_detail::ProxyState<T>> s_;
};

template <class T>
class EventLoop {
 public:
  // Attaches to `context` (null: the default main context); `handler` runs on that context's thread.
  EventLoop(GMainContext* context, std::function<void(T)> handler)
      : s_(std::make_shared<async_detail::ProxyState<T>>()), handler_(std::move(handler)) {
    std::weak_ptr<async_detail::ProxyState<T>> weak = s_;
    s_->source = std::make_shared<async_detail::ProxySource>(context, [this, weak] {
      if (auto s = weak.lock()) drain(*s);
    });
  }
  ~EventLoop() { close(); }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  EventLoopProxy<T> proxy() const { return EventLoopProxy<T>(s_); }

  // The loop has ended: later sends fail and events not yet handled are dropped.
  void close() {
    std::deque<T> dropped;
    std::shared_ptr<async_detail::ProxySource> src;
    {
      std::lock_guard lk(s_->mu);
      if (s_->closed) return;
      s_->closed = true;
      dropped.swap(s_->queue);
      src = std::move(s_->source);
    }
    if (src) src->destroy();
  }

 private:
  void drain(async_detail::ProxyState<T>& s) {
    for (;;) {
      std::optional<T> next;
      {
        std::lock_guard lk(s.mu);
        if (s.closed || s.queue.empty()) return;
        next.emplace(std::move(s.queue.front()));
        s.queue.pop_front();
      }
      handler_(std::move(*next));
    }
  }

  std::shared_ptr<async_detail::ProxyState<T>> s_;
  std::function<void(T)> handler_;
};

}  // namespace base
