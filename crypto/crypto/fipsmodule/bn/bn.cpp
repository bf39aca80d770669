// Big-number records, widths, byte conversions and scratch contexts.

#include <klt_lc/bytestring.h>
#include <klt_lc/mem.h>
#include <klt_lc/stack.h>

#include "internal.h"

// Declassification marks bytes as defined for memcheck, which the constant-time check runs under;
// outside valgrind the client request is a few no-op instructions.
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define KLT_LC_HAVE_MEMCHECK 1
#endif

extern "C" {

void bn_declassify(void *p, size_t n) noexcept {
#if defined(KLT_LC_HAVE_MEMCHECK)
  (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p;
  (void)n;
#endif
}

BIGNUM *BN_new(void) noexcept {
  BIGNUM *bn = static_cast<BIGNUM *>(OPENSSL_zalloc(sizeof(BIGNUM)));
  if (bn == nullptr) return nullptr;
  // The flag tells BN_free that the header itself came from the heap. Zeroed memory supplies the
  // rest of an empty number: null words, width 0 and dmax 0, so the first write has to go through
  // bn_wexpand.
  bn->flags = BN_FLAG_OWNED_HEADER;
  return bn;
}

// For headers the caller owns, on the stack or inside another struct. OWNED_HEADER stays clear, so
// BN_free releases the words but leaves the header alone. Calling this on a number that already
// holds words would lose them.
void BN_init(BIGNUM *bn) noexcept { OPENSSL_memset(bn, 0, sizeof(BIGNUM)); }

// Words and header are released independently, each by its own flag: borrowed words are never
// freed, and a header is freed only if BN_new allocated it.
void BN_free(BIGNUM *bn) noexcept {
  if (bn == nullptr) return;
  if ((bn->flags & BN_FLAG_BORROWED_WORDS) == 0) OPENSSL_free(bn->d);
  if (bn->flags & BN_FLAG_OWNED_HEADER) {
    OPENSSL_free(bn);
  } else {
    // The header outlives this call, so the pointer is cleared to keep a second BN_free from
    // releasing the same words again.
    bn->d = nullptr;
  }
}

void BN_clear_free(BIGNUM *bn) noexcept { BN_free(bn); }

BIGNUM *BN_dup(const BIGNUM *src) noexcept {
  if (src == nullptr) return nullptr;
  BIGNUM *copy = BN_new();
  if (copy == nullptr) return nullptr;
  if (!BN_copy(copy, src)) {
    BN_free(copy);
    return nullptr;
  }
  return copy;
}

BIGNUM *BN_copy(BIGNUM *dest, const BIGNUM *src) noexcept {
  // Self-copy has to leave early because memcpy does not allow its ranges to overlap.
  if (src == dest) return dest;
  // Expansion comes before any field is changed, so on failure dest keeps its old value. The flags
  // are not copied: dest keeps its own ownership of header and words.
  if (!bn_wexpand(dest, size_t(src->width))) return nullptr;
  OPENSSL_memcpy(dest->d, src->d, sizeof(BN_ULONG) * size_t(src->width));
  dest->width = src->width;
  dest->neg = src->neg;
  return dest;
}

static const BN_ULONG kOneLimbs[1] = {1};
static BIGNUM g_value_one;
static CRYPTO_once_t g_value_one_once = PTHREAD_ONCE_INIT;

// Runs once under CRYPTO_once, so concurrent first callers of BN_value_one see a finished record.
// BORROWED_WORDS makes BN_free skip the constant array and bn_wexpand refuse to replace it, which
// is what makes the const_cast tolerable as long as callers respect the const result.
static void BN_value_one_init(void) {
  g_value_one.d = const_cast<BN_ULONG *>(kOneLimbs);
  g_value_one.width = 1;
  g_value_one.dmax = 1;
  g_value_one.neg = 0;
  g_value_one.flags = BN_FLAG_BORROWED_WORDS;
}

const BIGNUM *BN_value_one(void) noexcept {
  CRYPTO_once(&g_value_one_once, BN_value_one_init);
  return &g_value_one;
}

// Zero is represented by width 0. The allocation and dmax stay, so a reused number can grow again
// without a new allocation; the old words remain in memory above the width.
void BN_zero(BIGNUM *bn) noexcept { bn->width = bn->neg = 0; }

int BN_one(BIGNUM *bn) noexcept { return BN_set_word(bn, 1); }

int BN_set_word(BIGNUM *bn, BN_ULONG value) noexcept {
  if (value == 0) {
    BN_zero(bn);
    return 1;
  }
  if (!bn_wexpand(bn, 1)) return 0;
  bn->neg = 0;
  bn->d[0] = value;
  bn->width = 1;
  return 1;
}

int BN_set_bit(BIGNUM *bn, int n) noexcept {
  if (n < 0) return 0;
  const int i = n / BN_BITS2;
  const int j = n % BN_BITS2;
  // Words between the old width and i may hold leftovers from an earlier, wider value, since
  // bn_wexpand returns at once when dmax is already enough. They must be zeroed before they count.
  // Setting bit 130 on a width 1 number clears d[1] and d[2], then sets bit 2 of d[2].
  if (bn->width <= i) {
    if (!bn_wexpand(bn, size_t(i) + 1)) return 0;
    for (int k = bn->width; k <= i; k++) bn->d[k] = 0;
    bn->width = i + 1;
  }
  bn->d[i] |= BN_ULONG(1) << j;
  return 1;
}

int BN_clear_bit(BIGNUM *bn, int n) noexcept {
  if (n < 0) return 0;
  const int i = n / BN_BITS2;
  // A bit beyond the width is already clear, but this is reported as 0, the same result as a
  // negative n.
  if (i >= bn->width) return 0;
  bn->d[i] &= ~(BN_ULONG(1) << (n % BN_BITS2));
  // Clearing the top bit can empty the top word, so the width is trimmed; if the value becomes
  // zero, this also drops the sign.
  bn_set_minimal_width(bn);
  return 1;
}

int bn_is_bit_set_words(const BN_ULONG *a, size_t num, size_t bit) noexcept {
  const size_t i = bit / BN_BITS2, j = bit % BN_BITS2;
  if (i >= num) return 0;
  return int((a[i] >> j) & 1);
}

int BN_is_bit_set(const BIGNUM *bn, int n) noexcept {
  if (n < 0) return 0;
  return bn_is_bit_set_words(bn->d, size_t(bn->width), size_t(n));
}

// ORs all words up to the width instead of stopping at the first nonzero one. Width may include
// leading zero words, so width 0 is not the only form of zero.
int BN_is_zero(const BIGNUM *bn) noexcept {
  BN_ULONG acc = 0;
  for (int i = 0; i < bn->width; i++) acc |= bn->d[i];
  return acc == 0;
}

int BN_is_one(const BIGNUM *bn) noexcept { return bn->neg == 0 && BN_is_word(bn, 1); }

// Compares the magnitude only; the sign is ignored, which is why BN_is_one tests neg separately.
// Higher words must all be zero for a match, so padded widths compare correctly.
int BN_is_word(const BIGNUM *bn, BN_ULONG w) noexcept {
  if (bn->width == 0) return w == 0;
  BN_ULONG mismatch = bn->d[0] ^ w;
  for (int i = 1; i < bn->width; i++) mismatch |= bn->d[i];
  return mismatch == 0;
}

int BN_is_odd(const BIGNUM *bn) noexcept { return bn->width > 0 && (bn->d[0] & 1) == 1; }

int BN_is_negative(const BIGNUM *bn) noexcept { return bn->neg != 0; }

// Refuses to produce a negative zero: the sign is stored only when the magnitude is nonzero.
void BN_set_negative(BIGNUM *bn, int sign) noexcept { bn->neg = (sign && !BN_is_zero(bn)) ? 1 : 0; }

// Bit length of one word by a fixed sequence of halving steps, no branch on the value.
static unsigned bn_num_bits_word(BN_ULONG l) {
  unsigned bits = (l != 0);
  BN_ULONG x, mask;
  static const unsigned kShifts[] = {32, 16, 8, 4, 2, 1};
  for (unsigned s : kShifts) {
    x = l >> s;
    // All ones if x is nonzero, else 0: for nonzero x, either x or its negation has bit 63 set.
    // The mask then both adds s and replaces l by x. For l = 5, bits starts at 1, the shift by 2
    // gives x = 1 and bits = 3, and the shift by 1 gives x = 0, so the result is 3.
    mask = 0u - ((x | (0u - x)) >> 63);
    bits += s & unsigned(mask);
    l ^= (x ^ l) & mask;
  }
  return bits;
}

// The loop's length depends on the value, as does the result, so BN_num_bits and the other callers
// reveal how many leading words are zero. Code that must hide this works with the stored width
// instead.
int bn_minimal_width(const BIGNUM *bn) noexcept {
  int ret = bn->width;
  while (ret > 0 && bn->d[ret - 1] == 0) ret--;
  return ret;
}

void bn_set_minimal_width(BIGNUM *bn) noexcept {
  bn->width = bn_minimal_width(bn);
  if (bn->width == 0) bn->neg = 0;
}

unsigned BN_num_bits(const BIGNUM *bn) noexcept {
  const int width = bn_minimal_width(bn);
  if (width == 0) return 0;
  return unsigned(width - 1) * BN_BITS2 + bn_num_bits_word(bn->d[width - 1]);
}

unsigned BN_num_bytes(const BIGNUM *bn) noexcept { return (BN_num_bits(bn) + 7) / 8; }

// Returns the magnitude without its sign. BN_MASK2 stands for a value too wide for one word, and a
// one-word value with all bits set gives the same result, so the two cannot be told apart.
BN_ULONG BN_get_word(const BIGNUM *bn) noexcept {
  switch (bn_minimal_width(bn)) {
    case 0:
      return 0;
    case 1:
      return bn->d[0];
    default:
      return BN_MASK2;
  }
}

// ---- width management ----------------------------------------------------------------------------

int bn_wexpand(BIGNUM *bn, size_t words) noexcept {
  // Only capacity is ensured here: width and value stay as they are, and words above the width are
  // not cleared on this path. Callers that raise the width must fill the new words themselves.
  if (words <= size_t(bn->dmax)) return 1;
  if (words > BN_WORDS_LIMIT) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  // A larger array would replace words this number does not own, and the free below would release
  // them.
  if (bn->flags & BN_FLAG_BORROWED_WORDS) {
    OPENSSL_PUT_ERROR(BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
    return 0;
  }
  BN_ULONG *a = static_cast<BN_ULONG *>(OPENSSL_calloc(words, sizeof(BN_ULONG)));
  if (a == nullptr) return 0;
  OPENSSL_memcpy(a, bn->d, sizeof(BN_ULONG) * size_t(bn->width));
  // Any pointer taken from bn->d before the call is stale from here on.
  OPENSSL_free(bn->d);
  bn->d = a;
  bn->dmax = int(words);
  return 1;
}

int bn_expand(BIGNUM *bn, size_t bits) noexcept {
  // Detects wraparound in rounding up to whole words; a huge bit count would otherwise turn into a
  // tiny allocation that appears to succeed.
  if (bits + BN_BITS2 - 1 < bits) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  return bn_wexpand(bn, (bits + BN_BITS2 - 1) / BN_BITS2);
}

// Sets the width exactly, padding with zero words or dropping them, without changing the value.
// Dropping is refused if any of the words to be cut is nonzero, and the number is then left as it
// was.
int bn_resize_words(BIGNUM *bn, size_t words) noexcept {
  if (size_t(bn->width) <= words) {
    if (!bn_wexpand(bn, words)) return 0;
    OPENSSL_memset(bn->d + bn->width, 0, (words - size_t(bn->width)) * sizeof(BN_ULONG));
    bn->width = int(words);
    return 1;
  }
  BN_ULONG mask = 0;
  for (size_t i = words; i < size_t(bn->width); i++) mask |= bn->d[i];
  // Whether the value fits is decided by its bounds, which callers know; only the verdict leaves.
  bn_declassify(&mask, sizeof(mask));
  if (mask != 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  bn->width = int(words);
  return 1;
}

int bn_set_words(BIGNUM *bn, const BN_ULONG *words, size_t num) noexcept {
  if (!bn_wexpand(bn, num)) return 0;
  // memmove lets words overlap bn->d, but only while num is within dmax; a growing bn_wexpand
  // would already have freed the old array.
  OPENSSL_memmove(bn->d, words, num * sizeof(BN_ULONG));
  bn->width = int(num);
  bn->neg = 0;
  return 1;
}

int bn_fits_in_words(const BIGNUM *bn, size_t num) noexcept {
  BN_ULONG mask = 0;
  for (size_t i = num; i < size_t(bn->width); i++) mask |= bn->d[i];
  bn_declassify(&mask, sizeof(mask));
  return mask == 0;
}

int bn_copy_words(BN_ULONG *out, size_t num, const BIGNUM *bn) noexcept {
  if (bn->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  size_t width = size_t(bn->width);
  if (width > num) {
    if (!bn_fits_in_words(bn, num)) {
      OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
      return 0;
    }
    width = num;
  }
  // The whole output is cleared first, so a number narrower than num is zero-extended. When it is
  // wider, the check above has shown that the words left out are all zero.
  OPENSSL_memset(out, 0, sizeof(BN_ULONG) * num);
  OPENSSL_memcpy(out, bn->d, sizeof(BN_ULONG) * width);
  return 1;
}

// ---- bytes ---------------------------------------------------------------------------------------

void bn_big_endian_to_words(BN_ULONG *out, size_t out_len, const uint8_t *in, size_t in_len) noexcept {
  // Word i takes the eight bytes ending 8i bytes before the end.
  size_t i = 0;
  while (in_len >= 8) {
    LC_ASSERT(i < out_len);
    out[i++] = CRYPTO_load_u64_be(in + in_len - 8);
    in_len -= 8;
  }
  if (in_len != 0) {
    LC_ASSERT(i < out_len);
    BN_ULONG word = 0;
    // The one to seven bytes left over are the most significant ones and fill the low end of a
    // last word. With 11 input bytes, word 0 takes in[3] to in[10] and word 1 takes in[0] to
    // in[2].
    for (size_t k = 0; k < in_len; k++) word = (word << 8) | in[k];
    out[i++] = word;
  }
  for (; i < out_len; i++) out[i] = 0;
}

BIGNUM *BN_bin2bn(const uint8_t *in, size_t len, BIGNUM *ret) noexcept {
  BIGNUM *bn = nullptr;
  if (ret == nullptr) {
    bn = BN_new();
    if (bn == nullptr) return nullptr;
    ret = bn;
  }
  if (len == 0) {
    ret->width = 0;
    ret->neg = 0;
    return ret;
  }
  const size_t num_words = (len - 1) / 8 + 1;
  if (!bn_wexpand(ret, num_words)) {
    // bn is null when the caller supplied ret, so only a number allocated here is freed.
    BN_free(bn);
    return nullptr;
  }
  ret->width = int(num_words);
  ret->neg = 0;
  bn_big_endian_to_words(ret->d, num_words, in, len);
  return ret;
}

// Views the words as bytes, which relies on a little-endian machine: byte i of the array then has
// weight 256^i, and everything from num_bytes on is the excess that must be zero.
static int fits_in_bytes(const BN_ULONG *words, size_t num_words, size_t num_bytes) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(words);
  const size_t tot = num_words * sizeof(BN_ULONG);
  uint8_t mask = 0;
  for (size_t i = num_bytes; i < tot; i++) mask |= bytes[i];
  return mask == 0;
}

void bn_assert_fits_in_bytes(const BIGNUM *bn, size_t num) noexcept {
  int fits = fits_in_bytes(bn->d, size_t(bn->width), num);
  bn_declassify(&fits, sizeof(fits));
  LC_ASSERT(fits);
}

void bn_words_to_big_endian(uint8_t *out, size_t out_len, const BN_ULONG *in, size_t in_len) noexcept {
  int fits = fits_in_bytes(in, in_len, out_len);
  bn_declassify(&fits, sizeof(fits));
  LC_ASSERT(fits);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(in);
  size_t num_bytes = in_len * sizeof(BN_ULONG);
  if (out_len < num_bytes) num_bytes = out_len;
  // Copies from least significant byte to the end of the output backwards; the memset then fills
  // the front with zeros. A value of 0x0102 written to 4 bytes gives 00 00 01 02.
  for (size_t i = 0; i < num_bytes; i++) out[out_len - i - 1] = bytes[i];
  OPENSSL_memset(out, 0, out_len - num_bytes);
}

// Writes the shortest form, so out needs room for BN_num_bytes(in) bytes. Zero writes nothing and
// returns 0, and the sign is not recorded.
size_t BN_bn2bin(const BIGNUM *in, uint8_t *out) noexcept {
  const size_t n = BN_num_bytes(in);
  bn_words_to_big_endian(out, n, in->d, size_t(in->width));
  return n;
}

// A value too large for len is an ordinary failure here, tested before the writer, which would
// assert on it.
int BN_bn2bin_padded(uint8_t *out, size_t len, const BIGNUM *in) noexcept {
  int fits = fits_in_bytes(in->d, size_t(in->width), len);
  bn_declassify(&fits, sizeof(fits));
  if (!fits) return 0;
  bn_words_to_big_endian(out, len, in->d, size_t(in->width));
  return 1;
}

int BN_bn2cbb_padded(CBB *out, size_t len, const BIGNUM *in) noexcept {
  uint8_t *ptr;
  return CBB_add_space(out, &ptr, len) && BN_bn2bin_padded(ptr, len, in);
}

// ---- DER INTEGER ---------------------------------------------------------------------------------

int BN_parse_asn1_unsigned(CBS *cbs, BIGNUM *ret) noexcept {
  CBS child;
  int is_negative;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_INTEGER) || !CBS_is_valid_asn1_integer(&child, &is_negative)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BAD_ENCODING);
    return 0;
  }
  if (is_negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return BN_bin2bn(CBS_data(&child), CBS_len(&child), ret) != nullptr;
}

int BN_marshal_asn1(CBB *cbb, const BIGNUM *bn) noexcept {
  if (BN_is_negative(bn)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  CBB child;
  // DER integers are signed, so a magnitude whose top bit fills its byte needs a leading zero: 127
  // encodes as 7F, 255 as 00 FF. Zero has 0 bits, so the same test emits its single 00 byte and
  // the padded write adds nothing.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_INTEGER) ||
      (BN_num_bits(bn) % 8 == 0 && !CBB_add_u8(&child, 0x00)) ||
      !BN_bn2cbb_padded(&child, BN_num_bytes(bn), bn) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(BN, BN_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// ---- text ----------------------------------------------------------------------------------------

static int decode_hex(BIGNUM *bn, const char *in, int in_len) {
  // Keeps the digit count times four, the bit size requested below, within int range.
  if (in_len > INT32_MAX / 4) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!bn_expand(bn, size_t(in_len) * 4)) return 0;
  int i = 0;
  while (in_len > 0) {
    // Takes up to 16 digits from the end of the text, so words come out least significant first.
    // With 17 digits, word 0 holds the last 16 and word 1 the first one.
    int todo = in_len < 16 ? in_len : 16;
    BN_ULONG word = 0;
    for (int j = in_len - todo; j < in_len; j++) {
      uint8_t hex = 0;
      OPENSSL_fromxdigit(&hex, in[j]);
      word = (word << 4) | hex;
    }
    bn->d[i++] = word;
    in_len -= todo;
  }
  LC_ASSERT(i <= bn->dmax);
  bn->width = i;
  return 1;
}

static int decode_dec(BIGNUM *bn, const char *in, int in_len) {
  static const BN_ULONG kTen19 = 10000000000000000000ull;
  // Starts the counter so that the short group comes first and all later groups have 19 digits.
  // For 21 digits j starts at 17, the first two digits complete a group, and the other 19 form the
  // second. Nineteen digits stay below 10^19, which fits in 64 bits. The number must be zero on
  // entry, since each group is multiplied in.
  int j = 19 - in_len % 19;
  if (j == 19) j = 0;
  BN_ULONG l = 0;
  for (int i = 0; i < in_len; i++) {
    l = l * 10 + BN_ULONG(in[i] - '0');
    if (++j == 19) {
      if (!BN_mul_word(bn, kTen19) || !BN_add_word(bn, l)) return 0;
      l = 0;
      j = 0;
    }
  }
  return 1;
}

typedef int (*decode_func)(BIGNUM *bn, const char *in, int in_len);
typedef int (*char_test_func)(int c);

// Returns the number of characters consumed, sign included, or 0 on failure. Parsing stops at the
// first unwanted character without an error, so callers that need the whole string must compare
// the count with its length.
static int bn_x2bn(BIGNUM **outp, const char *in, decode_func decode, char_test_func want_char) {
  if (in == nullptr || *in == '\0') return 0;
  int neg = 0;
  if (*in == '-') {
    neg = 1;
    in++;
  }
  int num;
  for (num = 0; want_char(static_cast<unsigned char>(in[num])) && num + neg < INT32_MAX; num++) {
  }
  if (num == 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_INPUT);
    return 0;
  }
  // With no output pointer this only measures the text; nothing is decoded.
  if (outp == nullptr) return num + neg;
  BIGNUM *ret = nullptr;
  if (*outp == nullptr) {
    ret = BN_new();
    if (ret == nullptr) return 0;
  } else {
    ret = *outp;
    BN_zero(ret);
  }
  if (!decode(ret, in, num)) {
    // A number allocated here is freed, while one supplied by the caller survives but has lost its
    // old value.
    if (*outp == nullptr) BN_free(ret);
    return 0;
  }
  bn_set_minimal_width(ret);
  // The sign is applied after decoding and trimming, so "-0" becomes plain zero.
  if (!BN_is_zero(ret)) ret->neg = neg;
  *outp = ret;
  return num + neg;
}

int BN_hex2bn(BIGNUM **outp, const char *in) noexcept {
  return bn_x2bn(outp, in, decode_hex, OPENSSL_isxdigit);
}

int BN_dec2bn(BIGNUM **outp, const char *in) noexcept {
  return bn_x2bn(outp, in, decode_dec, OPENSSL_isdigit);
}

int BN_asc2bn(BIGNUM **outp, const char *in) noexcept {
  const char *const orig_in = in;
  if (*in == '-') in++;
  if (in[0] == '0' && (in[1] == 'X' || in[1] == 'x')) {
    if (!BN_hex2bn(outp, in + 2)) return 0;
  } else {
    if (!BN_dec2bn(outp, in)) return 0;
  }
  // The sign was skipped to find the 0x prefix, so it is put back here, again not for zero. This
  // reads *outp, so unlike the two parsers above, outp must not be null.
  if (*orig_in == '-' && !BN_is_zero(*outp)) (*outp)->neg = 1;
  return 1;
}

char *BN_bn2hex(const BIGNUM *bn) noexcept {
  static const char kHex[] = "0123456789abcdef";
  const int width = bn_minimal_width(bn);
  // Each word takes at most 16 digits; the three extra bytes cover the sign, the lone zero digit
  // and the terminator. The caller owns the returned buffer.
  char *buf = static_cast<char *>(OPENSSL_malloc(1 /* '-' */ + 1 /* '0' */ + size_t(width) * 16 + 1));
  if (buf == nullptr) return nullptr;
  char *p = buf;
  if (bn->neg) *p++ = '-';
  if (BN_is_zero(bn)) *p++ = '0';
  int z = 0;
  for (int i = width - 1; i >= 0; i--) {
    for (int j = BN_BITS2 - 4; j >= 0; j -= 4) {
      const int v = int((bn->d[i] >> j) & 0xf);
      // z stays 0 until the first nonzero digit, which suppresses leading zeros; after that, zeros
      // are printed too.
      if (z || v != 0) {
        *p++ = kHex[v];
        z = 1;
      }
    }
  }
  *p = '\0';
  return buf;
}

}  // extern "C"

// ---- scratch contexts ----------------------------------------------------------------------------

struct bn_stack_st {
  size_t *marks;
  size_t depth;
  size_t capacity;
};

// pool keeps every number ever created for this context, and the first used entries are handed
// out. frames stores the value of used at each BN_CTX_start. error is permanent once set;
// error_pending marks a failure in BN_CTX_start that BN_CTX_get still has to report.
struct bignum_ctx {
  OPENSSL_STACK *pool;
  bn_stack_st frames;
  size_t used;
  uint8_t error;
  uint8_t error_pending;
};

extern "C" {

static void sk_BIGNUM_call_free_func(OPENSSL_sk_free_func free_func, void *ptr) { free_func(ptr); }

static void bn_free_void(void *p) { BN_free(static_cast<BIGNUM *>(p)); }

BN_CTX *BN_CTX_new(void) noexcept { return static_cast<BN_CTX *>(OPENSSL_zalloc(sizeof(BN_CTX))); }

void BN_CTX_free(BN_CTX *ctx) noexcept {
  if (ctx == nullptr) return;
  // Freeing with temporaries still handed out is only allowed after a failure.
  LC_ASSERT(ctx->used == 0 || ctx->error);
  OPENSSL_sk_pop_free_ex(ctx->pool, sk_BIGNUM_call_free_func, bn_free_void);
  OPENSSL_free(ctx->frames.marks);
  OPENSSL_free(ctx);
}

void BN_CTX_start(BN_CTX *ctx) noexcept {
  if (ctx->error) return;
  bn_stack_st *st = &ctx->frames;
  if (st->depth == st->capacity) {
    // Capacity grows 32, 48, 72 and so on. The test below rejects a size that wrapped around or
    // whose byte count would overflow.
    const size_t new_cap = st->capacity == 0 ? 32 : st->capacity * 3 / 2;
    size_t *marks = nullptr;
    if (new_cap > st->capacity && new_cap <= SIZE_MAX / sizeof(size_t)) {
      marks = static_cast<size_t *>(OPENSSL_realloc(st->marks, new_cap * sizeof(size_t)));
    }
    if (marks == nullptr) {
      // This function returns nothing, so the failure is recorded and surfaces as null from the
      // next BN_CTX_get.
      ctx->error = 1;
      ctx->error_pending = 1;
      return;
    }
    st->marks = marks;
    st->capacity = new_cap;
  }
  st->marks[st->depth++] = ctx->used;
}

BIGNUM *BN_CTX_get(BN_CTX *ctx) noexcept {
  if (ctx->error) {
    if (ctx->error_pending) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      ctx->error_pending = 0;
    }
    return nullptr;
  }
  if (ctx->pool == nullptr) {
    ctx->pool = OPENSSL_sk_new_null();
    if (ctx->pool == nullptr) {
      ctx->error = 1;
      return nullptr;
    }
  }
  // All pooled numbers are in use, so one more is added. The pool stores pointers, so numbers
  // handed out earlier stay valid when it grows.
  if (ctx->used == OPENSSL_sk_num(ctx->pool)) {
    BIGNUM *bn = BN_new();
    if (bn == nullptr || !OPENSSL_sk_push(ctx->pool, bn)) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      BN_free(bn);
      ctx->error = 1;
      return nullptr;
    }
  }
  BIGNUM *ret = static_cast<BIGNUM *>(OPENSSL_sk_value(ctx->pool, ctx->used));
  // A recycled number still has the width and sign of its last use.
  BN_zero(ret);
  ctx->used++;
  return ret;
}

void BN_CTX_end(BN_CTX *ctx) noexcept {
  if (ctx->error) return;
  LC_ASSERT(ctx->frames.depth > 0);
  // Releases everything taken since the matching start without freeing it. If start saved 2 and
  // two gets raised used to 4, used returns to 2 and entries 2 and 3 are handed out again, so
  // pointers to them must not be used after this.
  ctx->used = ctx->frames.marks[--ctx->frames.depth];
}

}  // extern "C"
