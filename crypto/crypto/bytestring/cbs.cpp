// CBS: a read-only byte view with strict DER parsers.

#include <klt_lc/bytestring.h>

#include "../internal.h"

// A CBS borrows the bytes: it neither copies nor frees them, so they must outlive each view made
// from it.
extern "C" void CBS_init(CBS *cbs, const uint8_t *data, size_t len) noexcept {
  cbs->data = data;
  cbs->len = len;
}
extern "C" const uint8_t *CBS_data(const CBS *cbs) noexcept { return cbs->data; }
extern "C" size_t CBS_len(const CBS *cbs) noexcept { return cbs->len; }

// The length is checked before anything moves, so a failed read leaves cbs unchanged.
static int cbs_get(CBS *cbs, const uint8_t **p, size_t n) {
  if (cbs->len < n) return 0;
  *p = cbs->data;
  cbs->data += n;
  cbs->len -= n;
  return 1;
}

extern "C" int CBS_skip(CBS *cbs, size_t len) noexcept {
  const uint8_t *dummy;
  return cbs_get(cbs, &dummy, len);
}

extern "C" int CBS_get_u8(CBS *cbs, uint8_t *out) noexcept {
  const uint8_t *v;
  if (!cbs_get(cbs, &v, 1)) return 0;
  *out = *v;
  return 1;
}

extern "C" int CBS_get_bytes(CBS *cbs, CBS *out, size_t len) noexcept {
  const uint8_t *v;
  if (!cbs_get(cbs, &v, len)) return 0;
  CBS_init(out, v, len);
  return 1;
}

extern "C" int CBS_copy_bytes(CBS *cbs, uint8_t *out, size_t len) noexcept {
  const uint8_t *v;
  if (!cbs_get(cbs, &v, len)) return 0;
  OPENSSL_memcpy(out, v, len);
  return 1;
}

extern "C" int CBS_stow(const CBS *cbs, uint8_t **out_ptr, size_t *out_len) noexcept {
  // *out_ptr must be null or a heap pointer on entry, because it is freed first. An empty view
  // succeeds with null and length 0.
  OPENSSL_free(*out_ptr);
  *out_ptr = nullptr;
  *out_len = 0;
  if (cbs->len == 0) return 1;
  *out_ptr = static_cast<uint8_t *>(OPENSSL_memdup(cbs->data, cbs->len));
  if (*out_ptr == nullptr) return 0;
  *out_len = cbs->len;
  return 1;
}

extern "C" int CBS_mem_equal(const CBS *cbs, const uint8_t *data, size_t len) noexcept {
  if (len != cbs->len) return 0;
  return CRYPTO_memcmp(cbs->data, data, len) == 0;
}

namespace {

// A high tag number in base 128, most significant group first, without leading zero groups.
int parse_base128_integer(CBS *cbs, uint64_t *out) {
  uint64_t v = 0;
  uint8_t b;
  // Each byte adds seven bits and its top bit says that more follow: 0x81 0x49 gives 1, then 1 *
  // 128 + 73 = 201.
  do {
    if (!CBS_get_u8(cbs, &b)) return 0;
    if ((v >> (64 - 7)) != 0) return 0;  // would overflow
    if (v == 0 && b == 0x80) return 0;   // non-minimal
    v = (v << 7) | (b & 0x7f);
  } while (b & 0x80);
  *out = v;
  return 1;
}

int parse_asn1_tag(CBS *cbs, CBS_ASN1_TAG *out) {
  uint8_t tag_byte;
  if (!CBS_get_u8(cbs, &tag_byte)) return 0;
  // The top three bits, class and constructed, are shifted up here just as CBB_add_asn1 shifts
  // them back down, so both sides share one tag layout.
  CBS_ASN1_TAG tag = CBS_ASN1_TAG(tag_byte & 0xe0) << CBS_ASN1_TAG_SHIFT;
  CBS_ASN1_TAG tag_number = tag_byte & 0x1f;
  if (tag_number == 0x1f) {
    uint64_t v;
    // Numbers below 31 must use the one-byte form.
    if (!parse_base128_integer(cbs, &v) || v < 0x1f || v > CBS_ASN1_TAG_NUMBER_MASK) return 0;
    tag_number = CBS_ASN1_TAG(v);
  }
  tag |= tag_number;
  // Tag number 0 of the universal class is reserved for end-of-contents markers.
  if ((tag & ~CBS_ASN1_CONSTRUCTED) == 0) return 0;
  *out = tag;
  return 1;
}

}  // namespace

// Takes one whole element, header included, from the front of cbs; the three outputs may be null.
// Parsing runs on a copy, so cbs moves only once the final CBS_get_bytes succeeds. The tag and
// header length may already be set when that call fails.
extern "C" int cbs_get_any_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag,
                                        size_t *out_header_len) noexcept {
  CBS header = *cbs;
  CBS throwaway;
  if (out == nullptr) out = &throwaway;

  CBS_ASN1_TAG tag;
  uint8_t length_byte;
  if (!parse_asn1_tag(&header, &tag) || !CBS_get_u8(&header, &length_byte)) return 0;
  const size_t header_len = CBS_len(cbs) - CBS_len(&header);

  size_t len;
  if ((length_byte & 0x80) == 0) {
    len = size_t(length_byte) + header_len;
  } else {
    const size_t num_bytes = length_byte & 0x7f;
    // 0x80 would announce an indefinite length, which DER forbids; lengths of more than four bytes
    // are refused as well.
    if (num_bytes == 0 || num_bytes > 4) return 0;
    uint64_t len64 = 0;
    for (size_t i = 0; i < num_bytes; i++) {
      uint8_t b;
      if (!CBS_get_u8(&header, &b)) return 0;
      len64 = (len64 << 8) | b;
    }
    // DER: the short form where it fits, and no leading zero byte.
    if (len64 < 128) return 0;
    // With 0x82 0x00 0x80 the value is 128 but the first of the two bytes is zero, so 128 >> 8 is
    // 0 and it is refused.
    if ((len64 >> ((num_bytes - 1) * 8)) == 0) return 0;
    const size_t full_header = header_len + num_bytes;
    if (len64 + full_header < len64) return 0;
    len = size_t(len64) + full_header;
    if (out_header_len != nullptr) *out_header_len = full_header;
    if (out_tag != nullptr) *out_tag = tag;
    return CBS_get_bytes(cbs, out, len);
  }
  if (out_tag != nullptr) *out_tag = tag;
  if (out_header_len != nullptr) *out_header_len = header_len;
  return CBS_get_bytes(cbs, out, len);
}

extern "C" int CBS_get_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG tag_value) noexcept {
  CBS_ASN1_TAG tag;
  size_t header_len;
  CBS throwaway;
  if (out == nullptr) out = &throwaway;
  // The tag is compared after the element has been taken, so a mismatch fails with cbs already
  // advanced. CBS_peek_asn1_tag tests without consuming.
  if (!cbs_get_any_asn1_element(cbs, out, &tag, &header_len) || tag != tag_value) return 0;
  LC_ASSERT(CBS_skip(out, header_len));
  return 1;
}

extern "C" int CBS_peek_asn1_tag(const CBS *cbs, CBS_ASN1_TAG tag_value) noexcept {
  CBS copy = *cbs;
  CBS_ASN1_TAG actual;
  return parse_asn1_tag(&copy, &actual) && actual == tag_value;
}

// Absence is not an error: it returns 1 with *out_present 0 and leaves cbs and out as they were. A
// matching tag with a malformed element still fails.
extern "C" int CBS_get_optional_asn1(CBS *cbs, CBS *out, int *out_present, CBS_ASN1_TAG tag) noexcept {
  int present = 0;
  if (CBS_peek_asn1_tag(cbs, tag)) {
    if (!CBS_get_asn1(cbs, out, tag)) return 0;
    present = 1;
  }
  if (out_present != nullptr) *out_present = present;
  return 1;
}

extern "C" int CBS_is_valid_asn1_integer(const CBS *cbs, int *out_is_negative) noexcept {
  CBS copy = *cbs;
  uint8_t first, second;
  if (!CBS_get_u8(&copy, &first)) return 0;
  if (out_is_negative != nullptr) *out_is_negative = (first & 0x80) != 0;
  if (!CBS_get_u8(&copy, &second)) return 1;  // one byte is always minimal
  // The first nine bits must not all be equal: 00 7f and ff 80 are refused, 00 80 and ff 7f are
  // accepted.
  if ((first == 0x00 && (second & 0x80) == 0) || (first == 0xff && (second & 0x80) != 0)) return 0;
  return 1;
}

extern "C" int CBS_is_unsigned_asn1_integer(const CBS *cbs) noexcept {
  int is_negative;
  return CBS_is_valid_asn1_integer(cbs, &is_negative) && !is_negative;
}

extern "C" int CBS_get_asn1_uint64(CBS *cbs, uint64_t *out) noexcept {
  CBS bytes;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_INTEGER) || !CBS_is_unsigned_asn1_integer(&bytes)) return 0;
  const uint8_t *data = CBS_data(&bytes);
  size_t len = CBS_len(&bytes);
  // Nine bytes are allowed when the first is the zero that keeps a set top bit from reading as
  // negative.
  if (len > 9 || (len == 9 && data[0] != 0)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < len; i++) v = (v << 8) | data[i];
  *out = v;
  return 1;
}

extern "C" int CBS_get_asn1_int64(CBS *cbs, int64_t *out) noexcept {
  CBS bytes;
  int is_negative;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_INTEGER) || !CBS_is_valid_asn1_integer(&bytes, &is_negative)) {
    return 0;
  }
  const uint8_t *data = CBS_data(&bytes);
  const size_t len = CBS_len(&bytes);
  if (len > 8) return 0;
  // Starting from all ones extends the sign: the single byte 0x80 becomes -128.
  uint64_t v = is_negative ? ~uint64_t(0) : 0;
  for (size_t i = 0; i < len; i++) v = (v << 8) | data[i];
  *out = int64_t(v);
  return 1;
}

extern "C" int CBS_get_asn1_bool(CBS *cbs, int *out) noexcept {
  CBS bytes;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_BOOLEAN) || CBS_len(&bytes) != 1) return 0;
  const uint8_t v = CBS_data(&bytes)[0];
  // DER encodes true as 0xff exactly; other nonzero values are refused.
  if (v != 0 && v != 0xff) return 0;
  *out = v != 0;
  return 1;
}
