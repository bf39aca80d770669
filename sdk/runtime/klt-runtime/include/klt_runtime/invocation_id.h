/*
 * Generates invocation ids and feeds them to requests through an interceptor with two hooks: one
 * ahead of the retry loop, which runs once, and one ahead of each transmission. The interceptor
 * has no member for the current id, so whatever the first hook leaves for the second has to travel
 * in the config bag.
 */
#pragma once
// A random id per operation invocation, sent on every attempt as "blv-sdk-invocation-id".

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/client/interceptors.h"

namespace klt_runtime::invocation_id {

struct InvocationId {
  static constexpr std::string_view TYPE_PATH = "klt_runtime::invocation_id::InvocationId";
  std::string value;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("InvocationId").field(value).finish(); }
};

class InvocationIdGenerator {
 public:
  virtual ~InvocationIdGenerator() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // There are three outcomes: an error, success without an id, and success with one, so a caller
  // has to test the optional as well as the result.
  virtual base::Result<std::optional<InvocationId>, base::BoxError> generate() const = 0;
};

class SharedInvocationIdGenerator final : public InvocationIdGenerator {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_runtime::invocation_id::SharedInvocationIdGenerator";
  template <class T>
  requires std::derived_from<T, InvocationIdGenerator>
  static SharedInvocationIdGenerator new_(T g) {
    // The generator moves to the heap as const and copies of the handle share it. A handle passed
    // in also meets the constraint and only gains one more forwarding layer.
    return SharedInvocationIdGenerator(std::make_shared<const T>(std::move(g)));
  }
  void debug_fmt(base::Formatter& f) const override { inner_->debug_fmt(f); }
  base::Result<std::optional<InvocationId>, base::BoxError> generate() const override {
    return inner_->generate();
  }

 private:
  explicit SharedInvocationIdGenerator(std::shared_ptr<const InvocationIdGenerator> g)
      : inner_(std::move(g)) {}
  // Set from make_shared in new_, so it is non-null until the handle is moved from; both
  // forwarding methods dereference it unchecked.
  std::shared_ptr<const InvocationIdGenerator> inner_;
};

// wyrand behind a lock; not cryptographic, and need not be.
class DefaultInvocationIdGenerator final : public InvocationIdGenerator {
 public:
  // Seeded from the constructing thread's own generator.
  DefaultInvocationIdGenerator();
  static DefaultInvocationIdGenerator with_seed(uint64_t seed);
  void debug_fmt(base::Formatter& f) const override;
  base::Result<std::optional<InvocationId>, base::BoxError> generate() const override;

 private:
  // A mutex can be neither copied nor moved; holding it behind a pointer keeps the generator
  // itself movable, as with the by-value InvocationIdInterceptor constructor.
  struct Rng {
    std::mutex mu;
    uint64_t state;
  };
  explicit DefaultInvocationIdGenerator(uint64_t seed);
  // Copies of a generator share this Rng and so draw from one sequence. The pointee is not const,
  // which lets the const generate() lock it and advance the state.
  std::shared_ptr<Rng> rng_;
};

// One wyrand step on `state`.
uint64_t wyrand(uint64_t& state);

class InvocationIdInterceptor final : public klt_tamber_runtime_api::client::interceptors::Intercept {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_runtime::invocation_id::InvocationIdInterceptor";
  using HookResult = klt_tamber_runtime_api::client::interceptors::HookResult;
  using RuntimeComponents = klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
  using ConfigBag = klt_tamber_types::config_bag::ConfigBag;
  using RequestViewMut = klt_tamber_runtime_api::client::interceptors::context::RequestViewMut;

  InvocationIdInterceptor() = default;
  explicit InvocationIdInterceptor(DefaultInvocationIdGenerator g) : default_(std::move(g)) {}

  void debug_fmt(base::Formatter& f) const override;
  std::string_view name() const override { return "InvocationIdInterceptor"; }
  HookResult modify_before_retry_loop(RequestViewMut&, const RuntimeComponents&,
                                      ConfigBag& bag) const override;
  HookResult modify_before_transmit(RequestViewMut& view, const RuntimeComponents&,
                                    ConfigBag& bag) const override;

 private:
  DefaultInvocationIdGenerator default_;
};

}  // namespace klt_runtime::invocation_id
