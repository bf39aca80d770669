// The built-in object table and its three sorted indexes (by OID, short name and long name).
//
// The table keeps every object number's row; only the objects the library and its callers look up
// carry names and OIDs. Unassigned numbers stay empty.

#include <klt_lc/bytestring.h>
#include <klt_lc/obj.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "../internal.h"

namespace {

// Maps object identifiers and names to numeric object ids. The first lookup builds one static
// table from the named rows and sorts three lists of ids over it; later lookups only read it. Each
// exported function picks one list and runs a binary search that must compare in the same order
// the list was sorted in. A failed search yields NID_undef.
struct Row {
  int nid;
  const char *sn, *ln;
  uint8_t oid[12];
  // Zero means the object has no OID; its names can still be looked up.
  int oid_len;
};

// Row order is free, since the indexes are sorted when the table is built. Each number must be
// unique and lie in 1..OBJ_NUM_NIDS, because it selects the slot to fill, and an OID may take at
// most 12 bytes.
constexpr Row kNamedRows[] = {
    {4, "MD5", "md5", {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05}, 8},
    {6, "rsaEncryption", "rsaEncryption", {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}, 9},
    {19, "RSA", "rsa", {0x55, 0x08, 0x01, 0x01}, 4},
    {28, "dhKeyAgreement", "dhKeyAgreement", {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01}, 9},
    {64, "SHA1", "sha1", {0x2b, 0x0e, 0x03, 0x02, 0x1a}, 5},
    {116, "DSA", "dsaEncryption", {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01}, 7},
    {408, "id-ecPublicKey", "id-ecPublicKey", {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}, 7},
    {415, "prime256v1", "prime256v1", {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}, 8},
    {672, "SHA256", "sha256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9},
    {673, "SHA384", "sha384", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9},
    {674, "SHA512", "sha512", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9},
    {675, "SHA224", "sha224", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9},
    {713, "secp224r1", "secp224r1", {0x2b, 0x81, 0x04, 0x00, 0x21}, 5},
    {714, "secp256k1", "secp256k1", {0x2b, 0x81, 0x04, 0x00, 0x0a}, 5},
    {715, "secp384r1", "secp384r1", {0x2b, 0x81, 0x04, 0x00, 0x22}, 5},
    {716, "secp521r1", "secp521r1", {0x2b, 0x81, 0x04, 0x00, 0x23}, 5},
    {855, "HMAC", "hmac", {}, 0},
    {911, "MGF1", "mgf1", {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08}, 9},
    {912, "RSASSA-PSS", "rsassaPss", {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a}, 9},
    {948, "X25519", "X25519", {0x2b, 0x65, 0x6e}, 3},
    {949, "ED25519", "ED25519", {0x2b, 0x65, 0x70}, 3},
    {962, "SHA512-256", "sha512-256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06}, 9},
    {965, "SHA3-224", "sha3-224", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x07}, 9},
    {966, "SHA3-256", "sha3-256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08}, 9},
    {967, "SHA3-384", "sha3-384", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x09}, 9},
    {968, "SHA3-512", "sha3-512", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0a}, 9},
    {969, "HKDF", "hkdf", {}, 0},
    {970, "KEM", "kem", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04}, 8},
    {978, "SHA512-224", "sha512-224", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05}, 9},
    {979, "SHAKE128", "shake128", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0b}, 9},
    {980, "SHAKE256", "shake256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0c}, 9},
    {988, "MLKEM512", "MLKEM512", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01}, 9},
    {989, "MLKEM768", "MLKEM768", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02}, 9},
    {990, "MLKEM1024", "MLKEM1024", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03}, 9},
    {993, "PQDSA", "PQDSA", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03}, 8},
    {994, "MLDSA44", "MLDSA44", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11}, 9},
    {995, "MLDSA65", "MLDSA65", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12}, 9},
    {996, "MLDSA87", "MLDSA87", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13}, 9},
    {114, "MD5-SHA1", "md5-sha1", {}, 0},
    {117, "RIPEMD160", "ripemd160", {}, 0},
    {257, "MD4", "md4", {}, 0},
};

// Numbers with no object at all.
constexpr int kUnassigned[] = {102, 118, 124, 350, 393, 404, 511, 772, 774, 775, 959};

struct Tables {
  std::array<ASN1_OBJECT, OBJ_NUM_NIDS> objects{};
  // Sized for the longest OID a row can hold, so packing the real, shorter ones back to back
  // cannot run past the end.
  std::array<uint8_t, LC_ARRAY_LEN(kNamedRows) * 12> oid_bytes{};
  // These hold object numbers, not slots. Only the first n_oid, n_sn or n_ln entries are in use;
  // the rest stay zero, which is not a valid number, so sorts and searches must stop at the count.
  std::array<uint16_t, LC_ARRAY_LEN(kNamedRows)> by_oid{}, by_sn{}, by_ln{};
  size_t n_oid = 0, n_sn = 0, n_ln = 0;
};

// Orders by length first and by bytes only among equal lengths, so a 3-byte OID starting 0x2b
// sorts before a 4-byte one starting 0x55, and both before any 5-byte one. The sort and find_oid
// share this function; changing it for one alone would break the search.
int oid_compare(const ASN1_OBJECT &a, const uint8_t *data, size_t len) {
  if (size_t(a.length) != len) return size_t(a.length) < len ? -1 : 1;
  return memcmp(a.data, data, len);
}

// The function-local static is initialized once, on first use, and the language makes concurrent
// first callers wait for it.
const Tables &tables() {
  static const Tables all = [] {
    Tables t;
    for (int n = 1; n <= OBJ_NUM_NIDS; n++) t.objects[n - 1].nid = n;
    // Runs after the numbering loop, to undo it for these slots, and before the named rows, so a
    // named row would win if a number were in both lists.
    for (int n : kUnassigned) t.objects[n - 1] = ASN1_OBJECT{};
    size_t off = 0;
    for (const Row &r : kNamedRows) {
      ASN1_OBJECT &o = t.objects[r.nid - 1];
      o.sn = r.sn;
      o.ln = r.ln;
      o.nid = r.nid;
      // Rows without an OID, such as HMAC, stay out of by_oid but still enter both name indexes.
      // That is why the OID count is kept apart from the name counts.
      if (r.oid_len > 0) {
        memcpy(t.oid_bytes.data() + off, r.oid, size_t(r.oid_len));
        o.data = t.oid_bytes.data() + off;
        o.length = r.oid_len;
        off += size_t(r.oid_len);
        t.by_oid[t.n_oid++] = uint16_t(r.nid);
      }
      t.by_sn[t.n_sn++] = uint16_t(r.nid);
      t.by_ln[t.n_ln++] = uint16_t(r.nid);
    }
    const auto &objs = t.objects;
    std::sort(t.by_oid.begin(), t.by_oid.begin() + long(t.n_oid), [&](uint16_t a, uint16_t b) {
      const ASN1_OBJECT &x = objs[a - 1], &y = objs[b - 1];
      return oid_compare(x, y.data, size_t(y.length)) < 0;
    });
    std::sort(t.by_sn.begin(), t.by_sn.begin() + long(t.n_sn),
              [&](uint16_t a, uint16_t b) { return strcmp(objs[a - 1].sn, objs[b - 1].sn) < 0; });
    std::sort(t.by_ln.begin(), t.by_ln.begin() + long(t.n_ln),
              [&](uint16_t a, uint16_t b) { return strcmp(objs[a - 1].ln, objs[b - 1].ln) < 0; });
    return t;
  }();
  return all;
}

// Numbers start at 1 and slots at 0, so number 4 lives in slot 3.
const ASN1_OBJECT &object_at(const Tables &t, uint16_t nid) {
  // The indexes are built from the table itself; anything else is a broken invariant.
  LC_ASSERT(nid >= 1 && nid <= OBJ_NUM_NIDS);
  return t.objects[nid - 1];
}

// Binary search over the half-open range [lo, hi). With 36 OIDs, looking up X25519 probes
// positions 18, 9, 4, 2, 1 and then 0, where it matches and returns 948. An empty OID matches
// nothing, because each indexed entry has a length above zero.
int find_oid(const uint8_t *data, size_t len) {
  const Tables &t = tables();
  size_t lo = 0, hi = t.n_oid;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const ASN1_OBJECT &o = object_at(t, t.by_oid[mid]);
    const int c = oid_compare(o, data, len);
    if (c == 0) return o.nid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return NID_undef;
}

// The index and long_name must agree: by_sn goes with false and by_ln with true, or the
// comparisons would not follow the list's order. Matching is by strcmp and so case-sensitive:
// "SHA256" is found as a short name, "sha256" only as a long one. The name must be a non-null,
// terminated string.
int find_name(const std::array<uint16_t, LC_ARRAY_LEN(kNamedRows)> &index, size_t n, bool long_name,
              const char *name) {
  const Tables &t = tables();
  size_t lo = 0, hi = n;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const ASN1_OBJECT &o = object_at(t, index[mid]);
    const int c = strcmp(long_name ? o.ln : o.sn, name);
    if (c == 0) return o.nid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return NID_undef;
}

}  // namespace

extern "C" int OBJ_obj2nid(const ASN1_OBJECT *obj) noexcept {
  if (obj == nullptr) return NID_undef;
  // An object that already carries a number is trusted as it is; only one without a number is
  // searched for by its OID bytes.
  if (obj->nid != NID_undef) return obj->nid;
  return find_oid(obj->data, size_t(obj->length));
}

extern "C" int OBJ_cbs2nid(const CBS *cbs) noexcept {
  // Object lengths are stored as int, so a longer input could not equal any table entry.
  if (CBS_len(cbs) > 0x7fffffff) return NID_undef;
  return find_oid(CBS_data(cbs), CBS_len(cbs));
}

extern "C" int OBJ_sn2nid(const char *short_name) noexcept {
  return find_name(tables().by_sn, tables().n_sn, false, short_name);
}

extern "C" int OBJ_ln2nid(const char *long_name) noexcept {
  return find_name(tables().by_ln, tables().n_ln, true, long_name);
}
