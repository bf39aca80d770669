#pragma once
// A digest over data that arrives in pieces, whose value can be read at any point while hashing
// goes on (a handshake transcript is hashed at several points).

#include <cstdint>
#include <memory>
#include <span>

#include "klt_lc_typed/digest.h"

namespace klt_lc_typed {

class RunningDigest {
 public:
  explicit RunningDigest(const DigestAlgorithm& algorithm);
  // An independent copy of the state: both go on from here on their own.
  RunningDigest(const RunningDigest& other);
  RunningDigest& operator=(const RunningDigest&) = delete;
  RunningDigest(RunningDigest&&) noexcept;
  RunningDigest& operator=(RunningDigest&&) noexcept;
  ~RunningDigest();

  const DigestAlgorithm& algorithm() const { return *algorithm_; }
  void update(std::span<const uint8_t> data);
  // The digest of everything so far; the state stays as it was.
  Digest current() const;

 private:
  struct State;
  const DigestAlgorithm* algorithm_;
  std::unique_ptr<State> state_;
};

}  // namespace klt_lc_typed
