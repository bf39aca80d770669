#include "tls/client.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "base/fatal.h"
#include "key_schedule.h"
#include "record.h"
#include "wire.h"

namespace tls {

const std::vector<CipherSuite>& default_cipher_suites() {
  static const std::vector<CipherSuite> suites = {
      CipherSuite::TLS13_AES_256_GCM_SHA384,           CipherSuite::TLS13_AES_128_GCM_SHA256,
      CipherSuite::ECDHE_ECDSA_AES_256_GCM_SHA384,     CipherSuite::ECDHE_ECDSA_AES_128_GCM_SHA256,
      CipherSuite::ECDHE_RSA_AES_256_GCM_SHA384,       CipherSuite::ECDHE_RSA_AES_128_GCM_SHA256,
      CipherSuite::ECDHE_RSA_CHACHA20_POLY1305_SHA256,
  };
  return suites;
}

namespace {

std::shared_ptr<const x509::RootStore> system_roots() {
  // The store is a process-wide static; the handle does not own it.
  return std::shared_ptr<const x509::RootStore>(std::shared_ptr<void>(), &x509::RootStore::system());
}

}  // namespace

ClientConfig ClientConfig::newer() {
  ClientConfig c;
  c.provider = lc_provider();
  c.roots = system_roots();
  return c;
}

ClientConfig& ClientConfig::for_role(PeerRole role) {
  switch (role) {
    case PeerRole::Direct:
      alpn = {"h2", "http/1.1"};
      refuse_ip_literal = false;
      break;
    case PeerRole::HttpsProxy:
      // Offering "h2" here would let the proxy pick HTTP/2 for a link that then carries an
      // HTTP/1.1 CONNECT.
      alpn = {"http/1.1"};
      refuse_ip_literal = false;
      break;
    case PeerRole::TunnelTarget:
      alpn.clear();
      refuse_ip_literal = true;
      break;
  }
  return *this;
}

ClientConfig ClientConfig::legacy() {
  ClientConfig c;
  c.provider = nettle_provider();
  c.roots = system_roots();
  c.groups = {NamedGroup::X25519, NamedGroup::Secp256r1, NamedGroup::Secp384r1};
  c.initial_shares = {NamedGroup::X25519};
  return c;
}

namespace {

// Handshake message types.
enum : uint8_t {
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
  MESSAGE_HASH = 254,
};

// Extension types.
enum : uint16_t {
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

constexpr size_t kMaxHandshakeMessage = 1 << 18;

const uint8_t kHrrRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

struct SuiteInfo {
  bool tls13;
  AeadAlg aead;
  HashAlg hash;
  bool ecdsa;  // TLS 1.2: the server key must be ECDSA (or Ed25519); otherwise RSA
};

SuiteInfo suite_info(CipherSuite s) {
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

struct SchemeInfo {
  uint16_t code;
  SignatureAlgorithm alg;
  std::optional<KeyType> curve;  // TLS 1.3 binds ECDSA schemes to one curve
};

// signature_algorithms, in the order offered.
const SchemeInfo kSchemes[] = {
    {0x0403, {SigKind::Ecdsa, HashAlg::Sha256}, KeyType::EcP256},
    {0x0503, {SigKind::Ecdsa, HashAlg::Sha384}, KeyType::EcP384},
    {0x0603, {SigKind::Ecdsa, HashAlg::Sha512}, KeyType::EcP521},
    {0x0807, {SigKind::Ed25519, HashAlg::Sha512}, KeyType::Ed25519},
    {0x0804, {SigKind::RsaPss, HashAlg::Sha256}, KeyType::Rsa},
    {0x0805, {SigKind::RsaPss, HashAlg::Sha384}, KeyType::Rsa},
    {0x0806, {SigKind::RsaPss, HashAlg::Sha512}, KeyType::Rsa},
    {0x0401, {SigKind::RsaPkcs1, HashAlg::Sha256}, KeyType::Rsa},
    {0x0501, {SigKind::RsaPkcs1, HashAlg::Sha384}, KeyType::Rsa},
    {0x0601, {SigKind::RsaPkcs1, HashAlg::Sha512}, KeyType::Rsa},
};

KeyType representative_key(const SchemeInfo& s) { return *s.curve; }

bool ct_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t acc = 0;
  for (size_t i = 0; i < a.size(); ++i) acc |= static_cast<uint8_t>(a[i] ^ b[i]);
  return acc == 0;
}

Bytes handshake_message(uint8_t type, ByteView body) {
  wire::Writer w;
  w.u8(type);
  w.vec(3, [&] { w.bytes(body); });
  return w.take();
}

// TLS 1.2 PRF (RFC 5246 section 5).
Bytes prf12(const Provider& p, HashAlg h, ByteView secret, std::string_view label, ByteView seed,
            size_t len) {
  Bytes ls(label.begin(), label.end());
  ls.insert(ls.end(), seed.begin(), seed.end());
  Bytes out, a = ls;
  while (out.size() < len) {
    a = p.hmac(h, secret, a);
    Bytes in = a;
    in.insert(in.end(), ls.begin(), ls.end());
    const Bytes block = p.hmac(h, secret, in);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(len);
  return out;
}

ErrorKind cert_error_alert(const Error& e, uint8_t& alert) {
  switch (e.kind()) {
    case ErrorKind::CertificateExpired:
      alert = CERTIFICATE_EXPIRED;
      break;
    case ErrorKind::UnknownIssuer:
      alert = UNKNOWN_CA;
      break;
    case ErrorKind::UnsupportedCertificate:
    case ErrorKind::InvalidUsage:
      alert = UNSUPPORTED_CERTIFICATE;
      break;
    default:
      alert = BAD_CERTIFICATE;
  }
  return e.kind();
}

}  // namespace

struct Client::Impl {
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

  std::vector<NamedGroup> groups;
  std::vector<const SchemeInfo*> schemes;
  std::vector<CipherSuite> suites;
  Bytes client_random, session_id, server_random;
  std::vector<std::unique_ptr<KeyShare>> shares;
  Bytes cookie;
  bool retried = false, sent_ccs = false, cert_requested = false;
  std::optional<CipherSuite> suite, hrr_suite;
  std::optional<Version> version;
  std::optional<NamedGroup> group;
  std::optional<std::string> alpn;

  Bytes pending_transcript;  // messages before the hash is known
  std::unique_ptr<Hash> transcript;
  std::unique_ptr<KeySchedule> ks;
  Bytes c_hs, s_hs, c_ap, s_ap, master12;
  std::optional<x509::Certificate> leaf;

  // ---- helpers -----------------------------------------------------------------------------------
  Error fail(ErrorKind k, uint8_t alert, std::string detail = {}) {
    if (failed) return *failed;
    failed = Error(k, std::move(detail), alert);
    send_alert(alert);
    return *failed;
  }
  Error fail(const Error& e, uint8_t alert) {
    if (failed) return *failed;
    failed = Error(e.kind(), e.detail(), alert);
    send_alert(alert);
    return *failed;
  }

  void send_record(ContentType type, ByteView body) {
    for (size_t at = 0; at < body.size() || (at == 0 && body.empty()); at += kMaxPlaintext) {
      const ByteView chunk = body.subspan(at, std::min(kMaxPlaintext, body.size() - at));
      if (write_cipher) {
        write_cipher->seal_append(type, chunk, out);
      } else {
        const Bytes rec = plain_record(type, chunk, plain_version);
        out.insert(out.end(), rec.begin(), rec.end());
      }
      if (body.empty()) break;
    }
  }
  void send_alert(uint8_t desc) {
    const uint8_t level = desc == CLOSE_NOTIFY || desc == USER_CANCELED || desc == NO_RENEGOTIATION ? 1 : 2;
    const uint8_t a[2] = {level, desc};
    send_record(ContentType::Alert, a);
  }
  void send_ccs() {
    const uint8_t one = 1;
    const Bytes rec = plain_record(ContentType::ChangeCipherSpec, ByteView(&one, 1));
    out.insert(out.end(), rec.begin(), rec.end());
    sent_ccs = true;
  }
  void add_transcript(ByteView msg) {
    if (transcript) {
      transcript->update(msg);
    } else {
      pending_transcript.insert(pending_transcript.end(), msg.begin(), msg.end());
    }
  }
  void start_transcript(HashAlg h) {
    transcript = cfg.provider->hash(h);
    transcript->update(pending_transcript);
    pending_transcript.clear();
  }
  int64_t now() const { return cfg.now ? cfg.now() : static_cast<int64_t>(time(nullptr)); }
  bool offered(CipherSuite s) const { return std::find(suites.begin(), suites.end(), s) != suites.end(); }
  const SchemeInfo* offered_scheme(uint16_t code) const {
    for (const auto* s : schemes)
      if (s->code == code) return s;
    return nullptr;
  }

  // ---- ClientHello -------------------------------------------------------------------------------
  Bytes client_hello() {
    wire::Writer w;
    w.u16(0x0303);
    w.bytes(client_random);
    w.vec(1, [&] { w.bytes(session_id); });
    w.vec(2, [&] {
      for (CipherSuite s : suites)
        if (suite_info(s).tls13 || cfg.enable_tls12) w.u16(static_cast<uint16_t>(s));
    });
    w.vec(1, [&] { w.u8(0); });
    w.vec(2, [&] {
      if (!name.is_ip) {
        w.u16(EXT_SERVER_NAME);
        w.vec(2, [&] {
          w.vec(2, [&] {
            w.u8(0);  // host_name
            w.vec(2, [&] { w.str(name.host); });
          });
        });
      }
      w.u16(EXT_SUPPORTED_VERSIONS);
      w.vec(2, [&] {
        w.vec(1, [&] {
          w.u16(0x0304);
          if (cfg.enable_tls12) w.u16(0x0303);
        });
      });
      w.u16(EXT_SUPPORTED_GROUPS);
      w.vec(2, [&] {
        w.vec(2, [&] {
          for (NamedGroup g : groups) w.u16(static_cast<uint16_t>(g));
        });
      });
      w.u16(EXT_SIGNATURE_ALGORITHMS);
      w.vec(2, [&] {
        w.vec(2, [&] {
          for (const auto* s : schemes) w.u16(s->code);
        });
      });
      w.u16(EXT_KEY_SHARE);
      w.vec(2, [&] {
        w.vec(2, [&] {
          for (const auto& share : shares) {
            w.u16(static_cast<uint16_t>(share->group()));
            w.vec(2, [&] { w.bytes(share->public_value()); });
          }
        });
      });
      if (!cfg.alpn.empty()) {
        w.u16(EXT_ALPN);
        w.vec(2, [&] {
          w.vec(2, [&] {
            for (const auto& p : cfg.alpn) w.vec(1, [&] { w.str(p); });
          });
        });
      }
      if (!cookie.empty()) {
        w.u16(EXT_COOKIE);
        w.vec(2, [&] { w.vec(2, [&] { w.bytes(cookie); }); });
      }
      if (cfg.enable_tls12) {
        w.u16(EXT_EC_POINT_FORMATS);
        w.vec(2, [&] { w.vec(1, [&] { w.u8(0); }); });
        w.u16(EXT_EXTENDED_MASTER_SECRET);
        w.u16(0);
        w.u16(EXT_RENEGOTIATION_INFO);
        w.vec(2, [&] { w.u8(0); });
      }
    });
    return handshake_message(CLIENT_HELLO, w.out());
  }

  std::optional<Error> start() {
    const Provider& p = *cfg.provider;
    for (NamedGroup g : cfg.groups)
      if (p.supports_group(g) && std::find(groups.begin(), groups.end(), g) == groups.end())
        groups.push_back(g);
    for (const auto& s : kSchemes)
      if (p.supports_signature(representative_key(s), s.alg)) schemes.push_back(&s);
    for (CipherSuite s : cfg.cipher_suites)
      if (std::find(default_cipher_suites().begin(), default_cipher_suites().end(), s) !=
          default_cipher_suites().end()) {
        suites.push_back(s);
      }
    if (groups.empty() || schemes.empty() || suites.empty()) {
      return Error(ErrorKind::HandshakeFailure, "nothing to offer");
    }
    client_random.resize(32);
    session_id.resize(32);  // a legacy session id keeps middleboxes happy (compatibility mode)
    p.random(client_random);
    p.random(session_id);
    for (NamedGroup g : cfg.initial_shares) {
      if (std::find(groups.begin(), groups.end(), g) == groups.end()) continue;
      if (auto share = p.key_share(g)) shares.push_back(std::move(share));
    }
    if (shares.empty()) shares.push_back(p.key_share(groups.front()));
    const Bytes ch = client_hello();
    add_transcript(ch);
    send_record(ContentType::Handshake, ch);
    return std::nullopt;
  }

  // ---- record input ------------------------------------------------------------------------------
  base::Result<void, Error> feed(ByteView data) {
    if (failed) return base::err(*failed);
    reader.feed(data);
    RecordError rerr;
    while (!failed && !peer_closed) {
      auto rec = reader.next(rerr);
      if (!rec) break;
      handle_record(*rec);
    }
    if (!failed && rerr != RecordError::None) {
      fail(rerr == RecordError::Overflow ? ErrorKind::RecordOverflow : ErrorKind::Decode,
           rerr == RecordError::Overflow ? RECORD_OVERFLOW : DECODE_ERROR, "record header");
    }
    if (failed) return base::err(*failed);
    return {};
  }

  void handle_record(const Record& rec) {
    if (rec.type == ContentType::ChangeCipherSpec) return handle_ccs(rec);
    ContentType type = rec.type;
    // A view into the reader's buffer: the record as it came, or its plaintext opened where it lay.
    ByteView body;
    const bool protected_in =
        read_cipher && !(version == Version::Tls12 && state == State::Wait12ChangeCipherSpec);
    if (protected_in) {
      RecordError err;
      auto opened = read_cipher->open(rec.type, rec.fragment, err);
      if (!opened) {
        if (err == RecordError::BadMac) return (void)fail(ErrorKind::BadRecordMac, BAD_RECORD_MAC);
        if (err == RecordError::Overflow) return (void)fail(ErrorKind::RecordOverflow, RECORD_OVERFLOW);
        return (void)fail(ErrorKind::Decode, UNEXPECTED_MESSAGE, "protected record");
      }
      type = opened->first;
      body = opened->second;
    } else {
      if (rec.fragment.size() > kMaxPlaintext) return (void)fail(ErrorKind::RecordOverflow, RECORD_OVERFLOW);
      if (type == ContentType::ApplicationData) {
        return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "unprotected application data");
      }
      body = rec.fragment;
    }
    if (body.empty() && type != ContentType::ApplicationData) {
      return (void)fail(ErrorKind::Decode, DECODE_ERROR, "empty record");
    }
    switch (type) {
      case ContentType::Handshake:
        hs_buf.insert(hs_buf.end(), body.begin(), body.end());
        return drain_handshake();
      case ContentType::Alert:
        return handle_alert(body);
      case ContentType::ApplicationData:
        if (state != State::Connected || !hs_buf.empty()) {
          return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE,
                            "application data during handshake");
        }
        plaintext.insert(plaintext.end(), body.begin(), body.end());
        return;
      case ContentType::ChangeCipherSpec:
        return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "protected change_cipher_spec");
    }
  }

  void handle_ccs(const Record& rec) {
    if (rec.fragment.size() != 1 || rec.fragment[0] != 1) {
      return (void)fail(ErrorKind::Decode, DECODE_ERROR, "change_cipher_spec");
    }
    if (version == Version::Tls12 && state == State::Wait12ChangeCipherSpec) {
      if (!hs_buf.empty()) return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE);
      const SuiteInfo si = suite_info(*suite);
      install_12_read(si);
      state = State::Wait12Finished;
      return;
    }
    // TLS 1.3 compatibility mode: one unprotected change_cipher_spec may come during the handshake.
    const bool tls13_handshake = state != State::Connected && version != Version::Tls12 &&
                                 (state != State::WaitServerHello || retried);
    if (!tls13_handshake && !(state == State::WaitServerHello && !version)) {
      return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "change_cipher_spec");
    }
  }

  void handle_alert(ByteView body) {
    if (body.size() != 2) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "alert");
    const uint8_t desc = body[1];
    if (desc == CLOSE_NOTIFY) {
      peer_closed = true;
      if (state != State::Connected)
        failed = Error(ErrorKind::Eof, "close_notify during the handshake", desc);
      return;
    }
    if (desc == USER_CANCELED) return;
    if (version == Version::Tls12 && body[0] == 1 && desc == NO_RENEGOTIATION) return;
    const ErrorKind k = desc == PROTOCOL_VERSION ? ErrorKind::ProtocolVersion : ErrorKind::AlertReceived;
    failed = Error(k, "alert " + std::to_string(desc), desc);
  }

  void drain_handshake() {
    size_t at = 0;
    while (!failed && hs_buf.size() - at >= 4) {
      const size_t len = (size_t{hs_buf[at + 1]} << 16) | (size_t{hs_buf[at + 2]} << 8) | hs_buf[at + 3];
      if (len > kMaxHandshakeMessage)
        return (void)fail(ErrorKind::Decode, DECODE_ERROR, "handshake message size");
      if (hs_buf.size() - at < 4 + len) break;
      const Bytes msg(hs_buf.begin() + static_cast<ptrdiff_t>(at),
                      hs_buf.begin() + static_cast<ptrdiff_t>(at + 4 + len));
      at += 4 + len;
      const bool last = at == hs_buf.size();
      handle_message(msg[0], ByteView(msg).subspan(4), msg, last);
    }
    hs_buf.erase(hs_buf.begin(), hs_buf.begin() + static_cast<ptrdiff_t>(std::min(at, hs_buf.size())));
  }

  // Messages after which the keys change must end their record (RFC 8446 section 5.1).
  bool key_change_ok(bool last) {
    if (last) return true;
    fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "data after a key change");
    return false;
  }

  void handle_message(uint8_t type, ByteView body, ByteView raw, bool last) {
    switch (state) {
      case State::WaitServerHello:
        if (type != SERVER_HELLO) break;
        return on_server_hello(body, raw, last);
      case State::WaitEncryptedExtensions:
        if (type != ENCRYPTED_EXTENSIONS) break;
        return on_encrypted_extensions(body, raw);
      case State::WaitCertificateOrRequest:
        if (type == CERTIFICATE_REQUEST) return on_certificate_request13(body, raw);
        if (type != CERTIFICATE) break;
        return on_certificate13(body, raw);
      case State::WaitCertificate:
        if (type != CERTIFICATE) break;
        return on_certificate13(body, raw);
      case State::WaitCertificateVerify:
        if (type != CERTIFICATE_VERIFY) break;
        return on_certificate_verify13(body, raw);
      case State::WaitFinished:
        if (type != FINISHED) break;
        if (!key_change_ok(last)) return;
        return on_finished13(body, raw);
      case State::Wait12Certificate:
        if (type != CERTIFICATE) break;
        return on_certificate12(body, raw);
      case State::Wait12KeyExchange:
        if (type != SERVER_KEY_EXCHANGE) break;
        return on_server_key_exchange12(body, raw);
      case State::Wait12HelloDone:
        if (type == CERTIFICATE_REQUEST && !cert_requested) {
          cert_requested = true;
          add_transcript(raw);
          return;
        }
        if (type != SERVER_HELLO_DONE) break;
        return on_server_hello_done12(body, raw);
      case State::Wait12ChangeCipherSpec:
        break;
      case State::Wait12Finished:
        if (type != FINISHED) break;
        return on_finished12(body, raw);
      case State::Connected:
        return on_post_handshake(type, body, last);
    }
    fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "handshake message " + std::to_string(type));
  }

  // ---- ServerHello and HelloRetryRequest ---------------------------------------------------------
  void on_server_hello(ByteView body, ByteView raw, bool last) {
    wire::Reader r(body);
    auto legacy_version = r.u16();
    auto random = r.bytes(32);
    auto sid = r.vec(1);
    auto cs = r.u16();
    auto compression = r.u8();
    std::map<uint16_t, ByteView> exts;
    if (!legacy_version || !random || !sid || !cs || !compression) {
      return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerHello");
    }
    if (!r.empty()) {
      auto ext_block = r.vec(2);
      if (!ext_block || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerHello");
      wire::Reader er(*ext_block);
      while (!er.empty()) {
        auto t = er.u16();
        auto d = er.vec(2);
        if (!t || !d) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerHello extensions");
        if (!exts.emplace(*t, *d).second) {
          return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "duplicate extension");
        }
      }
    }
    const bool is_hrr = std::equal(random->begin(), random->end(), kHrrRandom);
    plain_version = 0x0303;
    const auto sv = exts.find(EXT_SUPPORTED_VERSIONS);
    if (sv != exts.end()) {
      wire::Reader vr(sv->second);
      auto v = vr.u16();
      if (!v || !vr.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "supported_versions");
      if (*v != 0x0304 || *legacy_version != 0x0303) {
        return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "selected version");
      }
    } else {
      if (is_hrr || retried) return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "version");
      if (*legacy_version < 0x0303) {
        return (void)fail(ErrorKind::ProtocolVersion, PROTOCOL_VERSION, "server offers TLS 1.1 or older");
      }
      if (*legacy_version != 0x0303 || !cfg.enable_tls12) {
        return (void)fail(ErrorKind::ProtocolVersion, PROTOCOL_VERSION);
      }
      return on_server_hello12(*random, *cs, *compression, exts, raw);
    }
    // TLS 1.3
    if (!std::equal(sid->begin(), sid->end(), session_id.begin(), session_id.end())) {
      return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "session id echo");
    }
    const auto chosen = static_cast<CipherSuite>(*cs);
    if (!offered(chosen) || !suite_info(chosen).tls13 || *compression != 0) {
      return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "cipher suite");
    }
    if (hrr_suite && chosen != *hrr_suite) {
      return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "cipher suite changed after retry");
    }
    for (const auto& [t, _] : exts) {
      const bool allowed = t == EXT_SUPPORTED_VERSIONS || t == EXT_KEY_SHARE || (is_hrr && t == EXT_COOKIE);
      if (!allowed)
        return (void)fail(ErrorKind::IllegalParameter, UNSUPPORTED_EXTENSION, "ServerHello extension");
    }
    version = Version::Tls13;
    suite = chosen;
    const SuiteInfo si = suite_info(chosen);
    const auto ks_ext = exts.find(EXT_KEY_SHARE);
    if (ks_ext == exts.end()) return (void)fail(ErrorKind::IllegalParameter, MISSING_EXTENSION, "key_share");

    if (is_hrr) return on_hello_retry(ks_ext->second, exts, raw, si, last);

    wire::Reader kr(ks_ext->second);
    auto g = kr.u16();
    auto key = kr.vec(2);
    if (!g || !key || !kr.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "key_share");
    KeyShare* mine = nullptr;
    for (auto& s : shares)
      if (static_cast<uint16_t>(s->group()) == *g) mine = s.get();
    if (!mine) return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "key share group");
    auto shared = mine->finish(*key);
    if (!shared) return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "server key share");
    group = mine->group();
    shares.clear();

    if (!transcript) start_transcript(si.hash);
    add_transcript(raw);
    ks = std::make_unique<KeySchedule>(*cfg.provider, si.hash);
    const Bytes hs = ks->handshake_secret(shared->as_bytes());
    const Bytes th = transcript->peek();
    c_hs = ks->derive_secret(hs, "c hs traffic", th);
    s_hs = ks->derive_secret(hs, "s hs traffic", th);
    if (!key_change_ok(last)) return;
    const TrafficKeys rk = ks->traffic_keys(s_hs, si.aead);
    read_cipher = RecordCipher::tls13(*cfg.provider, si.aead, rk.key, rk.iv);
    if (!read_cipher) return (void)fail(ErrorKind::InternalError, INTERNAL_ERROR, "AEAD unavailable");
    state = State::WaitEncryptedExtensions;
  }

  void on_hello_retry(ByteView ks_data, const std::map<uint16_t, ByteView>& exts, ByteView raw,
                      const SuiteInfo& si, bool last) {
    if (retried)
      return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "second HelloRetryRequest");
    wire::Reader kr(ks_data);
    auto g = kr.u16();
    if (!g || !kr.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "HelloRetryRequest key_share");
    const auto want = static_cast<NamedGroup>(*g);
    const bool known = std::find(groups.begin(), groups.end(), want) != groups.end();
    const bool had =
        std::any_of(shares.begin(), shares.end(), [&](const auto& s) { return s->group() == want; });
    if (!known || had) return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "retry group");
    if (auto c = exts.find(EXT_COOKIE); c != exts.end()) {
      wire::Reader cr(c->second);
      auto v = cr.vec(2);
      if (!v || v->empty() || !cr.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "cookie");
      cookie.assign(v->begin(), v->end());
    }
    if (!last)
      return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "data after HelloRetryRequest");
    retried = true;
    hrr_suite = suite;
    suite.reset();
    version.reset();
    // The transcript restarts from a synthetic message holding the first ClientHello's hash.
    const Bytes ch1_hash = cfg.provider->digest(si.hash, pending_transcript);
    pending_transcript.clear();
    Bytes synthetic = {MESSAGE_HASH, 0, 0, static_cast<uint8_t>(ch1_hash.size())};
    synthetic.insert(synthetic.end(), ch1_hash.begin(), ch1_hash.end());
    transcript = cfg.provider->hash(si.hash);
    transcript->update(synthetic);
    transcript->update(raw);
    shares.clear();
    shares.push_back(cfg.provider->key_share(want));
    if (!shares.back()) return (void)fail(ErrorKind::InternalError, INTERNAL_ERROR, "key share");
    const Bytes ch2 = client_hello();
    transcript->update(ch2);
    if (!sent_ccs) send_ccs();
    send_record(ContentType::Handshake, ch2);
  }

  // ---- TLS 1.3 server flight ---------------------------------------------------------------------
  void on_encrypted_extensions(ByteView body, ByteView raw) {
    wire::Reader r(body);
    auto block = r.vec(2);
    if (!block || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "EncryptedExtensions");
    wire::Reader er(*block);
    std::vector<uint16_t> seen;
    while (!er.empty()) {
      auto t = er.u16();
      auto d = er.vec(2);
      if (!t || !d) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "EncryptedExtensions");
      if (std::find(seen.begin(), seen.end(), *t) != seen.end()) {
        return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "duplicate extension");
      }
      seen.push_back(*t);
      if (*t == EXT_ALPN) {
        if (!take_alpn(*d)) return;
      } else if (*t == EXT_SERVER_NAME) {
        if (!d->empty() || name.is_ip) {
          return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "server_name");
        }
      } else if (*t != EXT_SUPPORTED_GROUPS) {
        return (void)fail(ErrorKind::IllegalParameter, UNSUPPORTED_EXTENSION,
                          "EncryptedExtensions extension");
      }
    }
    add_transcript(raw);
    state = State::WaitCertificateOrRequest;
  }

  bool take_alpn(ByteView d) {
    wire::Reader ar(d);
    auto list = ar.vec(2);
    if (!list || !ar.empty()) return fail(ErrorKind::Decode, DECODE_ERROR, "ALPN"), false;
    wire::Reader lr(*list);
    auto proto = lr.vec(1);
    if (!proto || proto->empty() || !lr.empty()) return fail(ErrorKind::Decode, DECODE_ERROR, "ALPN"), false;
    const std::string p(proto->begin(), proto->end());
    if (std::find(cfg.alpn.begin(), cfg.alpn.end(), p) == cfg.alpn.end()) {
      return fail(ErrorKind::IllegalParameter, NO_APPLICATION_PROTOCOL, "protocol not offered"), false;
    }
    alpn = p;
    return true;
  }

  void on_certificate_request13(ByteView body, ByteView raw) {
    wire::Reader r(body);
    auto ctx = r.vec(1);
    auto exts = r.vec(2);
    if (!ctx || !exts || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "CertificateRequest");
    cert_requested = true;
    request_context.assign(ctx->begin(), ctx->end());
    add_transcript(raw);
    state = State::WaitCertificate;
  }
  Bytes request_context;

  bool verify_chain(const std::vector<Bytes>& chain) {
    auto v = x509::verify_server_chain(*cfg.provider, *cfg.roots, chain, name, now());
    if (!v) {
      uint8_t alert = BAD_CERTIFICATE;
      cert_error_alert(v.error(), alert);
      fail(v.error(), alert);
      return false;
    }
    leaf = std::move(*v);
    return true;
  }

  void on_certificate13(ByteView body, ByteView raw) {
    wire::Reader r(body);
    auto ctx = r.vec(1);
    auto list = r.vec(3);
    if (!ctx || !list || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "Certificate");
    if (!ctx->empty())
      return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "certificate context");
    std::vector<Bytes> chain;
    wire::Reader lr(*list);
    while (!lr.empty()) {
      auto cert = lr.vec(3);
      auto exts = lr.vec(2);
      if (!cert || !exts || cert->empty())
        return (void)fail(ErrorKind::Decode, DECODE_ERROR, "CertificateEntry");
      if (chain.size() >= 16) return (void)fail(ErrorKind::BadCertificate, BAD_CERTIFICATE, "chain too long");
      chain.emplace_back(cert->begin(), cert->end());
    }
    if (chain.empty()) return (void)fail(ErrorKind::BadCertificate, DECODE_ERROR, "no certificate");
    if (!verify_chain(chain)) return;
    add_transcript(raw);
    state = State::WaitCertificateVerify;
  }

  // Checks a handshake signature of the server's leaf key.
  bool check_signature(uint16_t code, ByteView message, ByteView sig, bool tls13) {
    const SchemeInfo* s = offered_scheme(code);
    if (!s)
      return fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "signature scheme not offered"), false;
    const KeyType kt = leaf->key.type;
    bool fits;
    if (s->alg.kind == SigKind::Ecdsa) {
      const bool ec = kt == KeyType::EcP256 || kt == KeyType::EcP384 || kt == KeyType::EcP521;
      fits = ec && (!tls13 || kt == *s->curve);
    } else {
      fits = kt == *s->curve;
    }
    if (tls13 && s->alg.kind == SigKind::RsaPkcs1) fits = false;
    if (!fits)
      return fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "signature scheme for the key"), false;
    if (!cfg.provider->verify(leaf->key, s->alg, message, sig)) {
      return fail(ErrorKind::DecryptError, DECRYPT_ERROR, "server signature"), false;
    }
    return true;
  }

  void on_certificate_verify13(ByteView body, ByteView raw) {
    wire::Reader r(body);
    auto code = r.u16();
    auto sig = r.vec(2);
    if (!code || !sig || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "CertificateVerify");
    // 64 blanks, the context text, a zero byte, the transcript hash; sized once (g++ 12 at -O1 sees
    // a bounds fault in growing a 64-byte vector that is not there).
    const std::string_view ctx = "TLS 1.3, server CertificateVerify";
    const Bytes th = transcript->peek();
    Bytes content(64 + ctx.size() + 1 + th.size(), 0x20);
    std::copy(ctx.begin(), ctx.end(), content.begin() + 64);
    content[64 + ctx.size()] = 0;
    std::copy(th.begin(), th.end(), content.begin() + 64 + ctx.size() + 1);
    if (!check_signature(*code, content, *sig, true)) return;
    add_transcript(raw);
    state = State::WaitFinished;
  }

  void on_finished13(ByteView body, ByteView raw) {
    const Bytes expected = ks->finished_verify_data(s_hs, transcript->peek());
    if (!ct_equal(body, expected))
      return (void)fail(ErrorKind::DecryptError, DECRYPT_ERROR, "server Finished");
    add_transcript(raw);
    const Bytes master = ks->master_secret();
    const Bytes th = transcript->peek();
    c_ap = ks->derive_secret(master, "c ap traffic", th);
    s_ap = ks->derive_secret(master, "s ap traffic", th);
    const SuiteInfo si = suite_info(*suite);
    const TrafficKeys rk = ks->traffic_keys(s_ap, si.aead);
    read_cipher = RecordCipher::tls13(*cfg.provider, si.aead, rk.key, rk.iv);

    if (!sent_ccs) send_ccs();
    const TrafficKeys wk = ks->traffic_keys(c_hs, si.aead);
    write_cipher = RecordCipher::tls13(*cfg.provider, si.aead, wk.key, wk.iv);
    if (cert_requested) {
      // No client certificate: an empty Certificate answers the request.
      wire::Writer w;
      w.vec(1, [&] { w.bytes(request_context); });
      w.vec(3, [] {});
      const Bytes msg = handshake_message(CERTIFICATE, w.out());
      add_transcript(msg);
      send_record(ContentType::Handshake, msg);
    }
    const Bytes fin = handshake_message(FINISHED, ks->finished_verify_data(c_hs, transcript->peek()));
    add_transcript(fin);
    send_record(ContentType::Handshake, fin);
    const TrafficKeys ak = ks->traffic_keys(c_ap, si.aead);
    write_cipher = RecordCipher::tls13(*cfg.provider, si.aead, ak.key, ak.iv);
    state = State::Connected;
  }

  void on_post_handshake(uint8_t type, ByteView body, bool last) {
    if (version == Version::Tls12) {
      if (type == HELLO_REQUEST && body.empty()) return send_alert(NO_RENEGOTIATION);
      return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "post-handshake message");
    }
    if (type == NEW_SESSION_TICKET) {
      // Resumption is not used; the ticket is checked for form and dropped.
      wire::Reader r(body);
      auto lifetime = r.uint(4);
      auto age_add = r.uint(4);
      auto nonce = r.vec(1);
      auto ticket = r.vec(2);
      auto exts = r.vec(2);
      if (!lifetime || !age_add || !nonce || !ticket || ticket->empty() || !exts || !r.empty()) {
        return (void)fail(ErrorKind::Decode, DECODE_ERROR, "NewSessionTicket");
      }
      return;
    }
    if (type == KEY_UPDATE) {
      if (body.size() != 1 || body[0] > 1) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "KeyUpdate");
      if (!key_change_ok(last)) return;
      const SuiteInfo si = suite_info(*suite);
      s_ap = ks->next_traffic_secret(s_ap);
      const TrafficKeys rk = ks->traffic_keys(s_ap, si.aead);
      read_cipher = RecordCipher::tls13(*cfg.provider, si.aead, rk.key, rk.iv);
      if (body[0] == 1 && !write_closed) send_key_update(false);
      return;
    }
    fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "post-handshake message " + std::to_string(type));
  }

  void send_key_update(bool request) {
    const uint8_t b = request ? 1 : 0;
    send_record(ContentType::Handshake, handshake_message(KEY_UPDATE, ByteView(&b, 1)));
    const SuiteInfo si = suite_info(*suite);
    c_ap = ks->next_traffic_secret(c_ap);
    const TrafficKeys wk = ks->traffic_keys(c_ap, si.aead);
    write_cipher = RecordCipher::tls13(*cfg.provider, si.aead, wk.key, wk.iv);
  }

  // ---- TLS 1.2 -----------------------------------------------------------------------------------
  void on_server_hello12(ByteView random, uint16_t cs, uint8_t compression,
                         const std::map<uint16_t, ByteView>& exts, ByteView raw) {
    // A server that could do TLS 1.3 marks a downgrade in its random (RFC 8446 section 4.1.3).
    static const uint8_t kDowngrade[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};
    if (std::equal(kDowngrade, kDowngrade + 7, random.begin() + 24) && (random[31] == 0 || random[31] == 1)) {
      return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "downgrade detected");
    }
    const auto chosen = static_cast<CipherSuite>(cs);
    if (!offered(chosen) || suite_info(chosen).tls13 || compression != 0) {
      return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "cipher suite");
    }
    bool ems = false, reneg = false;
    for (const auto& [t, d] : exts) {
      if (t == EXT_EXTENDED_MASTER_SECRET) {
        if (!d.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "extended_master_secret");
        ems = true;
      } else if (t == EXT_RENEGOTIATION_INFO) {
        // An initial handshake: the renegotiated_connection field must be empty.
        if (d.size() != 1 || d[0] != 0) {
          return (void)fail(ErrorKind::HandshakeFailure, HANDSHAKE_FAILURE, "renegotiation_info");
        }
        reneg = true;
      } else if (t == EXT_ALPN) {
        if (!take_alpn(d)) return;
      } else if (t == EXT_EC_POINT_FORMATS) {
        wire::Reader pr(d);
        auto list = pr.vec(1);
        if (!list || !pr.empty() || std::find(list->begin(), list->end(), 0) == list->end()) {
          return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "ec_point_formats");
        }
      } else if (t == EXT_SERVER_NAME) {
        if (!d.empty() || name.is_ip)
          return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "server_name");
      } else {
        return (void)fail(ErrorKind::IllegalParameter, UNSUPPORTED_EXTENSION, "ServerHello extension");
      }
    }
    // Without these two the connection is open to the triple-handshake and renegotiation attacks.
    if (!ems) return (void)fail(ErrorKind::HandshakeFailure, HANDSHAKE_FAILURE, "no extended master secret");
    if (!reneg)
      return (void)fail(ErrorKind::HandshakeFailure, HANDSHAKE_FAILURE, "no renegotiation indication");
    version = Version::Tls12;
    suite = chosen;
    server_random.assign(random.begin(), random.end());
    start_transcript(suite_info(chosen).hash);
    add_transcript(raw);
    state = State::Wait12Certificate;
  }

  void on_certificate12(ByteView body, ByteView raw) {
    wire::Reader r(body);
    auto list = r.vec(3);
    if (!list || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "Certificate");
    std::vector<Bytes> chain;
    wire::Reader lr(*list);
    while (!lr.empty()) {
      auto cert = lr.vec(3);
      if (!cert || cert->empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "Certificate");
      if (chain.size() >= 16) return (void)fail(ErrorKind::BadCertificate, BAD_CERTIFICATE, "chain too long");
      chain.emplace_back(cert->begin(), cert->end());
    }
    if (chain.empty()) return (void)fail(ErrorKind::BadCertificate, DECODE_ERROR, "no certificate");
    if (!verify_chain(chain)) return;
    const KeyType kt = leaf->key.type;
    const bool ecdsa_key = kt != KeyType::Rsa;
    if (ecdsa_key != suite_info(*suite).ecdsa) {
      return (void)fail(ErrorKind::UnsupportedCertificate, UNSUPPORTED_CERTIFICATE, "key type for the suite");
    }
    add_transcript(raw);
    state = State::Wait12KeyExchange;
  }

  NamedGroup group12{};
  Bytes server_public12;

  void on_server_key_exchange12(ByteView body, ByteView raw) {
    wire::Reader r(body);
    auto curve_type = r.u8();
    auto g = r.u16();
    auto point = r.vec(1);
    if (!curve_type || !g || !point) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerKeyExchange");
    const size_t params_len = body.size() - r.remaining();
    auto code = r.u16();
    auto sig = r.vec(2);
    if (!code || !sig || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerKeyExchange");
    const auto want = static_cast<NamedGroup>(*g);
    if (*curve_type != 3 || want == NamedGroup::X25519MLKEM768 ||
        std::find(groups.begin(), groups.end(), want) == groups.end()) {
      return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "key exchange group");
    }
    Bytes signed_data = client_random;
    signed_data.insert(signed_data.end(), server_random.begin(), server_random.end());
    signed_data.insert(signed_data.end(), body.begin(), body.begin() + static_cast<ptrdiff_t>(params_len));
    if (!check_signature(*code, signed_data, *sig, false)) return;
    group12 = want;
    server_public12.assign(point->begin(), point->end());
    add_transcript(raw);
    state = State::Wait12HelloDone;
  }

  void install_12_read(const SuiteInfo& si) {
    read_cipher = RecordCipher::tls12(*cfg.provider, si.aead, server_key12, server_iv12);
  }
  Bytes server_key12, server_iv12;

  void on_server_hello_done12(ByteView body, ByteView raw) {
    if (!body.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerHelloDone");
    add_transcript(raw);
    const Provider& p = *cfg.provider;
    const SuiteInfo si = suite_info(*suite);
    auto mine = p.key_share(group12);
    if (!mine) return (void)fail(ErrorKind::InternalError, INTERNAL_ERROR, "key share");
    auto pms = mine->finish(server_public12);
    if (!pms) return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "server key share");
    group = group12;
    if (cert_requested) {
      const Bytes empty_cert = handshake_message(CERTIFICATE, Bytes{0, 0, 0});
      add_transcript(empty_cert);
      send_record(ContentType::Handshake, empty_cert);
    }
    wire::Writer w;
    w.vec(1, [&] { w.bytes(mine->public_value()); });
    const Bytes cke = handshake_message(CLIENT_KEY_EXCHANGE, w.out());
    add_transcript(cke);
    send_record(ContentType::Handshake, cke);
    master12 = prf12(p, si.hash, pms->as_bytes(), "extended master secret", transcript->peek(), 48);
    const size_t key_len = aead_key_length(si.aead);
    const size_t iv_len = si.aead == AeadAlg::ChaCha20Poly1305 ? 12 : 4;
    Bytes seed = server_random;
    seed.insert(seed.end(), client_random.begin(), client_random.end());
    const Bytes kb = prf12(p, si.hash, master12, "key expansion", seed, 2 * key_len + 2 * iv_len);
    auto part = [&](size_t at, size_t len) {
      return Bytes(kb.begin() + static_cast<ptrdiff_t>(at), kb.begin() + static_cast<ptrdiff_t>(at + len));
    };
    const Bytes client_key = part(0, key_len), client_iv = part(2 * key_len, iv_len);
    server_key12 = part(key_len, key_len);
    server_iv12 = part(2 * key_len + iv_len, iv_len);
    send_ccs();
    write_cipher = RecordCipher::tls12(p, si.aead, client_key, client_iv);
    const Bytes fin =
        handshake_message(FINISHED, prf12(p, si.hash, master12, "client finished", transcript->peek(), 12));
    add_transcript(fin);
    send_record(ContentType::Handshake, fin);
    state = State::Wait12ChangeCipherSpec;
  }

  void on_finished12(ByteView body, ByteView raw) {
    const SuiteInfo si = suite_info(*suite);
    const Bytes expected = prf12(*cfg.provider, si.hash, master12, "server finished", transcript->peek(), 12);
    if (!ct_equal(body, expected))
      return (void)fail(ErrorKind::DecryptError, DECRYPT_ERROR, "server Finished");
    add_transcript(raw);
    state = State::Connected;
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

base::Result<std::unique_ptr<Client>, Error> Client::connect(ClientConfig config, std::string_view host) {
  if (!config.provider) return base::err(Error(ErrorKind::InternalError, "no crypto provider"));
  if (!config.roots) return base::err(Error(ErrorKind::UnknownIssuer, "no trust anchors"));
  auto name = x509::server_name(host);
  if (!name) return base::err(name.error());
  if (name->is_ip && config.refuse_ip_literal) return base::err(Error(ErrorKind::InvalidDnsName));
  auto impl = std::make_unique<Impl>();
  impl->cfg = std::move(config);
  impl->name = std::move(*name);
  if (auto e = impl->start()) return base::err(std::move(*e));
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Bytes Client::take_output() { return std::exchange(impl_->out, {}); }
base::Result<void, Error> Client::feed(ByteView data) { return impl_->feed(data); }

base::Result<void, Error> Client::feed_eof() {
  Impl& i = *impl_;
  if (i.failed) return base::err(*i.failed);
  if (!i.peer_closed) {
    i.failed = Error(ErrorKind::Eof,
                     i.state == Impl::State::Connected ? "connection ended without close_notify" : "");
    return base::err(*i.failed);
  }
  return {};
}

bool Client::handshake_complete() const { return impl_->state == Impl::State::Connected && !impl_->failed; }
Bytes Client::take_plaintext() { return std::exchange(impl_->plaintext, {}); }
void Client::take_plaintext(Bytes& into) {
  into.clear();
  std::swap(into, impl_->plaintext);
}

base::Result<void, Error> Client::write(ByteView data) {
  Impl& i = *impl_;
  if (i.failed) return base::err(*i.failed);
  if (i.state != Impl::State::Connected)
    return base::err(Error(ErrorKind::InternalError, "handshake not complete"));
  if (i.write_closed) return base::err(Error(ErrorKind::Closed, "write after close"));
  if (!data.empty()) i.send_record(ContentType::ApplicationData, data);
  return {};
}

base::Result<void, Error> Client::update_keys() {
  Impl& i = *impl_;
  if (i.failed) return base::err(*i.failed);
  if (i.state != Impl::State::Connected || i.version != Version::Tls13 || i.write_closed) {
    return base::err(Error(ErrorKind::InternalError, "no key update on this connection"));
  }
  i.send_key_update(true);
  return {};
}

void Client::close() {
  Impl& i = *impl_;
  if (i.write_closed || i.failed) return;
  i.write_closed = true;
  i.send_alert(CLOSE_NOTIFY);
}

bool Client::peer_closed() const { return impl_->peer_closed; }
std::optional<Version> Client::version() const { return impl_->version; }
std::optional<CipherSuite> Client::cipher_suite() const { return impl_->suite; }
std::optional<NamedGroup> Client::group() const { return impl_->group; }
std::optional<std::string> Client::alpn() const { return impl_->alpn; }
bool Client::retried() const { return impl_->retried; }

}  // namespace tls
