// HKDF and digests through the typed interface: the TLS 1.3 key schedule of RFC 8448's simple 1-RTT
// handshake (secrets, traffic keys, the X25519 input and the first protected records) and Wycheproof's
// HKDF vectors.
#include "test_util.h"
// test_util.h first: it brings the flat headers in before the typed ones.
#include <map>
#include <sstream>

#include "klt_lc_typed/aead.h"
#include "klt_lc_typed/agreement.h"
#include "klt_lc_typed/digest.h"
#include "klt_lc_typed/hkdf.h"

namespace klt_lc_typed {
namespace {

using typed_test::Bytes;
using typed_test::from_hex;
using typed_test::hex_field;

// One step of a trace: its heading ("{server}  derive secret ...") and its labelled values.
struct Step {
  // The parser drops the braces around the actor, so lookups use "server derive ..." and not
  // "{server}  derive ...".
  std::string heading;
  // Keyed by the label in the trace, such as "PRK" or "key info". A label with an empty value is
  // present in the trace, which differs from a label that is missing.
  std::map<std::string, Bytes> values;
};

// A wrapped line of a hex dump: only two-digit lower-case hex tokens.
bool is_hex_line(const std::string& line) {
  std::istringstream in(line);
  std::string token;
  int n = 0;
  while (in >> token) {
    // "ab 0c" passes, while "AB" and "abc" do not. The strictness keeps ordinary text between the
    // dumps from being taken for data.
    if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
        !std::isxdigit(static_cast<unsigned char>(token[1])) ||
        std::isupper(static_cast<unsigned char>(token[0])) ||
        std::isupper(static_cast<unsigned char>(token[1]))) {
      return false;
    }
    ++n;
  }
  // A blank line has no tokens and does not count as hex.
  return n > 0;
}

// The steps of section 3 (the simple 1-RTT handshake) of the example traces.
std::vector<Step> simple_handshake_steps() {
  std::ifstream f(typed_test::shared_path("tls13-traces/example-handshake-traces.txt"));
  if (!f) {
    // With CI set, a missing file is a test failure. Elsewhere the empty result leads the fixture
    // to skip.
    if (std::getenv("CI")) ADD_FAILURE() << "TLS 1.3 example traces missing";
    return {};
  }
  std::vector<Step> steps;
  // Points at the value that wrapped hex lines still belong to, or is null when there is none. It
  // points into an element of steps, so it is cleared whenever a new step is pushed.
  Bytes* open = nullptr;
  bool in_section = false;
  std::string line;
  while (std::getline(f, line)) {
    // rfind with position 0 compares only at the start of the line, so an indented mention of the
    // section title does not switch parsing on or off.
    if (line.rfind("3.  Simple 1-RTT Handshake", 0) == 0) in_section = true;
    if (line.rfind("4.  Resumed 0-RTT Handshake", 0) == 0) break;
    if (!in_section) continue;
    size_t close = line.find("}  ");
    size_t octets = line.find(" octets):  ");
    if (line.rfind("   {", 0) == 0 && close != std::string::npos) {
      // In "   {server}  derive secret" the name starts at 4 and close is 10, so the pieces are
      // "server" and the text from 13, joined as "server derive secret".
      steps.push_back({line.substr(4, close - 4) + " " + line.substr(close + 3), {}});
      open = nullptr;
    } else if (!steps.empty() && line.rfind("      ", 0) == 0 &&
               std::isalpha(static_cast<unsigned char>(line[6])) && octets != std::string::npos) {
      // For "      PRK (32 octets):  6f" the last " (" before octets is at 9, which leaves the
      // label "PRK". Searching backwards keeps any earlier parenthesis inside the label.
      std::string label = line.substr(6, line.rfind(" (", octets) - 6);
      // 11 is the length of " octets):  ", so text starts at the first hex digit.
      std::string text = line.substr(octets + 11);
      Bytes& v = steps.back().values[label];
      v = text.find("(empty)") != std::string::npos ? Bytes{} : from_hex(text);
      open = &v;
    } else if (!steps.empty() && line.rfind("      salt:  0 (all zero octets)", 0) == 0) {
      // This salt line has no octet count, so the branch above does not match it. Storing it as
      // empty gives the same extract, because HMAC pads a short key with zeros.
      steps.back().values["salt"] = {};
      open = nullptr;
    } else if (open != nullptr && is_hex_line(line)) {
      // Continuation lines are appended to the open value. A line that fits no branch leaves open
      // as it is, so a dump interrupted by blank or page-break lines carries on afterwards.
      Bytes more = from_hex(line);
      open->insert(open->end(), more.begin(), more.end());
    }
  }
  return steps;
}

// Returns the first match in trace order, or null. The pointer refers into steps, so it is valid
// only while that vector is left unchanged.
const Step* find_step(const std::vector<Step>& steps, const std::string& heading_start) {
  for (const auto& s : steps) {
    if (s.heading.rfind(heading_start, 0) == 0) return &s;
  }
  return nullptr;
}

Bytes fill(const hkdf::Prk& prk, std::span<const uint8_t> info, size_t len) {
  std::span<const uint8_t> pieces[] = {info};
  Bytes out(len);
  // len is both the requested length and the size of out, because fill refuses a buffer of any
  // other size.
  EXPECT_TRUE(prk.expand(pieces, len).fill(out));
  return out;
}

class Rfc8448 : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so the tests can rely on steps_ being
  // non-empty.
  void SetUp() override {
    steps_ = simple_handshake_steps();
    if (steps_.empty()) GTEST_SKIP() << "TLS 1.3 example traces not present";
  }
  std::vector<Step> steps_;
};

TEST_F(Rfc8448, EveryExpandedSecretAndTrafficKey) {
  int secrets = 0, keys = 0;
  for (const auto& s : steps_) {
    SCOPED_TRACE(s.heading);
    // A copy, because operator[] on a map is not available through the const reference.
    auto v = s.values;
    if (!v.count("PRK")) continue;
    hkdf::Prk prk = hkdf::Prk::new_less_safe(SHA256, v["PRK"]);
    // Steps come in two shapes: a single info and expanded pair for a secret, or separate key and
    // iv pairs for traffic keys.
    if (v.count("info") && v.count("expanded")) {
      EXPECT_EQ(fill(prk, v["info"], v["expanded"].size()), v["expanded"]);
      ++secrets;
    }
    if (v.count("key info")) {
      EXPECT_EQ(fill(prk, v["key info"], v["key expanded"].size()), v["key expanded"]);
      EXPECT_EQ(fill(prk, v["iv info"], v["iv expanded"].size()), v["iv expanded"]);
      ++keys;
    }
  }
  // The lower bounds catch a parser that finds too few steps, which would otherwise pass with
  // little or nothing compared.
  EXPECT_GE(secrets, 10);
  EXPECT_GE(keys, 4);
}

TEST_F(Rfc8448, DeferredExtractFeedsTheNextDerivation) {
  int checked = 0;
  for (const auto& s : steps_) {
    if (s.heading.find("extract secret") == std::string::npos || !s.values.count("IKM")) continue;
    SCOPED_TRACE(s.heading);
    const Bytes& secret = s.values.at("secret");
    // The first derivation made from this secret.
    const Step* next = nullptr;
    // The link between steps is found by value: the first derivation whose PRK equals this secret
    // and which lists an info.
    for (const auto& d : steps_) {
      if (d.values.count("PRK") && d.values.at("PRK") == secret && d.values.count("info")) {
        next = &d;
        break;
      }
    }
    ASSERT_NE(next, nullptr);
    auto prk = hkdf::Prk::deferred_extract(SHA256, s.values.at("salt"), s.values.at("IKM"));
    ASSERT_TRUE(prk);
    const Bytes& expanded = next->values.at("expanded");
    // The extracted key is checked through its use: the expansion matches the trace only if the
    // extract gave the right secret.
    EXPECT_EQ(fill(*prk, next->values.at("info"), expanded.size()), expanded);
    ++checked;
  }
  EXPECT_EQ(checked, 3);  // early, handshake and master
}

TEST_F(Rfc8448, X25519SharedSecretIsTheHandshakeInput) {
  const Step* client = find_step(steps_, "client create an ephemeral x25519 key pair");
  const Step* server = find_step(steps_, "server create an ephemeral x25519 key pair");
  const Step* extract = find_step(steps_, "server extract secret \"handshake\"");
  ASSERT_TRUE(client && server && extract);
  PKeyPtr key = typed_test::parse_pkcs8(typed_test::pkcs8_25519(0x6e, client->values.at("private key")));
  ASSERT_NE(key, nullptr);
  agreement::PrivateKey ours(agreement::AlgorithmId::X25519, std::move(key));
  // The public key derived from the traced private key must match the trace, which shows the
  // import was right before the agreement relies on it.
  EXPECT_EQ(typed_test::to_vec(ours.compute_public_key().value().as_bytes()),
            client->values.at("public key"));
  auto peer = agreement::ParsedPublicKey::parse(agreement::X25519, server->values.at("public key"));
  ASSERT_TRUE(peer);
  auto shared = ours.agree(*peer);
  ASSERT_TRUE(shared);
  EXPECT_EQ(typed_test::to_vec(shared->as_bytes()), extract->values.at("IKM"));
}

// The protected handshake records: the server's flight opened with the server's handshake write
// key, the client's Finished sealed with the client's (the server's read key).
TEST_F(Rfc8448, HandshakeRecordsOpenAndSeal) {
  const Step* server_keys = find_step(steps_, "server derive write traffic keys for handshake data");
  const Step* client_keys = find_step(steps_, "server derive read traffic keys for handshake data");
  ASSERT_TRUE(server_keys && client_keys);
  const Step* server_record = nullptr;
  const Step* client_record = nullptr;
  for (const auto& s : steps_) {
    auto it = s.values.find("complete record");
    // The hello messages are also listed as records but go out unprotected. 0x17 is the outer type
    // that protected TLS 1.3 records carry.
    if (it == s.values.end() || it->second.empty() || it->second[0] != 0x17) continue;
    // Only the first match is kept. Later records under the same key would have a higher sequence
    // number, and the plain IV would no longer be their nonce.
    if (s.heading.rfind("server send handshake record", 0) == 0 && !server_record) server_record = &s;
    if (s.heading.rfind("client send handshake record", 0) == 0 && !client_record) client_record = &s;
  }
  ASSERT_TRUE(server_record && client_record);

  // Sequence number 0: the nonce is the IV itself.
  auto opening =
      TlsRecordOpeningKey::create(AES_128_GCM, TlsProtocolId::TLS13, server_keys->values.at("key expanded"));
  ASSERT_TRUE(opening);
  Bytes record = server_record->values.at("complete record");
  // The 5-byte record header is the additional data, and only the bytes after it are opened.
  Bytes header(record.begin(), record.begin() + 5);
  auto opened =
      opening->open_within(Nonce::try_assume_unique_for_key(server_keys->values.at("iv expanded")).value(),
                           header, std::span<uint8_t>(record).subspan(5));
  ASSERT_TRUE(opened);
  Bytes inner = server_record->values.at("payload");
  inner.push_back(0x16);  // the inner content type: handshake
  EXPECT_EQ(typed_test::to_vec(*opened), inner);

  auto sealing =
      TlsRecordSealingKey::create(AES_128_GCM, TlsProtocolId::TLS13, client_keys->values.at("key expanded"));
  ASSERT_TRUE(sealing);
  const Bytes& expected = client_record->values.at("complete record");
  // buffer is laid out as header, payload and content type. The prefix length of 5 passed below
  // keeps the header in clear, so the sealed buffer can be compared with the whole record.
  Bytes buffer(expected.begin(), expected.begin() + 5);
  Bytes payload = client_record->values.at("payload");
  buffer.insert(buffer.end(), payload.begin(), payload.end());
  buffer.push_back(0x16);
  // The additional data needs storage of its own: sealing grows buffer, and a span into it could
  // be left dangling by a reallocation.
  Bytes aad(expected.begin(), expected.begin() + 5);
  ASSERT_TRUE(sealing->seal_in_place_append_tag(
      Nonce::try_assume_unique_for_key(client_keys->values.at("iv expanded")).value(), aad, buffer, 5));
  EXPECT_EQ(buffer, expected);
}

TEST(TypedHkdf, WycheproofThroughDeferredExtract) {
  struct Case {
    const char* file;
    const DigestAlgorithm* digest;
  } cases[] = {
      {"hkdf_sha256_test.json", &SHA256},
      {"hkdf_sha384_test.json", &SHA384},
      {"hkdf_sha512_test.json", &SHA512},
  };
  for (const auto& c : cases) {
    auto j = typed_test::wycheproof(c.file);
    if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
    int n = 0;
    for (const auto& g : j["testGroups"]) {
      for (const auto& t : g["tests"]) {
        SCOPED_TRACE(std::string(c.file) + " tcId " + std::to_string(t["tcId"].get<int>()));
        Bytes salt = hex_field(t, "salt");
        auto prk = hkdf::Prk::deferred_extract(*c.digest, salt, hex_field(t, "ikm"));
        if (salt.size() > hkdf::MAX_SALT_LEN) {
          // The key schedule's salts are digest outputs; longer ones are refused up front.
          EXPECT_FALSE(prk);
          // Refused salts do not reach ++n, so the final count covers only vectors that were
          // expanded.
          continue;
        }
        ASSERT_TRUE(prk);
        Bytes info = hex_field(t, "info");
        std::span<const uint8_t> pieces[] = {info};
        const auto& sz = t["size"];
        // The size field can be a JSON string or a number, and both forms are read.
        size_t size = sz.is_string() ? std::stoul(sz.get<std::string>()) : sz.get<size_t>();
        Bytes out(size);
        bool filled = prk->expand(pieces, size).fill(out).has_value();
        // Filling has to fail for exactly the vectors not marked valid, so a wrongly accepted
        // length is caught as well as a wrongly refused one.
        EXPECT_EQ(filled, typed_test::is_valid(t));
        if (filled) {
          EXPECT_EQ(out, hex_field(t, "okm"));
        }
        ++n;
      }
    }
    EXPECT_GT(n, 0);
  }
}

TEST(TypedHkdf, OutputLengthAndInfoPieces) {
  Bytes prk_bytes(32, 0x0b);
  hkdf::Prk prk = hkdf::Prk::new_less_safe(SHA256, prk_bytes);
  // Together these form a TLS 1.3 label: 0x0010 is the output length 16, 0x09 is the length of
  // "tls13 key", and the last zero is an empty context.
  Bytes label = {0x00, 0x10, 0x09}, rest = {'t', 'l', 's', '1', '3', ' ', 'k', 'e', 'y', 0x00};
  Bytes whole = label;
  whole.insert(whole.end(), rest.begin(), rest.end());
  // The same info is passed once in two pieces and once whole. The pieces are hashed in sequence,
  // so where they are split must not affect the output.
  std::span<const uint8_t> two[] = {label, rest};
  std::span<const uint8_t> one[] = {whole};
  Bytes a(16), b(16);
  ASSERT_TRUE(prk.expand(two, 16).fill(a));
  ASSERT_TRUE(prk.expand(one, 16).fill(b));
  EXPECT_EQ(a, b);
  // The output must be exactly the requested length.
  Bytes longer(17), shorter(15);
  EXPECT_FALSE(prk.expand(one, 16).fill(longer));
  EXPECT_FALSE(prk.expand(one, 16).fill(shorter));
  // HKDF-Expand's own limit: 255 blocks of the digest.
  Bytes most(255 * 32), too_many(255 * 32 + 1);
  // For SHA-256 the limit is 255 * 32 = 8160 bytes, since HKDF numbers its blocks with a single
  // byte; 8161 is refused.
  EXPECT_TRUE(prk.expand(one, most.size()).fill(most));
  EXPECT_FALSE(prk.expand(one, too_many.size()).fill(too_many));
}

TEST(TypedDigests, OneShotKnownAnswers) {
  auto abc = typed_test::bytes_of("abc");
  struct Case {
    const DigestAlgorithm* alg;
    const char* hex;
  } cases[] = {
      {&SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {&SHA384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {&SHA512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4"
       "423643ce8"
       "0e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    Digest d = digest(*c.alg, abc);
    EXPECT_EQ(&d.algorithm(), c.alg);
    EXPECT_EQ(typed_test::to_vec(d.as_bytes()), from_hex(c.hex));
    // One guard byte is added after the digest: for SHA-256 out has 33 bytes and index 32 must
    // keep its 0xEE.
    Bytes out(c.alg->output_len + 1, 0xEE);
    // Only a raw pointer is passed, with no size, so the caller has to provide at least output_len
    // writable bytes.
    c.alg->one_shot_hash(abc, out.data());
    EXPECT_EQ(out.back(), 0xEE);  // nothing past the output length
  }
}

}  // namespace
}  // namespace klt_lc_typed
