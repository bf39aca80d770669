#pragma once
// The retry quota of a retry partition: every retry pays tokens, successes earn them back. Copies
// share one pool of tokens.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "klt_tamber_types/retry.h"

namespace klt_tamber_runtime::client::retries::token_bucket {

using klt_tamber_types::retry::ErrorKind;

// A counting semaphore that never waits: permits are taken several at once or not at all.
class Semaphore {
 public:
  explicit Semaphore(size_t permits) : permits_(permits) {}
  size_t available_permits() const { return permits_.load(std::memory_order_acquire); }
  bool try_acquire(size_t n);
  void add_permits(size_t n) { permits_.fetch_add(n, std::memory_order_acq_rel); }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Semaphore").field("permits", available_permits()).finish();
  }

 private:
  std::atomic<size_t> permits_;
};

// Tokens taken from a bucket. Dropping the permit gives them back; forget() discards them.
class OwnedSemaphorePermit {
 public:
  OwnedSemaphorePermit(std::shared_ptr<Semaphore> sem, size_t permits)
      : sem_(std::move(sem)), permits_(permits) {}
  OwnedSemaphorePermit(OwnedSemaphorePermit&& o) noexcept
      : sem_(std::move(o.sem_)), permits_(std::exchange(o.permits_, 0)) {}
  OwnedSemaphorePermit& operator=(OwnedSemaphorePermit&& o) noexcept;
  OwnedSemaphorePermit(const OwnedSemaphorePermit&) = delete;
  OwnedSemaphorePermit& operator=(const OwnedSemaphorePermit&) = delete;
  ~OwnedSemaphorePermit() { release(); }

  size_t num_permits() const { return permits_; }
  void forget() && {
    permits_ = 0;
    sem_.reset();
  }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("OwnedSemaphorePermit").field("permits", permits_).finish();
  }

 private:
  void release() {
    if (sem_ && permits_ > 0) sem_->add_permits(permits_);
    permits_ = 0;
    sem_.reset();
  }
  std::shared_ptr<Semaphore> sem_;
  size_t permits_;
};

class TokenBucket {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime::client::retries::token_bucket::TokenBucket";
  static constexpr size_t DEFAULT_CAPACITY = 500;
  static constexpr uint32_t RETRY_COST = 5;
  static constexpr uint32_t RETRY_TIMEOUT_COST = RETRY_COST * 2;

  // 500 tokens; a transient-error retry costs 10, any other retry 5.
  TokenBucket() : TokenBucket(DEFAULT_CAPACITY) {}
  explicit TokenBucket(size_t initial_quota)
      : semaphore_(std::make_shared<Semaphore>(initial_quota)), max_permits_(initial_quota) {}

  // Takes the cost of a retry after an error of `kind` at once, or nothing when too few are left.
  std::optional<OwnedSemaphorePermit> acquire(ErrorKind kind) const;
  // One token back for a success, up to the bucket's limit.
  void regenerate_a_token() const;
  size_t available_permits() const { return semaphore_->available_permits(); }

  void debug_fmt(base::Formatter& f) const;

 private:
  std::shared_ptr<Semaphore> semaphore_;
  size_t max_permits_;
  uint32_t timeout_retry_cost_ = RETRY_TIMEOUT_COST;
  uint32_t retry_cost_ = RETRY_COST;
};

}  // namespace klt_tamber_runtime::client::retries::token_bucket
