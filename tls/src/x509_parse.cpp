// Certificate parsing (RFC 5280 section 4). Only what verification needs is kept; anything the
// verifier cannot honour (an unknown critical extension, an unsupported key or algorithm) is an error.
#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/time.h"
#include "der.h"
#include "tls/x509.h"

namespace tls::x509 {
namespace {

using der::Reader;

// The kind matters beyond the message: parse() lets a trust anchor through when its signature
// algorithm yields UnsupportedCertificate but not when it yields BadCertificate, so a malformed
// encoding must use bad() and a well-formed but unhandled one unsupported().
Error bad(std::string what) { return Error(ErrorKind::BadCertificate, std::move(what)); }
Error unsupported(std::string what) { return Error(ErrorKind::UnsupportedCertificate, std::move(what)); }

// Compares the value bytes of an OID, without its tag and length. The sizes are compared first
// because std::equal is given no end for want and would read past a shorter one.
bool oid_is(ByteView oid, std::initializer_list<uint8_t> want) {
  return oid.size() == want.size() && std::equal(oid.begin(), oid.end(), want.begin());
}

// OID contents (DER value bytes).
#define OID(...) \
  std::initializer_list<uint8_t> { __VA_ARGS__ }
const auto RSA_ENCRYPTION = OID(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01);
const auto RSA_PSS = OID(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a);
const auto SHA256_RSA = OID(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b);
const auto SHA384_RSA = OID(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0c);
const auto SHA512_RSA = OID(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0d);
const auto kMgf1 = OID(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08);
const auto EC_PUBLIC_KEY = OID(0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01);
const auto P256 = OID(0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07);
const auto P384 = OID(0x2b, 0x81, 0x04, 0x00, 0x22);
const auto P521 = OID(0x2b, 0x81, 0x04, 0x00, 0x23);
const auto ECDSA_SHA256 = OID(0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02);
const auto ECDSA_SHA384 = OID(0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03);
const auto ECDSA_SHA512 = OID(0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04);
const auto ED25519 = OID(0x2b, 0x65, 0x70);
const auto SHA256 = OID(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01);
const auto SHA384 = OID(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02);
const auto SHA512 = OID(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03);
const auto BASIC_CONSTRAINTS = OID(0x55, 0x1d, 0x13);
const auto KEY_USAGE = OID(0x55, 0x1d, 0x0f);
const auto EXT_KEY_USAGE = OID(0x55, 0x1d, 0x25);
const auto SUBJECT_ALT_NAME = OID(0x55, 0x1d, 0x11);
const auto NAME_CONSTRAINTS = OID(0x55, 0x1d, 0x1e);
const auto SUBJECT_KEY_ID = OID(0x55, 0x1d, 0x0e);
const auto AUTHORITY_KEY_ID = OID(0x55, 0x1d, 0x23);
#undef OID

std::optional<HashAlg> hash_of_oid(ByteView oid) {
  if (oid_is(oid, SHA256)) return HashAlg::Sha256;
  if (oid_is(oid, SHA384)) return HashAlg::Sha384;
  if (oid_is(oid, SHA512)) return HashAlg::Sha512;
  return std::nullopt;
}

// AlgorithmIdentifier of a hash inside RSASSA-PSS parameters: parameters absent or NULL.
std::optional<HashAlg> pss_hash(ByteView alg_id) {
  Reader r(alg_id);
  auto oid = r.expect(der::OID);
  if (!oid) return std::nullopt;
  if (!r.empty()) {
    auto null = r.expect(der::NULL_TAG);
    if (!null || !null->empty() || !r.empty()) return std::nullopt;
  }
  return hash_of_oid(*oid);
}

// RSASSA-PSS-params with the hash, MGF1 over the same hash and a salt as long as the hash: the only
// form TLS and the web PKI use.
base::Result<SignatureAlgorithm, Error> pss_params(ByteView params) {
  // The four fields have explicit tags a0 to a3 and are read in ascending order, so one out of
  // place is left over and makes r non-empty. The flag collects errors from the four reads and is
  // checked once after them.
  Reader r(params);
  bool malformed = false;
  auto hash_field = r.optional(0xa0, malformed);
  auto mgf_field = r.optional(0xa1, malformed);
  auto salt_field = r.optional(0xa2, malformed);
  auto trailer = r.optional(0xa3, malformed);
  if (malformed || !r.empty()) return base::err(bad("malformed RSASSA-PSS parameters"));
  // An absent hash or mask field stands for its SHA-1 default (RFC 4055), which is unsupported
  // here rather than malformed.
  if (!hash_field || !mgf_field) return base::err(unsupported("RSASSA-PSS with SHA-1"));
  Reader hr(*hash_field);
  auto hash_alg = hr.expect(der::SEQUENCE);
  auto h = hash_alg ? pss_hash(*hash_alg) : std::nullopt;
  if (!h || !hr.empty()) return base::err(unsupported("RSASSA-PSS hash"));
  Reader mr(*mgf_field);
  auto mgf = mr.expect(der::SEQUENCE);
  if (!mgf || !mr.empty()) return base::err(bad("malformed MGF"));
  Reader mgr(*mgf);
  auto mgf_oid = mgr.expect(der::OID);
  auto mgf_hash = mgr.expect(der::SEQUENCE);
  // Comparing optionals also refuses an unknown mask hash: pss_hash gives nullopt then, which
  // differs from h, known to hold a value by this point.
  if (!mgf_oid || !oid_is(*mgf_oid, kMgf1) || !mgf_hash || !mgr.empty() || pss_hash(*mgf_hash) != h) {
    return base::err(unsupported("RSASSA-PSS mask generation"));
  }
  // 20 is the default when the field is absent. Since the salt must equal the hash length, and
  // SHA-256, SHA-384 and SHA-512 give 32, 48 and 64, leaving the field out leads to a refusal.
  int64_t salt = 20;
  if (salt_field) {
    Reader sr(*salt_field);
    auto v = sr.expect(der::INTEGER);
    auto s = v ? der::small_integer(*v) : std::nullopt;
    if (!s || !sr.empty()) return base::err(bad("malformed salt length"));
    salt = *s;
  }
  if (salt != static_cast<int64_t>(hash_length(*h))) return base::err(unsupported("RSASSA-PSS salt length"));
  if (trailer) {
    Reader tr(*trailer);
    auto v = tr.expect(der::INTEGER);
    if (!v || der::small_integer(*v) != 1 || !tr.empty()) return base::err(bad("bad trailer field"));
  }
  return SignatureAlgorithm{SigKind::RsaPss, *h};
}

// Maps an AlgorithmIdentifier's content to a kind and hash. A table OID with wrong parameters is
// malformed, and an unknown OID is unsupported. RSASSA-PSS stays out of the table because its hash
// comes from the parameters rather than the OID.
base::Result<SignatureAlgorithm, Error> signature_algorithm(ByteView alg_id) {
  Reader r(alg_id);
  auto oid = r.expect(der::OID);
  if (!oid) return base::err(bad("malformed signature algorithm"));
  const ByteView params = r.rest();
  const bool null_or_absent = params.empty() || (params.size() == 2 && params[0] == 0x05 && params[1] == 0);
  struct Entry {
    std::initializer_list<uint8_t> oid;
    SignatureAlgorithm alg;
    bool rsa;
  } table[] = {
      {SHA256_RSA, {SigKind::RsaPkcs1, HashAlg::Sha256}, true},
      {SHA384_RSA, {SigKind::RsaPkcs1, HashAlg::Sha384}, true},
      {SHA512_RSA, {SigKind::RsaPkcs1, HashAlg::Sha512}, true},
      {ECDSA_SHA256, {SigKind::Ecdsa, HashAlg::Sha256}, false},
      {ECDSA_SHA384, {SigKind::Ecdsa, HashAlg::Sha384}, false},
      {ECDSA_SHA512, {SigKind::Ecdsa, HashAlg::Sha512}, false},
      {ED25519, {SigKind::Ed25519, HashAlg::Sha512}, false},
  };
  for (const auto& e : table) {
    if (!oid_is(*oid, e.oid)) continue;
    // RSA PKCS#1 carries NULL parameters (or none); ECDSA and Ed25519 carry none.
    if (e.rsa ? !null_or_absent : !params.empty())
      return base::err(bad("bad signature algorithm parameters"));
    return e.alg;
  }
  if (oid_is(*oid, RSA_PSS)) {
    Reader pr(params);
    auto seq = pr.expect(der::SEQUENCE);
    if (!seq || !pr.empty()) return base::err(unsupported("RSASSA-PSS without parameters"));
    return pss_params(*seq);
  }
  return base::err(unsupported("signature algorithm"));
}

// Counts the significant bits of a big-endian number, skipping leading zero bytes so they cannot
// inflate the key size. For 01 00 01 the two lower bytes give 16 and the top byte 01 adds one,
// making 17; empty or all-zero input gives 0.
size_t bit_length(ByteView be) {
  size_t i = 0;
  while (i < be.size() && be[i] == 0) ++i;
  if (i == be.size()) return 0;
  size_t bits = (be.size() - i - 1) * 8;
  for (uint8_t b = be[i]; b; b >>= 1) ++bits;
  return bits;
}

// Takes the content of SubjectPublicKeyInfo, without its outer tag and length. The algorithm OID
// decides how the BIT STRING is checked: as an RSA key sequence, as an uncompressed curve point or
// as 32 raw bytes. The bits field is set for RSA alone, from the modulus.
base::Result<PublicKey, Error> public_key(ByteView spki) {
  Reader r(spki);
  auto alg = r.expect(der::SEQUENCE);
  auto bits = r.expect(der::BIT_STRING);
  if (!alg || !bits || !r.empty()) return base::err(bad("malformed subject public key"));
  auto key = der::bit_string_bytes(*bits);
  if (!key) return base::err(bad("malformed subject public key"));
  Reader ar(*alg);
  auto oid = ar.expect(der::OID);
  if (!oid) return base::err(bad("malformed key algorithm"));
  PublicKey pk;
  pk.data.assign(key->begin(), key->end());
  if (oid_is(*oid, RSA_ENCRYPTION)) {
    Reader kr(*key);
    auto seq = kr.expect(der::SEQUENCE);
    if (!seq || !kr.empty()) return base::err(bad("malformed RSA key"));
    Reader nr(*seq);
    auto n = nr.expect(der::INTEGER);
    auto e = nr.expect(der::INTEGER);
    auto nu = n ? der::unsigned_integer(*n) : std::nullopt;
    auto eu = e ? der::unsigned_integer(*e) : std::nullopt;
    if (!nu || !eu || !nr.empty()) return base::err(bad("malformed RSA key"));
    pk.type = KeyType::Rsa;
    pk.bits = bit_length(*nu);
    return pk;
  }
  if (oid_is(*oid, EC_PUBLIC_KEY)) {
    auto curve = ar.expect(der::OID);
    if (!curve || !ar.empty()) return base::err(unsupported("EC key without a named curve"));
    size_t n = 0;
    if (oid_is(*curve, P256)) {
      pk.type = KeyType::EcP256, n = 32;
    } else if (oid_is(*curve, P384)) {
      pk.type = KeyType::EcP384, n = 48;
    } else if (oid_is(*curve, P521)) {
      pk.type = KeyType::EcP521, n = 66;
    } else {
      return base::err(unsupported("elliptic curve"));
    }
    // An uncompressed point is 04, then x and y of n bytes each, so P-256 needs 65 bytes and
    // P-521, whose 521 bits round up to 66 bytes, needs 133.
    if (key->size() != 1 + 2 * n || (*key)[0] != 0x04) return base::err(unsupported("compressed EC point"));
    return pk;
  }
  if (oid_is(*oid, ED25519)) {
    if (!ar.empty() || key->size() != 32) return base::err(bad("malformed Ed25519 key"));
    pk.type = KeyType::Ed25519;
    return pk;
  }
  return base::err(unsupported("public key algorithm"));
}

// Accepts the two forms RFC 5280 allows, YYMMDDHHMMSSZ and YYYYMMDDHHMMSSZ. The exact length, the
// final Z and the digit check together exclude zone offsets, fractional seconds and missing
// seconds, which give nullopt.
std::optional<int64_t> parse_time(const der::Element& e) {
  const ByteView s = e.content;
  size_t year_digits;
  if (e.tag == der::UTC_TIME && s.size() == 13) {
    year_digits = 2;
  } else if (e.tag == der::GENERALIZED_TIME && s.size() == 15) {
    year_digits = 4;
  } else {
    return std::nullopt;
  }
  if (s.back() != 'Z') return std::nullopt;
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  auto num = [&](size_t at, size_t len) {
    int64_t v = 0;
    for (size_t i = 0; i < len; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
  };
  int64_t year = num(0, year_digits);
  // Two-digit years run from 1950 to 2049: 50 becomes 1950 and 49 becomes 2049.
  if (year_digits == 2) year += year >= 50 ? 1900 : 2000;
  const size_t o = year_digits;
  const int64_t mon = num(o, 2), day = num(o + 2, 2), hour = num(o + 4, 2), min = num(o + 6, 2),
                sec = num(o + 8, 2);
  // The day is checked against the month's length in that year, so 29 February passes in 2024 and
  // fails in 2023. The month is tested first because days_in_month is given it. A leap second of
  // 60 is refused.
  if (mon < 1 || mon > 12 || day < 1 || day > base::days_in_month(year, static_cast<unsigned>(mon)) ||
      hour > 23 || min > 59 || sec > 59) {
    return std::nullopt;
  }
  return base::days_from_civil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + min * 60 + sec;
}

// KeyUsage is a BIT STRING whose unused trailing bits must be zero.
std::optional<uint16_t> key_usage_bits(ByteView content) {
  // The first byte counts the unused bits, at most 7; at most two bytes of flags may follow, which
  // is what the 16-bit result can hold.
  if (content.empty() || content[0] > 7 || content.size() > 3) return std::nullopt;
  if (content.size() == 1) return content[0] == 0 ? std::optional<uint16_t>(0) : std::nullopt;
  const uint8_t unused = content[0];
  if (content.back() & ((1u << unused) - 1)) return std::nullopt;
  // ASN.1 bit 0 is the top bit of the first flag byte and lands in bit 0 of v. Content 05 a0 has
  // the unused mask 1f, which a0 passes, and its set bits 0 and 2 give v = 0x0005; 80 in a second
  // flag byte would give 0x0100.
  uint16_t v = 0;
  for (size_t i = 1; i < content.size(); ++i) {
    for (int b = 0; b < 8; ++b) {
      if (content[i] & (0x80 >> b)) v |= static_cast<uint16_t>(1u << ((i - 1) * 8 + static_cast<size_t>(b)));
    }
  }
  return v;
}

// Admits visible ASCII, which shuts out spaces, NUL and non-ASCII bytes; it does not check label
// structure, and an empty name passes.
bool valid_dns_chars(ByteView s) {
  for (uint8_t c : s)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// DNS names and DNS constraints both go through here, so the two are stored in the same case.
std::string lower(ByteView s) {
  return base::ascii::lowercase(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

// The content of an explicit [4] tag: exactly one Name, which must be a well-formed RDN sequence.
std::optional<Bytes> directory_name(ByteView content) {
  // Walks the sequence of sets of type and value pairs to check the shape, without judging the
  // value's type. An empty sequence passes as an empty name, but an empty set does not.
  Reader r(content);
  auto e = r.next();
  if (!e || e->tag != der::SEQUENCE || !r.empty()) return std::nullopt;
  Reader rdns(e->content);
  while (!rdns.empty()) {
    auto rdn = rdns.expect(der::SET);
    if (!rdn || rdn->empty()) return std::nullopt;
    Reader atvs(*rdn);
    while (!atvs.empty()) {
      auto atv = atvs.expect(der::SEQUENCE);
      if (!atv) return std::nullopt;
      Reader f(*atv);
      auto type = f.expect(der::OID);
      auto value = f.next();
      if (!type || !value || !f.empty()) return std::nullopt;
    }
  }
  // Includes the tag and length of the sequence, so the bytes have the same form as the issuer and
  // subject that parse() stores.
  return Bytes(e->whole.begin(), e->whole.end());
}

// Appends to c as it goes, so an error can leave some names behind; parse() then returns the error
// and drops c. The raw tag tells the name forms apart, and a form not kept by value is noted once
// by its tag.
std::optional<Error> parse_san(ByteView value, Certificate& c) {
  Reader r(value);
  auto seq = r.expect(der::SEQUENCE);
  if (!seq || !r.empty()) return bad("malformed subjectAltName");
  Reader names(*seq);
  while (!names.empty()) {
    auto e = names.next();
    if (!e) return bad("malformed subjectAltName");
    if (e->tag == 0x82) {  // dNSName [2] IA5String
      if (!valid_dns_chars(e->content)) return bad("malformed dNSName");
      c.dns_names.push_back(lower(e->content));
    } else if (e->tag == 0x87) {  // iPAddress [7]
      if (e->content.size() != 4 && e->content.size() != 16) return bad("malformed iPAddress");
      c.ip_addresses.emplace_back(e->content.begin(), e->content.end());
    } else if (e->tag == 0xa4) {  // directoryName [4] EXPLICIT Name
      auto dn = directory_name(e->content);
      if (!dn) return bad("malformed directoryName");
      c.directory_names.push_back(std::move(*dn));
    } else if (e->tag == 0x81) {  // rfc822Name [1] IA5String
      c.email_addresses.emplace_back(e->content.begin(), e->content.end());
    } else if (e->tag == 0x86) {  // uniformResourceIdentifier [6] IA5String
      c.uris.emplace_back(e->content.begin(), e->content.end());
    } else if (std::find(c.other_name_forms.begin(), c.other_name_forms.end(), e->tag) ==
               c.other_name_forms.end()) {
      c.other_name_forms.push_back(e->tag);
    }
  }
  c.has_san = true;
  return std::nullopt;
}

// Refers to the lists of a NameConstraints, so that one parser fills either the permitted or the
// excluded side. The references must not outlive that object; both sides share unsupported_forms.
struct Subtrees {
  std::vector<std::string>& dns;
  std::vector<IpRange>& ip;
  std::vector<Bytes>& dn;
  std::vector<std::string>& email;
  std::vector<std::string>& uri;
  std::vector<uint8_t>& unsupported;
};

std::optional<Error> parse_subtrees(ByteView content, const Subtrees& out) {
  auto& dns = out.dns;
  auto& ip = out.ip;
  auto& dn = out.dn;
  Reader r(content);
  while (!r.empty()) {
    auto subtree = r.expect(der::SEQUENCE);
    if (!subtree) return bad("malformed name constraints");
    Reader sr(*subtree);
    auto base = sr.next();
    // minimum and maximum must be absent (RFC 5280 4.2.1.10).
    if (!base || !sr.empty()) return unsupported("name constraint with minimum or maximum");
    if (base->tag == 0x82) {
      if (!valid_dns_chars(base->content) && !base->content.empty())
        return bad("malformed dNSName constraint");
      dns.push_back(lower(base->content));
    } else if (base->tag == 0x87) {
      const size_t n = base->content.size();
      if (n != 8 && n != 32) return bad("malformed iPAddress constraint");
      // The first half is the address and the second the mask: 4 bytes each for IPv4, 16 each for
      // IPv6. The content 0a 00 00 00 ff 00 00 00 splits into 0a 00 00 00 and ff 00 00 00.
      ip.push_back({Bytes(base->content.begin(), base->content.begin() + static_cast<ptrdiff_t>(n / 2)),
                    Bytes(base->content.begin() + static_cast<ptrdiff_t>(n / 2), base->content.end())});
    } else if (base->tag == 0xa4) {
      auto name = directory_name(base->content);
      if (!name) return bad("malformed directoryName constraint");
      dn.push_back(std::move(*name));
    } else if (base->tag == 0x81) {
      out.email.emplace_back(base->content.begin(), base->content.end());
    } else if (base->tag == 0x86) {
      out.uri.emplace_back(base->content.begin(), base->content.end());
    } else if (std::find(out.unsupported.begin(), out.unsupported.end(), base->tag) ==
               out.unsupported.end()) {
      out.unsupported.push_back(base->tag);
    }
  }
  return std::nullopt;
}

// Dispatches on the OID and fills the matching fields of c. A recognised extension is parsed the
// same way whether critical or not, and a malformed one is an error in both cases; the critical
// flag counts only for an OID that no branch knows. Returns nullopt on success.
std::optional<Error> parse_extension(ByteView oid, bool critical, ByteView value, Certificate& c) {
  if (oid_is(oid, BASIC_CONSTRAINTS)) {
    Reader r(value);
    auto seq = r.expect(der::SEQUENCE);
    if (!seq || !r.empty()) return bad("malformed basicConstraints");
    Reader br(*seq);
    bool malformed = false;
    if (auto ca = br.optional(der::BOOLEAN, malformed)) {
      // DER encodes the default FALSE by omission.
      if (ca->size() != 1 || (*ca)[0] != 0xff) return bad("malformed basicConstraints");
      c.is_ca = true;
    }
    if (auto len = br.optional(der::INTEGER, malformed)) {
      auto v = der::small_integer(*len);
      if (!v) return bad("malformed pathLenConstraint");
      c.path_len = *v;
    }
    if (malformed || !br.empty()) return bad("malformed basicConstraints");
    return std::nullopt;
  }
  if (oid_is(oid, KEY_USAGE)) {
    Reader r(value);
    auto bits = r.expect(der::BIT_STRING);
    auto v = bits ? key_usage_bits(*bits) : std::nullopt;
    if (!v || !r.empty()) return bad("malformed keyUsage");
    c.key_usage = *v;
    return std::nullopt;
  }
  if (oid_is(oid, EXT_KEY_USAGE)) {
    Reader r(value);
    auto seq = r.expect(der::SEQUENCE);
    if (!seq || !r.empty()) return bad("malformed extKeyUsage");
    Reader er(*seq);
    std::vector<Bytes> purposes;
    while (!er.empty()) {
      auto p = er.expect(der::OID);
      if (!p) return bad("malformed extKeyUsage");
      purposes.emplace_back(p->begin(), p->end());
    }
    if (purposes.empty()) return bad("empty extKeyUsage");
    c.extended_key_usage = std::move(purposes);
    return std::nullopt;
  }
  if (oid_is(oid, SUBJECT_ALT_NAME)) return parse_san(value, c);
  if (oid_is(oid, NAME_CONSTRAINTS)) {
    Reader r(value);
    auto seq = r.expect(der::SEQUENCE);
    if (!seq || !r.empty()) return bad("malformed nameConstraints");
    Reader nr(*seq);
    bool malformed = false;
    // Built locally and moved into c at the end, so a failure in either half leaves
    // c.name_constraints untouched.
    NameConstraints nc;
    if (auto p = nr.optional(0xa0, malformed)) {
      if (auto e = parse_subtrees(*p, {.dns = nc.permitted_dns,
                                       .ip = nc.permitted_ip,
                                       .dn = nc.permitted_dn,
                                       .email = nc.permitted_email,
                                       .uri = nc.permitted_uri,
                                       .unsupported = nc.unsupported_forms})) {
        return e;
      }
    }
    if (auto x = nr.optional(0xa1, malformed)) {
      if (auto e = parse_subtrees(*x, {.dns = nc.excluded_dns,
                                       .ip = nc.excluded_ip,
                                       .dn = nc.excluded_dn,
                                       .email = nc.excluded_email,
                                       .uri = nc.excluded_uri,
                                       .unsupported = nc.unsupported_forms})) {
        return e;
      }
    }
    if (malformed || !nr.empty()) return bad("malformed nameConstraints");
    c.name_constraints = std::move(nc);
    return std::nullopt;
  }
  if (oid_is(oid, SUBJECT_KEY_ID)) {
    Reader r(value);
    auto id = r.expect(der::OCTET_STRING);
    if (!id || !r.empty()) return bad("malformed subjectKeyIdentifier");
    c.subject_key_id.assign(id->begin(), id->end());
    return std::nullopt;
  }
  if (oid_is(oid, AUTHORITY_KEY_ID)) {
    Reader r(value);
    auto seq = r.expect(der::SEQUENCE);
    if (!seq || !r.empty()) return bad("malformed authorityKeyIdentifier");
    Reader ar(*seq);
    bool malformed = false;
    // Keeps the key identifier alone. The issuer and serial number that may follow are left
    // unread, so unlike the other branches this one does not require the sequence to be used up.
    if (auto id = ar.optional(0x80, malformed)) c.authority_key_id.assign(id->begin(), id->end());
    if (malformed) return bad("malformed authorityKeyIdentifier");
    return std::nullopt;
  }
  // A critical extension must be understood or the certificate refused (RFC 5280 section 4.2); a
  // non-critical one may be skipped.
  if (critical) return unsupported("unknown critical extension");
  return std::nullopt;
}

}  // namespace

namespace {

// Checks and copies the parts in their DER order, returning at the first error, so a Certificate
// comes back only when the whole input was accepted. The anchor flag relaxes one check, the
// support for the signature algorithm.
base::Result<Certificate, Error> parse(ByteView input, bool anchor) {
  Certificate c;
  // Copied first because the readers below give views into this buffer. It must not change until
  // parsing is done; what c keeps from those views is copied.
  c.der.assign(input.begin(), input.end());
  Reader top(c.der);
  auto cert = top.expect(der::SEQUENCE);
  if (!cert || !top.empty()) return base::err(bad("not a DER certificate"));
  Reader cr(*cert);
  auto tbs = cr.next();
  auto sig_alg = cr.expect(der::SEQUENCE);
  auto sig = cr.expect(der::BIT_STRING);
  if (!tbs || tbs->tag != der::SEQUENCE || !sig_alg || !sig || !cr.empty()) {
    return base::err(bad("malformed certificate"));
  }
  // Kept with its tag and length, since the signature covers the whole encoded element and not
  // just its content.
  c.tbs.assign(tbs->whole.begin(), tbs->whole.end());
  auto sig_bytes = der::bit_string_bytes(*sig);
  if (!sig_bytes) return base::err(bad("malformed signature"));
  c.signature.assign(sig_bytes->begin(), sig_bytes->end());
  auto alg = signature_algorithm(*sig_alg);
  // For an anchor with an unsupported algorithm, c.signature_algorithm keeps its default and says
  // nothing about the certificate. Malformed parameters are still refused.
  if (alg) {
    c.signature_algorithm = *alg;
  } else if (!anchor || alg.error().kind() != ErrorKind::UnsupportedCertificate) {
    // Many roots sign themselves with SHA-1; that signature is never checked, so it does not matter.
    return base::err(alg.error());
  }

  Reader t(tbs->content);
  bool malformed = false;
  auto version = t.optional(0xa0, malformed);
  // The encoded number is one less than the version: 0, the default when the field is absent, is
  // version 1, and 2 is version 3.
  int64_t v = 0;
  if (version) {
    Reader vr(*version);
    auto vi = vr.expect(der::INTEGER);
    auto vv = vi ? der::small_integer(*vi) : std::nullopt;
    if (!vv || !vr.empty() || *vv > 2) return base::err(bad("bad version"));
    v = *vv;
  }
  auto serial = t.expect(der::INTEGER);
  auto inner_alg = t.expect(der::SEQUENCE);
  auto issuer = t.next();
  auto validity = t.expect(der::SEQUENCE);
  auto subject = t.next();
  auto spki = t.next();
  if (malformed || !serial || serial->empty() || !inner_alg || !issuer || issuer->tag != der::SEQUENCE ||
      !validity || !subject || subject->tag != der::SEQUENCE || !spki || spki->tag != der::SEQUENCE) {
    return base::err(bad("malformed tbsCertificate"));
  }
  // The signed algorithm must be the outer one, byte for byte.
  if (!std::equal(inner_alg->begin(), inner_alg->end(), sig_alg->begin(), sig_alg->end())) {
    return base::err(bad("signature algorithm mismatch"));
  }
  c.serial.assign(serial->begin(), serial->end());
  c.issuer.assign(issuer->whole.begin(), issuer->whole.end());
  c.subject.assign(subject->whole.begin(), subject->whole.end());
  Reader vr(*validity);
  auto nb = vr.next(), na = vr.next();
  auto nbt = nb ? parse_time(*nb) : std::nullopt;
  auto nat = na ? parse_time(*na) : std::nullopt;
  if (!nbt || !nat || !vr.empty()) return base::err(bad("malformed validity"));
  c.not_before = *nbt;
  c.not_after = *nat;
  auto key = public_key(spki->content);
  if (!key) return base::err(key.error());
  c.key = std::move(*key);

  // Read to move past them; their values are dropped, but the reader must be beyond them before
  // the extensions can be found.
  t.optional(0x81, malformed);  // issuerUniqueID
  t.optional(0x82, malformed);  // subjectUniqueID
  auto exts = t.optional(0xa3, malformed);
  if (malformed || !t.empty()) return base::err(bad("malformed tbsCertificate"));
  if (exts) {
    // The number 2 means version 3, the one version that has extensions, so version 2 is refused
    // here as well as version 1.
    if (v != 2) return base::err(bad("extensions in a version 1 certificate"));
    Reader er(*exts);
    auto list = er.expect(der::SEQUENCE);
    if (!list || !er.empty() || list->empty()) return base::err(bad("malformed extensions"));
    Reader lr(*list);
    // Holds the OIDs already met. A repeat must fail before parse_extension runs, since it could
    // overwrite fields or append to lists filled by the first.
    std::vector<Bytes> seen;
    while (!lr.empty()) {
      auto ext = lr.expect(der::SEQUENCE);
      if (!ext) return base::err(bad("malformed extension"));
      Reader xr(*ext);
      auto oid = xr.expect(der::OID);
      bool crit_bad = false;
      auto crit = xr.optional(der::BOOLEAN, crit_bad);
      auto value = xr.expect(der::OCTET_STRING);
      if (!oid || crit_bad || !value || !xr.empty()) return base::err(bad("malformed extension"));
      // DER leaves out the default FALSE, so a flag that is present must be ff; that is why
      // crit.has_value() below is enough to mean critical.
      if (crit && (crit->size() != 1 || (*crit)[0] != 0xff)) return base::err(bad("malformed extension"));
      Bytes id(oid->begin(), oid->end());
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) return base::err(bad("duplicate extension"));
      seen.push_back(std::move(id));
      if (auto e = parse_extension(*oid, crit.has_value(), *value, c)) return base::err(std::move(*e));
    }
  }
  return c;
}

}  // namespace

base::Result<Certificate, Error> parse_certificate(ByteView der) { return parse(der, false); }
// Differs only in accepting an unsupported signature algorithm; encoding, dates, key and
// extensions are checked just as strictly.
base::Result<Certificate, Error> parse_trust_anchor(ByteView der) { return parse(der, true); }

}  // namespace tls::x509
