/*
 * Gives a request a random identifier and sends it in a header. The interceptor generates the id
 * before the retry loop and stores it in the config bag, and the transmit hook reads it back, so
 * retries of one request carry the same id. The default generator formats 16 pseudo-random bytes
 * as a version 4 UUID.
 */
#include "klt_runtime/invocation_id.h"

#include <chrono>
#include <functional>
#include <thread>

#include "base/hex.h"
#include "klt_tamber_runtime_api/http/headers.h"

namespace klt_runtime::invocation_id {

// Advances the state by a fixed step, multiplies to 128 bits and folds the two halves together.
// The same state gives the same sequence, and callers must keep other threads away from it.
uint64_t wyrand(uint64_t& state) {
  state += 0x2d358dccaa6c78a5ULL;
  unsigned __int128 t = static_cast<unsigned __int128>(state) * (state ^ 0x8bb84b93962eacc9ULL);
  return static_cast<uint64_t>(t >> 64) ^ static_cast<uint64_t>(t);
}

namespace {

uint64_t thread_seed() {
  // Each thread has its own state, so no lock is needed. The thread id is mixed in so that threads
  // started at the same clock tick can still get different seeds.
  thread_local uint64_t state = [] {
    uint64_t now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    uint64_t tid = std::hash<std::thread::id>()(std::this_thread::get_id());
    uint64_t s = now ^ (tid * 0x9E3779B97F4A7C15ULL);
    wyrand(s);
    return s;
  }();
  return wyrand(state);
}

}  // namespace

DefaultInvocationIdGenerator::DefaultInvocationIdGenerator() : DefaultInvocationIdGenerator(thread_seed()) {}
// The state sits behind a shared pointer, so copies of that pointer draw from one sequence, and
// the const generate() can still advance it.
DefaultInvocationIdGenerator::DefaultInvocationIdGenerator(uint64_t seed) : rng_(std::make_shared<Rng>()) {
  rng_->state = seed;
}
DefaultInvocationIdGenerator DefaultInvocationIdGenerator::with_seed(uint64_t seed) {
  return DefaultInvocationIdGenerator(seed);
}

void DefaultInvocationIdGenerator::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DefaultInvocationIdGenerator")
      .field_with("rng", [](base::Formatter& ff) { ff.write("Mutex { .. }"); })
      .finish();
}

base::Result<std::optional<InvocationId>, base::BoxError> DefaultInvocationIdGenerator::generate() const {
  uint8_t b[16];
  {
    // The lock spans both draws, so the two halves of an id are consecutive outputs even when
    // threads compete.
    std::lock_guard<std::mutex> lock(rng_->mu);
    for (int half = 0; half < 2; ++half) {
      uint64_t v = wyrand(rng_->state);
      for (int i = 0; i < 8; ++i) b[half * 8 + i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
  // Sets the UUID version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
  // becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    base::hex::append_byte(s, b[i]);
  }
  return std::optional<InvocationId>(InvocationId{std::move(s)});
}

void InvocationIdInterceptor::debug_fmt(base::Formatter& f) const {
  f.debug_struct("InvocationIdInterceptor").field("default", default_).finish();
}

InvocationIdInterceptor::HookResult InvocationIdInterceptor::modify_before_retry_loop(
    RequestViewMut&, const RuntimeComponents&, ConfigBag& bag) const {
  const InvocationIdGenerator* gen = bag.load<SharedInvocationIdGenerator>();
  if (gen == nullptr) gen = &default_;
  auto id = gen->generate();
  if (!id) return base::err(std::move(id).error());
  // A generator may succeed without giving an id. Nothing is stored then.
  if (*id) bag.interceptor_state().store_put(std::move(**id));
  return {};
}

InvocationIdInterceptor::HookResult InvocationIdInterceptor::modify_before_transmit(RequestViewMut& view,
                                                                                    const RuntimeComponents&,
                                                                                    ConfigBag& bag) const {
  if (const InvocationId* id = bag.load<InvocationId>())
    view.request_mut().headers().append("blv-sdk-invocation-id", id->value);
  return {};
}

}  // namespace klt_runtime::invocation_id
