// Helpers shared by the key layer's tests: DER assembly and error-queue checks.
#pragma once

#include <gtest/gtest.h>
#include <klt_lc/err.h>

#include <initializer_list>

#include "test_util.h"

namespace evp_test {

using lc_test::Bytes;

// One DER element with a definite, minimal length.
inline Bytes tlv(uint8_t tag, const Bytes &content) {
  Bytes out{tag};
  const size_t n = content.size();
  // DER demands the shortest length form: 5 bytes of content give 05, 200 give 81 C8, 300 give 82
  // 01 2C.
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, uint8_t(n)});
  } else {
    // Two length bytes reach 65535, so content must be no longer than that.
    out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
// Takes the already encoded arcs in hex, not dotted notation.
inline Bytes oid(const char *hex) { return tlv(0x06, lc_test::from_hex(hex)); }
// The hex is used as is: a positive value whose top bit is set needs its own leading 00, or DER
// reads it as negative.
inline Bytes integer(const char *hex) { return tlv(0x02, lc_test::from_hex(hex)); }
inline Bytes octets(const Bytes &b) { return tlv(0x04, b); }
// The caller's first byte must be the count of unused bits; none is added here.
inline Bytes bits(const Bytes &b) { return tlv(0x03, b); }

// The newest error record is (lib, reason); clears the queue.
inline ::testing::AssertionResult last_error_is(int lib, int reason) {
  // Read before clearing, which would discard the record.
  const uint32_t got = ERR_peek_last_error();
  ERR_clear_error();
  if (got == ERR_PACK(lib, reason)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "last error lib " << ERR_GET_LIB(got) << " reason "
                                       << ERR_GET_REASON(got) << ", want lib " << lib << " reason " << reason;
}

// Empties the queue even on failure, so a stray error cannot spill into the next check.
inline ::testing::AssertionResult no_error() {
  const uint32_t got = ERR_peek_last_error();
  ERR_clear_error();
  if (got == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "unexpected error lib " << ERR_GET_LIB(got) << " reason " << ERR_GET_REASON(got);
}

}  // namespace evp_test
