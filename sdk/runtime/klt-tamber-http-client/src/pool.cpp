#include "pool.h"

#include "base/ascii.h"
#include "h2_connection.h"

namespace klt_tamber_http_client::engine {

std::string pool_key(const Uri& uri) {
  auto u = uri.parsed();
  std::string port =
      u.has_port() ? std::string(u.port()) : (base::ascii::iequals(u.scheme(), "https") ? "443" : "80");
  return base::ascii::lowercase(u.scheme()) + "://" + base::ascii::lowercase(u.encoded_host()) + ":" + port;
}

std::shared_ptr<H2Conn> Pool::find_h2(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = h2_.find(key);
  if (it == h2_.end()) return nullptr;
  auto& v = it->second;
  std::erase_if(v, [](const std::shared_ptr<H2Conn>& c) { return c->dead(); });
  for (auto& c : v) {
    if (c->usable()) return c;
  }
  return nullptr;
}

size_t Pool::size() {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (auto& [k, q] : h1_) n += q.size();
  for (auto& [k, v] : h2_) {
    for (auto& c : v) n += c->dead() ? 0 : 1;
  }
  return n;
}

bool Pool::reap() {
  std::vector<std::unique_ptr<H1Conn>> drop;
  std::vector<std::shared_ptr<H2Conn>> close;
  bool left = false;
  {
    std::lock_guard lk(mu_);
    auto now = now_of(options_);
    for (auto it = h1_.begin(); it != h1_.end();) {
      auto& q = it->second;
      for (auto e = q.begin(); e != q.end();) {
        if (e->conn->flags->poisoned.load() || expired(options_, e->since, now)) {
          drop.push_back(std::move(e->conn));
          e = q.erase(e);
        } else {
          ++e;
        }
      }
      it = q.empty() ? h1_.erase(it) : std::next(it);
    }
    for (auto it = h2_.begin(); it != h2_.end();) {
      auto& v = it->second;
      for (auto c = v.begin(); c != v.end();) {
        if ((*c)->dead() || (*c)->idle_expired(now)) {
          close.push_back(*c);
          c = v.erase(c);
        } else {
          ++c;
        }
      }
      it = v.empty() ? h2_.erase(it) : std::next(it);
    }
    left = !h1_.empty() || !h2_.empty();
    if (!left) reaper_running_ = false;
  }
  for (auto& c : drop) c->io->close();
  for (auto& c : close) c->close();
  return left;
}

void Pool::ensure_reaper(const base::Executor& ex) {
  {
    std::lock_guard lk(mu_);
    if (reaper_running_) return;
    reaper_running_ = true;
  }
  std::weak_ptr<Pool> weak = weak_from_this();
  auto sleep =
      options_.pool_timer ? *options_.pool_timer : *klt_tamber_async::rt::sleep::default_async_sleep();
  auto period = options_.pool_idle_timeout;
  base::spawn(ex,
              [](std::weak_ptr<Pool> w, klt_tamber_async::rt::sleep::SharedAsyncSleep s,
                 base::Duration d) -> base::Task<void> {
                for (;;) {
                  co_await s->sleep(d).wait();
                  auto p = w.lock();
                  if (!p || !p->reap()) co_return;
                }
              }(weak, sleep, period));
}

}  // namespace klt_tamber_http_client::engine
