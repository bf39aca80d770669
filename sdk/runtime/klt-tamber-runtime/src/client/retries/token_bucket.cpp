/*
 * Limits retries with a fixed stock of tokens. A retry takes its cost from a lock-free semaphore
 * and holds it as a permit, whose release puts the tokens back; regenerate_a_token adds single
 * tokens independently of permits.
 */
#include "klt_tamber_runtime/client/retries/token_bucket.h"

#include "base/log.h"

namespace klt_tamber_runtime::client::retries::token_bucket {

namespace {
constexpr std::string_view TARGET = "klt_tamber_runtime::client::retries::token_bucket";
}

bool Semaphore::try_acquire(size_t n) {
  size_t current = permits_.load(std::memory_order_acquire);
  // Takes all n permits or none and never waits. A failed exchange reloads current, so the loop
  // checks again whether enough are left.
  while (current >= n) {
    if (permits_.compare_exchange_weak(current, current - n, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      return true;
  }
  return false;
}

OwnedSemaphorePermit& OwnedSemaphorePermit::operator=(OwnedSemaphorePermit&& o) noexcept {
  if (this != &o) {
    // The tokens held so far go back before the new ones are taken over. The source is left with
    // 0, so it cannot return the same tokens twice.
    release();
    sem_ = std::move(o.sem_);
    permits_ = std::exchange(o.permits_, 0);
  }
  return *this;
}

std::optional<OwnedSemaphorePermit> TokenBucket::acquire(ErrorKind kind) const {
  // Transient errors have their own price; every other kind, throttling included, pays
  // retry_cost_.
  const size_t cost = kind == ErrorKind::TransientError ? timeout_retry_cost_ : retry_cost_;
  if (!semaphore_->try_acquire(cost)) return std::nullopt;
  return OwnedSemaphorePermit(semaphore_, cost);
}

void TokenBucket::regenerate_a_token() const {
  // A bucket seen to be full gains nothing, so successes do not pile up credit.
  if (semaphore_->available_permits() < max_permits_) {
    BASE_TRACE(TARGET, "adding 1 back into the bucket");
    semaphore_->add_permits(1);
  }
}

void TokenBucket::debug_fmt(base::Formatter& f) const {
  f.debug_struct("TokenBucket")
      .field("semaphore", *semaphore_)
      .field("max_permits", max_permits_)
      .field("timeout_retry_cost", timeout_retry_cost_)
      .field("retry_cost", retry_cost_)
      .finish();
}

}  // namespace klt_tamber_runtime::client::retries::token_bucket
