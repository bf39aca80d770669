// CBS, a read-only view consumed from the front, and CBB, a builder that writes DER lengths
// itself. Only DER is accepted on input.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

struct cbs_st {
  const uint8_t *data;
  size_t len;
};

// Tag values: bits 29-31 carry the identifier octet's class and constructed bits, bits 0-28 the
// tag number.
typedef uint32_t CBS_ASN1_TAG;
#define CBS_ASN1_TAG_SHIFT 24
#define CBS_ASN1_CONSTRUCTED (0x20u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_UNIVERSAL (0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_APPLICATION (0x40u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_CONTEXT_SPECIFIC (0x80u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_PRIVATE (0xc0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_CLASS_MASK (0xc0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_TAG_NUMBER_MASK ((1u << (5 + CBS_ASN1_TAG_SHIFT)) - 1)

#define CBS_ASN1_BOOLEAN 0x1u
#define CBS_ASN1_INTEGER 0x2u
#define CBS_ASN1_BITSTRING 0x3u
#define CBS_ASN1_OCTETSTRING 0x4u
#define CBS_ASN1_NULL 0x5u
#define CBS_ASN1_OBJECT 0x6u
#define CBS_ASN1_ENUMERATED 0xau
#define CBS_ASN1_SEQUENCE (0x10u | CBS_ASN1_CONSTRUCTED)
#define CBS_ASN1_SET (0x11u | CBS_ASN1_CONSTRUCTED)

// A CBS is a read cursor over bytes it does not own; the bytes must outlive it. CBS_init points it at
// data; CBS_data and CBS_len give what is left.
LC_API void CBS_init(CBS *cbs, const uint8_t *data, size_t len) KLT_LC_NOEXCEPT;
LC_API const uint8_t *CBS_data(const CBS *cbs) KLT_LC_NOEXCEPT;
LC_API size_t CBS_len(const CBS *cbs) KLT_LC_NOEXCEPT;
// Readers that consume from the front: each returns 1, or 0 without consuming anything when fewer
// than the asked bytes remain. CBS_get_bytes sets out to the next len bytes (borrowed, not copied);
// CBS_copy_bytes copies them into out.
LC_API int CBS_skip(CBS *cbs, size_t len) KLT_LC_NOEXCEPT;
LC_API int CBS_get_u8(CBS *cbs, uint8_t *out) KLT_LC_NOEXCEPT;
LC_API int CBS_get_bytes(CBS *cbs, CBS *out, size_t len) KLT_LC_NOEXCEPT;
LC_API int CBS_copy_bytes(CBS *cbs, uint8_t *out, size_t len) KLT_LC_NOEXCEPT;
// Replaces *out_ptr (released first) with a copy of the remaining bytes; consumes nothing.
LC_API int CBS_stow(const CBS *cbs, uint8_t **out_ptr, size_t *out_len) KLT_LC_NOEXCEPT;
LC_API int CBS_mem_equal(const CBS *cbs, const uint8_t *data, size_t len) KLT_LC_NOEXCEPT;

// Parses one DER element (header included in *out). Any out pointer may be NULL.
LC_API int cbs_get_any_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag,
                                    size_t *out_header_len) KLT_LC_NOEXCEPT;
// Reads one element and gives its contents; a wrong tag still consumes the element.
LC_API int CBS_get_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG tag_value) KLT_LC_NOEXCEPT;
LC_API int CBS_peek_asn1_tag(const CBS *cbs, CBS_ASN1_TAG tag_value) KLT_LC_NOEXCEPT;
LC_API int CBS_get_optional_asn1(CBS *cbs, CBS *out, int *out_present, CBS_ASN1_TAG tag) KLT_LC_NOEXCEPT;
LC_API int CBS_get_asn1_uint64(CBS *cbs, uint64_t *out) KLT_LC_NOEXCEPT;
LC_API int CBS_get_asn1_int64(CBS *cbs, int64_t *out) KLT_LC_NOEXCEPT;
LC_API int CBS_get_asn1_bool(CBS *cbs, int *out) KLT_LC_NOEXCEPT;
LC_API int CBS_is_valid_asn1_integer(const CBS *cbs, int *out_is_negative) KLT_LC_NOEXCEPT;
LC_API int CBS_is_unsigned_asn1_integer(const CBS *cbs) KLT_LC_NOEXCEPT;

struct cbb_buffer_st {
  uint8_t *buf;
  size_t len;
  size_t cap;
  unsigned can_resize : 1;
  unsigned error : 1;  // one failure poisons the whole builder tree
};

struct cbb_child_st {
  struct cbb_buffer_st *base;
  size_t offset;  // position of the reserved length bytes
  uint8_t pending_len_len;
  unsigned pending_is_asn1 : 1;
};

struct cbb_st {
  CBB *child;
  char is_child;
  union {
    struct cbb_buffer_st base;
    struct cbb_child_st child;
  } u;
};

// A CBB builds bytes. CBB_zero clears one so that CBB_cleanup is safe on it. CBB_init starts a
// growing buffer of the library's own (1, or 0 when memory runs out); CBB_init_fixed writes into the
// caller's len bytes at buf and fails any write past them. CBB_cleanup releases a growing buffer that
// was not handed over by CBB_finish; a fixed buffer stays the caller's.
LC_API void CBB_zero(CBB *cbb) KLT_LC_NOEXCEPT;
LC_API int CBB_init(CBB *cbb, size_t initial_capacity) KLT_LC_NOEXCEPT;
LC_API int CBB_init_fixed(CBB *cbb, uint8_t *buf, size_t len) KLT_LC_NOEXCEPT;
LC_API void CBB_cleanup(CBB *cbb) KLT_LC_NOEXCEPT;
// Hands the bytes to the caller, who releases them with OPENSSL_free.
LC_API int CBB_finish(CBB *cbb, uint8_t **out_data, size_t *out_len) KLT_LC_NOEXCEPT;
LC_API int CBB_flush(CBB *cbb) KLT_LC_NOEXCEPT;
LC_API const uint8_t *CBB_data(const CBB *cbb) KLT_LC_NOEXCEPT;
LC_API size_t CBB_len(const CBB *cbb) KLT_LC_NOEXCEPT;
LC_API int CBB_add_space(CBB *cbb, uint8_t **out_data, size_t len) KLT_LC_NOEXCEPT;
LC_API int CBB_add_bytes(CBB *cbb, const uint8_t *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int CBB_add_u8(CBB *cbb, uint8_t value) KLT_LC_NOEXCEPT;
LC_API int CBB_add_asn1(CBB *cbb, CBB *out_contents, CBS_ASN1_TAG tag) KLT_LC_NOEXCEPT;
LC_API int CBB_add_asn1_uint64(CBB *cbb, uint64_t value) KLT_LC_NOEXCEPT;
LC_API int CBB_add_asn1_uint64_with_tag(CBB *cbb, uint64_t value, CBS_ASN1_TAG tag) KLT_LC_NOEXCEPT;
LC_API int CBB_add_asn1_bool(CBB *cbb, int value) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
