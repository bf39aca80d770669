// The ClientHello: what the client offers, and the first flight.

#include "client_impl.h"

namespace tls {

namespace {

// signature_algorithms, in the order offered.
const SchemeInfo SCHEMES[] = {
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

// Dereferences curve without a check, so every SCHEMES entry must carry a key type, including the
// RSA and Ed25519 ones.
KeyType representative_key(const SchemeInfo& s) { return *s.curve; }

}  // namespace

// Serialises the current offer and changes no member, so start() must have filled the lists,
// randoms and shares first. Each nested vec call puts a length field of the given width in front
// of what its lambda writes, so lengths never need computing by hand.
Bytes Client::Impl::client_hello() {
  wire::Writer w;
  // The legacy version field stays at TLS 1.2; TLS 1.3 is offered through supported_versions
  // below.
  w.u16(0x0303);
  w.bytes(client_random);
  w.vec(1, [&] { w.bytes(session_id); });
  w.vec(2, [&] {
    // TLS 1.3 suites are always written, TLS 1.2 suites only when that version is enabled.
    for (CipherSuite s : suites)
      if (suite_info(s).tls13 || cfg.enable_tls12) w.u16(static_cast<uint16_t>(s));
  });
  // One compression method, null, which is all TLS 1.3 allows.
  w.vec(1, [&] { w.u8(0); });
  w.vec(2, [&] {
    // Server name indication carries DNS names only, so an IP address leaves the extension out.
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
    // With TLS 1.2 enabled the version list takes 4 bytes, so the inner length is 4 and the outer
    // one 5.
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
    // An empty cookie means there is none to echo, and the extension is omitted.
    if (!cookie.empty()) {
      w.u16(EXT_COOKIE);
      w.vec(2, [&] { w.vec(2, [&] { w.bytes(cookie); }); });
    }
    // These extensions matter only if the server picks TLS 1.2. The single zero byte in
    // renegotiation_info is an empty value, which marks an initial handshake.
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

// Narrows the configuration to what the provider supports, then builds, records and sends the
// first hello. Call it once, since it appends to the member lists. An empty offer returns an error
// before anything is sent.
std::optional<Error> Client::Impl::start() {
  const Provider& p = *cfg.provider;
  for (NamedGroup g : cfg.groups)
    if (p.supports_group(g) && std::find(groups.begin(), groups.end(), g) == groups.end())
      groups.push_back(g);
  // Stores pointers into SCHEMES, which stay valid because the table has static storage.
  for (const auto& s : SCHEMES)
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
    // A key share may only be sent for a group that is also listed in supported_groups.
    if (std::find(groups.begin(), groups.end(), g) == groups.end()) continue;
    if (auto share = p.key_share(g)) shares.push_back(std::move(share));
  }
  // Falls back to the most preferred group; front() is valid because empty groups were rejected
  // above.
  if (shares.empty()) shares.push_back(p.key_share(groups.front()));
  const Bytes ch = client_hello();
  // The transcript takes the handshake message with its header but without record framing.
  add_transcript(ch);
  send_record(ContentType::Handshake, ch);
  return std::nullopt;
}

}  // namespace tls
