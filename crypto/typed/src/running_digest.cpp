// Digests over data that arrives in pieces.
#include "flat.h"
// flat.h first: see there.
#include "base/fatal.h"
#include "klt_lc_typed/running_digest.h"

namespace klt_lc_typed {

// Hashes data that is fed in pieces through a library context kept on the heap. The constructor
// starts the context, update adds bytes in call order, and current finishes a copy of it, so the
// running hash can take more data afterwards. Copying an object duplicates the hash so far, and
// the two then go on separately. Library failures are fatal, so no method returns an error.
struct RunningDigest::State {
  EVP_MD_CTX ctx;
  State() { EVP_MD_CTX_init(&ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_cleanup(&ctx); }
};

RunningDigest::RunningDigest(const DigestAlgorithm& algorithm)
    : algorithm_(&algorithm), state_(std::make_unique<State>()) {
  if (!ok(EVP_DigestInit_ex(&state_->ctx, match_digest_type(algorithm.id), nullptr))) {
    base::fatal("digest init failed");
  }
}

RunningDigest::RunningDigest(const RunningDigest& other)
    : algorithm_(other.algorithm_), state_(std::make_unique<State>()) {
  if (!ok(EVP_MD_CTX_copy_ex(&state_->ctx, &other.state_->ctx))) base::fatal("digest copy failed");
}

// These are defaulted here because State is complete only from this point, and destroying it needs
// the full type. A moved-from object has no state left, so it may only be assigned to or
// destroyed.
RunningDigest::RunningDigest(RunningDigest&&) noexcept = default;
RunningDigest& RunningDigest::operator=(RunningDigest&&) noexcept = default;
RunningDigest::~RunningDigest() = default;

void RunningDigest::update(std::span<const uint8_t> data) {
  if (!ok(EVP_DigestUpdate(&state_->ctx, data.data(), data.size()))) base::fatal("digest update failed");
}

Digest RunningDigest::current() const {
  State copy;
  if (!ok(EVP_MD_CTX_copy_ex(&copy.ctx, &state_->ctx))) base::fatal("digest copy failed");
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!ok(EVP_DigestFinal_ex(&copy.ctx, out, &len)) || len != algorithm_->output_len) {
    base::fatal("digest final failed");
  }
  return Digest(*algorithm_, std::span<const uint8_t>(out, len));
}

}  // namespace klt_lc_typed
