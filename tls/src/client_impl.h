/*
 * Defines the protocol constants, the cipher suite table and the per-connection state that the
 * client handshake code works on. One Impl object serves one connection: start() turns the
 * configuration into offer lists and sends the first hello, and the handlers declared here then
 * take the server's messages for whichever version it picks. The offer lists stay in the object so
 * that a server's choice can be compared with what was offered. Members and methods with 12 in
 * their names belong to TLS 1.2, those with 13 to TLS 1.3.
 */
#pragma once
// The client's state machine. Its parts live in the files named after them: client.cpp (records,
// alerts, message dispatch, checks both versions share), client_hello.cpp, handshake13.cpp and
// handshake12.cpp.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "base/fatal.h"
#include "key_schedule.h"
#include "record.h"
#include "tls/client.h"
#include "wire.h"

namespace tls {

// Handshake message types.
enum : uint8_t {
  // These are wire values, so they must not be renumbered. The fixed uint8_t type lets them pass
  // straight to handshake_message.
  HELLO_REQUEST = 0,
  CLIENT_HELLO = 1,
  SERVER_HELLO = 2,
  NEW_SESSION_TICKET = 4,
  ENCRYPTED_EXTENSIONS = 8,
  CERTIFICATE = 11,
  SERVER_KEY_EXCHANGE = 12,
  CERTIFICATE_REQUEST = 13,
  SERVER_HELLO_DONE = 14,
  CERTIFICATE_VERIFY = 15,
  CLIENT_KEY_EXCHANGE = 16,
  FINISHED = 20,
  KEY_UPDATE = 24,
  // Never sent as a message: TLS 1.3 uses this type for the synthetic entry that replaces the
  // first ClientHello in the transcript after a HelloRetryRequest.
  MESSAGE_HASH = 254,
};

// Extension types.
enum : uint16_t {
  // Wire values again, 16 bits wide like the keys of the extension maps passed to the handlers.
  EXT_SERVER_NAME = 0,
  EXT_SUPPORTED_GROUPS = 10,
  EXT_EC_POINT_FORMATS = 11,
  EXT_SIGNATURE_ALGORITHMS = 13,
  EXT_ALPN = 16,
  EXT_EXTENDED_MASTER_SECRET = 23,
  EXT_SUPPORTED_VERSIONS = 43,
  EXT_COOKIE = 44,
  EXT_KEY_SHARE = 51,
  EXT_RENEGOTIATION_INFO = 0xff01,
};

// Alert descriptions.
enum : uint8_t {
  // An unscoped enum, so a code converts implicitly to the uint8_t that fail and send_alert take.
  CLOSE_NOTIFY = 0,
  UNEXPECTED_MESSAGE = 10,
  BAD_RECORD_MAC = 20,
  RECORD_OVERFLOW = 22,
  HANDSHAKE_FAILURE = 40,
  BAD_CERTIFICATE = 42,
  UNSUPPORTED_CERTIFICATE = 43,
  CERTIFICATE_EXPIRED = 45,
  ILLEGAL_PARAMETER = 47,
  UNKNOWN_CA = 48,
  DECODE_ERROR = 50,
  DECRYPT_ERROR = 51,
  PROTOCOL_VERSION = 70,
  INTERNAL_ERROR = 80,
  USER_CANCELED = 90,
  NO_RENEGOTIATION = 100,
  MISSING_EXTENSION = 109,
  UNSUPPORTED_EXTENSION = 110,
  NO_APPLICATION_PROTOCOL = 120,
};

// What a suite fixes for the connection: protocol generation, record cipher and handshake hash.
struct SuiteInfo {
  bool tls13;
  AeadAlg aead;
  HashAlg hash;
  bool ecdsa;  // TLS 1.2: the server key must be ECDSA (or Ed25519); otherwise RSA
};

// The switch has no default, so a compiler can warn when a new enumerator lacks a case; a value
// outside the list ends in the fatal call. TLS 1.3 suites do not name an authentication method, so
// their ecdsa is false and carries no meaning. For example, ECDHE_ECDSA_AES_128_GCM_SHA256 gives
// TLS 1.2, AES-128-GCM, SHA-256 and true.
inline SuiteInfo suite_info(CipherSuite s) {
  switch (s) {
    case CipherSuite::TLS13_AES_256_GCM_SHA384:
      return {true, AeadAlg::Aes256Gcm, HashAlg::Sha384, false};
    case CipherSuite::TLS13_AES_128_GCM_SHA256:
      return {true, AeadAlg::Aes128Gcm, HashAlg::Sha256, false};
    case CipherSuite::ECDHE_ECDSA_AES_256_GCM_SHA384:
      return {false, AeadAlg::Aes256Gcm, HashAlg::Sha384, true};
    case CipherSuite::ECDHE_ECDSA_AES_128_GCM_SHA256:
      return {false, AeadAlg::Aes128Gcm, HashAlg::Sha256, true};
    case CipherSuite::ECDHE_RSA_AES_256_GCM_SHA384:
      return {false, AeadAlg::Aes256Gcm, HashAlg::Sha384, false};
    case CipherSuite::ECDHE_RSA_AES_128_GCM_SHA256:
      return {false, AeadAlg::Aes128Gcm, HashAlg::Sha256, false};
    case CipherSuite::ECDHE_RSA_CHACHA20_POLY1305_SHA256:
      return {false, AeadAlg::ChaCha20Poly1305, HashAlg::Sha256, false};
  }
  base::fatal("unknown cipher suite");
}

// Ties a signature_algorithms code to its algorithm and key type. Despite its name, curve also
// holds Rsa or Ed25519 for schemes without an ECDSA curve.
struct SchemeInfo {
  uint16_t code;
  SignatureAlgorithm alg;
  std::optional<KeyType> curve;  // TLS 1.3 binds ECDSA schemes to one curve
};

// Compares without stopping at the first difference, so for equal lengths the loop count does not
// reveal where the inputs differ. Different lengths return early, so the length itself is not
// hidden. Two empty views are equal.
inline bool ct_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t acc = 0;
  // A differing bit stays set in acc: 0x12 against 0x13 leaves 0x01, and no later byte can clear
  // it.
  for (size_t i = 0; i < a.size(); ++i) acc |= static_cast<uint8_t>(a[i] ^ b[i]);
  return acc == 0;
}

// Puts the one-byte type and three-byte length in front of the body and returns an owned copy. A
// FINISHED message with a 32-byte body becomes 36 bytes, starting 14 00 00 20 in hex.
inline Bytes handshake_message(uint8_t type, ByteView body) {
  wire::Writer w;
  w.u8(type);
  w.vec(3, [&] { w.bytes(body); });
  return w.take();
}

struct Client::Impl {
  // Both versions share WaitServerHello, because the server's reply decides which branch follows.
  // In TLS 1.3 a certificate request is optional, hence the state that accepts either that or the
  // certificate.
  enum class State {
    WaitServerHello,
    WaitEncryptedExtensions,
    WaitCertificateOrRequest,
    WaitCertificate,
    WaitCertificateVerify,
    WaitFinished,
    Wait12Certificate,
    Wait12KeyExchange,
    Wait12HelloDone,
    Wait12ChangeCipherSpec,
    Wait12Finished,
    Connected,
  };
  ClientConfig cfg;
  x509::ServerName name;
  State state = State::WaitServerHello;
  std::optional<Error> failed;
  bool peer_closed = false, write_closed = false;
  uint16_t plain_version = 0x0301;  // the first ClientHello's record version, for old middleboxes
  Bytes out, plaintext;
  RecordReader reader;
  std::unique_ptr<RecordCipher> read_cipher, write_cipher;
  Bytes hs_buf;
  // Filled by start(), in order of preference; client_hello() writes them in that same order.
  std::vector<NamedGroup> groups;
  // Not owned: these point into the static scheme table.
  std::vector<const SchemeInfo*> schemes;
  std::vector<CipherSuite> suites;
  Bytes client_random, session_id, server_random;
  // Kept after the hello is sent, because the private half of the chosen share is still needed to
  // compute the shared secret.
  std::vector<std::unique_ptr<KeyShare>> shares;
  Bytes cookie;
  bool retried = false, sent_ccs = false, cert_requested = false;
  std::optional<CipherSuite> suite, hrr_suite;
  std::optional<Version> version;
  std::optional<NamedGroup> group;
  std::optional<std::string> alpn;
  // The hash depends on the suite the server selects, SHA-256 or SHA-384, so earlier messages have
  // to be held as raw bytes.
  Bytes pending_transcript;  // messages before the hash is known
  std::unique_ptr<Hash> transcript;
  std::unique_ptr<KeySchedule> ks;
  Bytes c_hs, s_hs, c_ap, s_ap, master12;
  std::optional<x509::Certificate> leaf;

  // ---- helpers -----------------------------------------------------------------------------------
  Error fail(ErrorKind k, uint8_t alert, std::string detail = {});
  Error fail(const Error& e, uint8_t alert);
  void send_record(ContentType type, ByteView body);
  void send_alert(uint8_t desc);
  void send_ccs();
  void add_transcript(ByteView msg);
  void start_transcript(HashAlg h);
  // Uses the configured clock if one is set, otherwise the system time in seconds since the Unix
  // epoch.
  int64_t now() const { return cfg.now ? cfg.now() : static_cast<int64_t>(time(nullptr)); }
  // Searches the list that start() fills, so it is false for every suite before that.
  bool offered(CipherSuite s) const { return std::find(suites.begin(), suites.end(), s) != suites.end(); }
  const SchemeInfo* offered_scheme(uint16_t code) const;

  // ---- ClientHello -------------------------------------------------------------------------------
  Bytes client_hello();
  // Returns nullopt on success.
  std::optional<Error> start();

  // ---- record input ------------------------------------------------------------------------------
  base::Result<void, Error> feed(ByteView data);
  void handle_record(const Record& rec);
  void handle_ccs(const Record& rec);
  void handle_alert(ByteView body);
  void drain_handshake();

  // Messages after which the keys change must end their record (RFC 8446 section 5.1).
  bool key_change_ok(bool last);
  void handle_message(uint8_t type, ByteView body, ByteView raw, bool last);

  // ---- ServerHello and HelloRetryRequest ---------------------------------------------------------
  void on_server_hello(ByteView body, ByteView raw, bool last);

  void on_hello_retry(ByteView ks_data, const std::map<uint16_t, ByteView>& exts, ByteView raw,
                      const SuiteInfo& si, bool last);

  // ---- TLS 1.3 server flight ---------------------------------------------------------------------
  void on_encrypted_extensions(ByteView body, ByteView raw);
  bool take_alpn(ByteView d);
  void on_certificate_request13(ByteView body, ByteView raw);
  Bytes request_context;
  bool verify_chain(const std::vector<Bytes>& chain);
  void on_certificate13(ByteView body, ByteView raw);

  // Checks a handshake signature of the server's leaf key.
  bool check_signature(uint16_t code, ByteView message, ByteView sig, bool tls13);
  void on_certificate_verify13(ByteView body, ByteView raw);
  void on_finished13(ByteView body, ByteView raw);
  void on_post_handshake(uint8_t type, ByteView body, bool last);
  void send_key_update(bool request);

  // ---- TLS 1.2 -----------------------------------------------------------------------------------
  void on_server_hello12(ByteView random, uint16_t cs, uint8_t compression,
                         const std::map<uint16_t, ByteView>& exts, ByteView raw);
  void on_certificate12(ByteView body, ByteView raw);
  // Zero until a group is set, unlike the optional group above, which can tell unset from set.
  NamedGroup group12{};
  Bytes server_public12;
  void on_server_key_exchange12(ByteView body, ByteView raw);
  void install_12_read(const SuiteInfo& si);
  Bytes server_key12, server_iv12;
  void on_server_hello_done12(ByteView body, ByteView raw);
  void on_finished12(ByteView body, ByteView raw);
};

}  // namespace tls
