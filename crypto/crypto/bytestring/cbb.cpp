// CBB: a byte builder whose children write their own DER length prefixes when flushed.

#include <klt_lc/bytestring.h>
#include <stdlib.h>

#include "../internal.h"

namespace {

// The root holds the buffer state inline and children point to it, so a whole nest of builders
// appends to one buffer. A flushed child has a null base, which makes later writes through it
// fail.
cbb_buffer_st *cbb_get_base(CBB *cbb) { return cbb->is_child ? cbb->u.child.base : &cbb->u.base; }

// The error flag sits in the shared state, so one failure makes later CBB_flush calls anywhere in
// the nest return 0.
void cbb_on_error(CBB *cbb) {
  // Detach the open child too: its pointer may already be invalid.
  cbb_buffer_st *base = cbb_get_base(cbb);
  if (base != nullptr) base->error = 1;
  cbb->child = nullptr;
}

// Makes room for len more bytes without changing base->len. The pointer in out holds only until
// the buffer next grows, since realloc may move it.
int cbb_buffer_reserve(cbb_buffer_st *base, uint8_t **out, size_t len) {
  if (base == nullptr) return 0;
  const size_t newlen = base->len + len;
  if (newlen < base->len) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    base->error = 1;
    return 0;
  }
  if (newlen > base->cap) {
    if (!base->can_resize) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      base->error = 1;
      return 0;
    }
    // Doubling keeps repeated appends cheap; newlen is used when doubling wraps or is too small.
    // With cap 4, len 4 and 10 more bytes, 8 is less than 14, so 14 is taken.
    size_t newcap = base->cap * 2;
    if (newcap < base->cap || newcap < newlen) newcap = newlen;
    uint8_t *newbuf = static_cast<uint8_t *>(OPENSSL_realloc(base->buf, newcap));
    if (newbuf == nullptr) {
      base->error = 1;
      return 0;
    }
    base->buf = newbuf;
    base->cap = newcap;
  }
  if (out != nullptr) *out = base->buf + base->len;
  return 1;
}

int cbb_buffer_add(cbb_buffer_st *base, uint8_t **out, size_t len) {
  if (!cbb_buffer_reserve(base, out, len)) return 0;
  base->len += len;
  return 1;
}

}  // namespace

extern "C" void CBB_zero(CBB *cbb) noexcept { OPENSSL_memset(cbb, 0, sizeof(*cbb)); }

extern "C" int CBB_init(CBB *cbb, size_t initial_capacity) noexcept {
  CBB_zero(cbb);
  uint8_t *buf = nullptr;
  if (initial_capacity > 0) {
    buf = static_cast<uint8_t *>(OPENSSL_malloc(initial_capacity));
    if (buf == nullptr) return 0;
  }
  cbb->u.base.buf = buf;
  cbb->u.base.cap = initial_capacity;
  cbb->u.base.can_resize = 1;
  return 1;
}

// can_resize stays 0 from CBB_zero, so the caller's buffer is neither reallocated nor freed here,
// and a write past len fails.
extern "C" int CBB_init_fixed(CBB *cbb, uint8_t *buf, size_t len) noexcept {
  CBB_zero(cbb);
  cbb->u.base.buf = buf;
  cbb->u.base.cap = len;
  return 1;
}

extern "C" void CBB_cleanup(CBB *cbb) noexcept {
  // Only the owner of a builder tree releases it.
  if (cbb->is_child) abort();
  if (cbb->u.base.can_resize) OPENSSL_free(cbb->u.base.buf);
}

// Closes the open child, deepest level first through the recursion, by writing its length in front
// of its contents. Without an open child it just reports success.
extern "C" int CBB_flush(CBB *cbb) noexcept {
  cbb_buffer_st *base = cbb_get_base(cbb);
  if (base == nullptr || base->error) return 0;
  if (cbb->child == nullptr) return 1;

  LC_ASSERT(cbb->child->is_child);
  cbb_child_st *child = &cbb->child->u.child;
  LC_ASSERT(child->base == base);
  const size_t child_start = child->offset + child->pending_len_len;
  size_t len;
  if (!CBB_flush(cbb->child) || child_start < child->offset || base->len < child_start) goto err;

  len = base->len - child_start;
  // One length byte was reserved, enough up to 127. For 200 content bytes len_len is 2: the
  // contents move up by one and the prefix becomes 0x81 0xc8.
  if (child->pending_is_asn1) {
    size_t len_len;
    uint8_t initial_length_byte;
    LC_ASSERT(child->pending_len_len == 1);
    if (len > 0xfffffffe) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      goto err;
    } else if (len > 0xffffff) {
      len_len = 5;
      initial_length_byte = 0x80 | 4;
    } else if (len > 0xffff) {
      len_len = 4;
      initial_length_byte = 0x80 | 3;
    } else if (len > 0xff) {
      len_len = 3;
      initial_length_byte = 0x80 | 2;
    } else if (len > 0x7f) {
      len_len = 2;
      initial_length_byte = 0x80 | 1;
    } else {
      len_len = 1;
      initial_length_byte = uint8_t(len);
      len = 0;
    }
    if (len_len != 1) {
      // Make room for the long form and move the contents up.
      const size_t extra = len_len - 1;
      // This may reallocate, which is why positions are kept as offsets and base->buf is read
      // again afterwards.
      if (!cbb_buffer_add(base, nullptr, extra)) goto err;
      OPENSSL_memmove(base->buf + child_start + extra, base->buf + child_start, len);
    }
    base->buf[child->offset++] = initial_length_byte;
    child->pending_len_len = uint8_t(len_len - 1);
  }
  // Fills the remaining length bytes from the last to the first: 300 is 0x012c, so 0x2c is stored,
  // then 0x01. Anything left in len did not fit.
  for (size_t i = child->pending_len_len; i > 0; i--) {
    base->buf[child->offset + i - 1] = uint8_t(len);
    len >>= 8;
  }
  if (len != 0) goto err;

  child->base = nullptr;
  cbb->child = nullptr;
  return 1;

err:
  cbb_on_error(cbb);
  return 0;
}

extern "C" int CBB_finish(CBB *cbb, uint8_t **out_data, size_t *out_len) noexcept {
  if (cbb->is_child) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (!CBB_flush(cbb)) return 0;
  // A growable buffer passes to the caller, who must free it, so both outputs are required;
  // otherwise the builder keeps it.
  if (cbb->u.base.can_resize && (out_data == nullptr || out_len == nullptr)) return 0;
  if (out_data != nullptr) *out_data = cbb->u.base.buf;
  if (out_len != nullptr) *out_len = cbb->u.base.len;
  // Cleared so that CBB_cleanup does not free what the caller now owns.
  cbb->u.base.buf = nullptr;
  CBB_cleanup(cbb);
  return 1;
}

extern "C" const uint8_t *CBB_data(const CBB *cbb) noexcept {
  LC_ASSERT(cbb->child == NULL);
  if (cbb->is_child) {
    return cbb->u.child.base->buf + cbb->u.child.offset + cbb->u.child.pending_len_len;
  }
  return cbb->u.base.buf;
}

extern "C" size_t CBB_len(const CBB *cbb) noexcept {
  LC_ASSERT(cbb->child == NULL);
  if (cbb->is_child) {
    LC_ASSERT(cbb->u.child.offset + cbb->u.child.pending_len_len <= cbb->u.child.base->len);
    return cbb->u.child.base->len - cbb->u.child.offset - cbb->u.child.pending_len_len;
  }
  return cbb->u.base.len;
}

// Flushing first means that writing to a parent ends its open child, so a child must be complete
// before its parent is used again.
extern "C" int CBB_add_space(CBB *cbb, uint8_t **out_data, size_t len) noexcept {
  if (!CBB_flush(cbb) || !cbb_buffer_add(cbb_get_base(cbb), out_data, len)) return 0;
  return 1;
}

extern "C" int CBB_add_bytes(CBB *cbb, const uint8_t *data, size_t len) noexcept {
  uint8_t *dest;
  if (!CBB_add_space(cbb, &dest, len)) return 0;
  OPENSSL_memcpy(dest, data, len);
  return 1;
}

extern "C" int CBB_add_u8(CBB *cbb, uint8_t value) noexcept {
  uint8_t *dest;
  if (!CBB_add_space(cbb, &dest, 1)) return 0;
  *dest = value;
  return 1;
}

extern "C" int CBB_add_asn1(CBB *cbb, CBB *out_contents, CBS_ASN1_TAG tag) noexcept {
  if (!CBB_flush(cbb)) return 0;
  // A child may only be opened on a builder without one; flushing guarantees it.
  LC_ASSERT(cbb->child == NULL);

  const uint8_t tag_bits = uint8_t((tag >> CBS_ASN1_TAG_SHIFT) & 0xe0);
  const CBS_ASN1_TAG tag_number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  // Numbers from 31 up follow in base 128, with the top bit set on all bytes but the last: 201
  // gives 0x81 0x49.
  if (tag_number >= 0x1f) {
    if (!CBB_add_u8(cbb, tag_bits | 0x1f)) return 0;
    int groups = 1;
    for (CBS_ASN1_TAG v = tag_number >> 7; v != 0; v >>= 7) groups++;
    for (int i = groups - 1; i >= 0; i--) {
      uint8_t b = uint8_t((tag_number >> (7 * i)) & 0x7f);
      if (i != 0) b |= 0x80;
      if (!CBB_add_u8(cbb, b)) return 0;
    }
  } else if (!CBB_add_u8(cbb, tag_bits | uint8_t(tag_number))) {
    return 0;
  }

  cbb_buffer_st *base = cbb_get_base(cbb);
  const size_t offset = base->len;
  if (!cbb_buffer_add(base, nullptr, 1)) return 0;
  base->buf[offset] = 0;

  // The parent keeps a pointer to out_contents, so it must stay alive and in place until the
  // parent is flushed.
  CBB_zero(out_contents);
  out_contents->is_child = 1;
  out_contents->u.child.base = base;
  out_contents->u.child.offset = offset;
  out_contents->u.child.pending_len_len = 1;
  out_contents->u.child.pending_is_asn1 = 1;
  cbb->child = out_contents;
  return 1;
}

extern "C" int CBB_add_asn1_uint64_with_tag(CBB *cbb, uint64_t value, CBS_ASN1_TAG tag) noexcept {
  CBB child;
  bool started = false;
  if (!CBB_add_asn1(cbb, &child, tag)) goto err;
  // Writes the shortest big-endian form: 256 gives 01 00 and 128 gives 00 80.
  for (int i = 0; i < 8; i++) {
    const uint8_t byte = uint8_t(value >> 8 * (7 - i));
    if (!started) {
      if (byte == 0) continue;  // leading zeros are not written
      // A set top bit would read as negative: put a zero byte in front.
      if ((byte & 0x80) && !CBB_add_u8(&child, 0)) goto err;
      started = true;
    }
    if (!CBB_add_u8(&child, byte)) goto err;
  }
  if (!started && !CBB_add_u8(&child, 0)) goto err;
  return CBB_flush(cbb);

// child lives in this stack frame, so the parent must drop its pointer before returning.
err:
  cbb_on_error(cbb);
  return 0;
}

extern "C" int CBB_add_asn1_uint64(CBB *cbb, uint64_t value) noexcept {
  return CBB_add_asn1_uint64_with_tag(cbb, value, CBS_ASN1_INTEGER);
}

extern "C" int CBB_add_asn1_bool(CBB *cbb, int value) noexcept {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_BOOLEAN) || !CBB_add_u8(&child, value != 0 ? 0xff : 0) ||
      !CBB_flush(cbb)) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}
