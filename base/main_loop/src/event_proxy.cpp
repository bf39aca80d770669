#include "base/async/event_proxy.h"

#include <memory>

namespace base::async_detail {

namespace {

struct Source {
  GSource base;
  std::function<void()>* drain;
};

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  // Disarm before draining so that events sent meanwhile wake the source again.
  g_source_set_ready_time(source, -1);
  (*reinterpret_cast<Source*>(source)->drain)();
  return G_SOURCE_CONTINUE;
}

void finalize(GSource* source) {
  std::unique_ptr<std::function<void()>> owned(reinterpret_cast<Source*>(source)->drain);
}

GSourceFuncs g_funcs = {nullptr, nullptr, dispatch, finalize, nullptr, nullptr};

}  // namespace

ProxySource::ProxySource(GMainContext* context, std::function<void()> drain) {
  source_ = g_source_new(&g_funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->drain =
      std::make_unique<std::function<void()>>(std::move(drain)).release();
  g_source_set_name(source_, "base::EventLoop");
  g_source_set_ready_time(source_, -1);
  g_source_attach(source_, context);
}

ProxySource::~ProxySource() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void ProxySource::wake() { g_source_set_ready_time(source_, 0); }

void ProxySource::destroy() { g_source_destroy(source_); }

}  // namespace base::async_detail
