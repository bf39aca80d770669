#pragma once
// The connection pool: idle HTTP/1.1 connections, open HTTP/2 sessions, and the turn-taking that
// lets requests to a new server wait for its first connection.

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/async/oneshot.h"
#include "connection.h"

namespace klt_tamber_http_client::engine {

class H2Conn;

// The pool's key for a target: scheme, host and port.
std::string pool_key(const Uri& uri);

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(EngineOptions o) : options_(std::move(o)) {}

  std::unique_ptr<H1Conn> take_h1(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = h1_.find(key);
    if (it == h1_.end()) return nullptr;
    auto now = now_of(options_);
    auto& q = it->second;
    while (!q.empty()) {
      auto idle = std::move(q.back());
      q.pop_back();
      if (idle.conn->flags->poisoned.load() || expired(options_, idle.since, now)) continue;
      return std::move(idle.conn);
    }
    return nullptr;
  }

  void put_h1(std::unique_ptr<H1Conn> c, const base::Executor& ex) {
    if (c->flags->poisoned.load()) return;
    {
      std::lock_guard lk(mu_);
      h1_[c->key].push_back({std::move(c), now_of(options_)});
    }
    ensure_reaper(ex);
  }

  std::shared_ptr<H2Conn> find_h2(const std::string& key);
  void add_h2(const std::string& key, std::shared_ptr<H2Conn> c, const base::Executor& ex) {
    {
      std::lock_guard lk(mu_);
      h2_[key].push_back(std::move(c));
    }
    ensure_reaper(ex);
  }

  size_t size();
  // Drops idle connections older than the idle timeout; true while anything is left to watch.
  bool reap();

  // Until a server's protocol is known, one request opens the connection and the others wait for
  // it: an HTTP/2 answer lets them all share it. Nothing to wait on means the caller opens one
  // (and, with `lead`, must report through end_open).
  struct Turn {
    bool lead = false;
    std::optional<base::oneshot::Receiver<int>> wait;
  };
  Turn begin_open(const std::string& key) {
    std::lock_guard lk(mu_);
    if (h1_only_.contains(key)) return Turn{.lead = false, .wait = std::nullopt};
    auto it = opening_.find(key);
    if (it == opening_.end()) {
      opening_[key];
      return Turn{.lead = true, .wait = std::nullopt};
    }
    auto [tx, rx] = base::oneshot::channel<int>();
    it->second.push_back(std::move(tx));
    return Turn{.lead = false, .wait = std::move(rx)};
  }
  // The lead's connection is open (its protocol known), or it failed (the waiters then open their
  // own rather than queue behind another attempt).
  void end_open(const std::string& key, bool opened, bool h1) {
    std::vector<base::oneshot::Sender<int>> waiters;
    {
      std::lock_guard lk(mu_);
      if (opened && h1) h1_only_.insert(key);
      auto it = opening_.find(key);
      if (it == opening_.end()) return;
      waiters = std::move(it->second);
      opening_.erase(it);
    }
    if (opened) {
      for (auto& w : waiters) (void)w.send(1);
    }
  }

  const EngineOptions& options() const { return options_; }

 private:
  struct Idle {
    std::unique_ptr<H1Conn> conn;
    base::SystemTime since;
  };

  void ensure_reaper(const base::Executor& ex);

  EngineOptions options_;
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<Idle>> h1_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<H2Conn>>> h2_;
  std::unordered_map<std::string, std::vector<base::oneshot::Sender<int>>> opening_;
  std::unordered_set<std::string> h1_only_;  // servers that answered a handshake with HTTP/1.1
  bool reaper_running_ = false;
};

// The lead of a connection being opened; wakes the waiters however the attempt ends.
struct LeadGuard {
  std::shared_ptr<Pool> pool;
  std::string key;
  bool active = false;
  LeadGuard(std::shared_ptr<Pool> p, std::string k) : pool(std::move(p)), key(std::move(k)) {}
  LeadGuard(const LeadGuard&) = delete;
  void done(bool h1) {
    if (!active) return;
    active = false;
    pool->end_open(key, true, h1);
  }
  ~LeadGuard() {
    if (active) pool->end_open(key, false, false);
  }
};

// The body of an HTTP/1.1 response: it owns the connection until the message ends, then hands it

}  // namespace klt_tamber_http_client::engine
