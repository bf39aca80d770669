// TLS 1.2 with ECDHE, extended master secret and renegotiation indication.

#include "client_impl.h"

namespace tls {

namespace {

// TLS 1.2 PRF (RFC 5246 section 5).
Bytes prf12(const Provider& p, HashAlg h, ByteView secret, std::string_view label, ByteView seed,
            size_t len) {
  // The seed for the rounds is the label followed by the caller's seed, and the same text also
  // starts the chain held in a.
  Bytes ls(label.begin(), label.end());
  ls.insert(ls.end(), seed.begin(), seed.end());
  Bytes out, a = ls;
  // Each round adds one HMAC block. With SHA-256 and a len of 48 there are two rounds, 64 bytes,
  // cut to 48 below; with SHA-384 one round fits exactly.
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

}  // namespace

// Reached from on_server_hello when the ServerHello has no supported_versions extension. That
// caller has already read random as 32 bytes and refused duplicate extensions. version, suite and
// server_random are written only once the checks here have passed.
void Client::Impl::on_server_hello12(ByteView random, uint16_t cs, uint8_t compression,
                                     const std::map<uint16_t, ByteView>& exts, ByteView raw) {
  // A server that could do TLS 1.3 marks a downgrade in its random (RFC 8446 section 4.1.3).
  static const uint8_t DOWNGRADE[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};
  // The marker fills the last eight bytes of random: the seven letters at 24 to 30, then 0 or 1 at
  // 31.
  if (std::equal(DOWNGRADE, DOWNGRADE + 7, random.begin() + 24) && (random[31] == 0 || random[31] == 1)) {
    return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "downgrade detected");
  }
  const auto chosen = static_cast<CipherSuite>(cs);
  if (!offered(chosen) || suite_info(chosen).tls13 || compression != 0) {
    return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "cipher suite");
  }
  // Both start false, so a ServerHello without an extension block is refused after the loop.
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
      // The list has to include format 0, uncompressed points, and may name others beside it.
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
  // The suite fixes the transcript hash, so hashing can start only now. A retry, which builds its
  // transcript earlier, cannot lead here because on_server_hello refuses it.
  start_transcript(suite_info(chosen).hash);
  add_transcript(raw);
  state = State::Wait12Certificate;
}

// The list holds bare certificates, each with a three-byte length; unlike on_certificate13 there
// is no context and there are no extensions per entry.
void Client::Impl::on_certificate12(ByteView body, ByteView raw) {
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
  // leaf is read just below, so the chain has to be verified first.
  if (!verify_chain(chain)) return;
  const KeyType kt = leaf->key.type;
  const bool ecdsa_key = kt != KeyType::Rsa;
  // Every key type but RSA counts as ECDSA here, so an Ed25519 leaf goes with an ECDSA suite,
  // while an RSA leaf under that suite is refused.
  if (ecdsa_key != suite_info(*suite).ecdsa) {
    return (void)fail(ErrorKind::UnsupportedCertificate, UNSUPPORTED_CERTIFICATE, "key type for the suite");
  }
  add_transcript(raw);
  state = State::Wait12KeyExchange;
}

void Client::Impl::on_server_key_exchange12(ByteView body, ByteView raw) {
  wire::Reader r(body);
  auto curve_type = r.u8();
  auto g = r.u16();
  auto point = r.vec(1);
  if (!curve_type || !g || !point) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerKeyExchange");
  // Measured before the signature fields are read, so it spans just the signed parameters. For
  // X25519 that is 1 + 2 + 1 + 32 = 36 bytes.
  const size_t params_len = body.size() - r.remaining();
  auto code = r.u16();
  auto sig = r.vec(2);
  if (!code || !sig || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerKeyExchange");
  const auto want = static_cast<NamedGroup>(*g);
  // The curve type has to be 3, a named curve. The hybrid group is refused even when it is in
  // groups, as this handshake does not use it.
  if (*curve_type != 3 || want == NamedGroup::X25519MLKEM768 ||
      std::find(groups.begin(), groups.end(), want) == groups.end()) {
    return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "key exchange group");
  }
  // The signature covers both randoms as well as the parameters, which ties the server's key to
  // this one handshake.
  Bytes signed_data = client_random;
  signed_data.insert(signed_data.end(), server_random.begin(), server_random.end());
  signed_data.insert(signed_data.end(), body.begin(), body.begin() + static_cast<ptrdiff_t>(params_len));
  if (!check_signature(*code, signed_data, *sig, false)) return;
  // Stored only after the signature has been checked; on_server_hello_done12 computes the shared
  // secret from these two.
  group12 = want;
  server_public12.assign(point->begin(), point->end());
  add_transcript(raw);
  state = State::Wait12HelloDone;
}

// Needs server_key12 and server_iv12, so it must run after on_server_hello_done12 has cut them
// from the key block.
void Client::Impl::install_12_read(const SuiteInfo& si) {
  read_cipher = RecordCipher::tls12(*cfg.provider, si.aead, server_key12, server_iv12, RecordDirection::Open);
}

// Sends the client's whole flight: an empty Certificate if one was requested, ClientKeyExchange,
// ChangeCipherSpec and Finished. Each handshake message enters the transcript before it is sent,
// because the secrets and the Finished value are computed over it.
void Client::Impl::on_server_hello_done12(ByteView body, ByteView raw) {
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
  // The extended master secret hashes the transcript up to and including ClientKeyExchange, so
  // this must follow that message's add_transcript and precede any later one.
  master12 = prf12(p, si.hash, pms->as_bytes(), "extended master secret", transcript->peek(), 48);
  const size_t key_len = aead_key_length(si.aead);
  const size_t iv_len = si.aead == AeadAlg::ChaCha20Poly1305 ? 12 : 4;
  Bytes seed = server_random;
  seed.insert(seed.end(), client_random.begin(), client_random.end());
  // The block is cut as client key, server key, client IV, server IV. For AES-128-GCM it is 2 * 16
  // + 2 * 4 = 40 bytes, with the keys at 0 and 16 and the IVs at 32 and 36. The seed puts the
  // server random first, the reverse of the signed data in ServerKeyExchange.
  const Bytes kb = prf12(p, si.hash, master12, "key expansion", seed, 2 * key_len + 2 * iv_len);
  auto part = [&](size_t at, size_t len) {
    return Bytes(kb.begin() + static_cast<ptrdiff_t>(at), kb.begin() + static_cast<ptrdiff_t>(at + len));
  };
  const Bytes client_key = part(0, key_len), client_iv = part(2 * key_len, iv_len);
  server_key12 = part(key_len, key_len);
  server_iv12 = part(2 * key_len + iv_len, iv_len);
  // ChangeCipherSpec has to leave before write_cipher is replaced, which makes Finished the first
  // record under the new keys.
  send_ccs();
  write_cipher = RecordCipher::tls12(p, si.aead, client_key, client_iv, RecordDirection::Seal);
  const Bytes fin =
      handshake_message(FINISHED, prf12(p, si.hash, master12, "client finished", transcript->peek(), 12));
  add_transcript(fin);
  send_record(ContentType::Handshake, fin);
  state = State::Wait12ChangeCipherSpec;
}

void Client::Impl::on_finished12(ByteView body, ByteView raw) {
  const SuiteInfo si = suite_info(*suite);
  // Taken before raw is added: the server's value covers the client's Finished but not its own
  // message.
  const Bytes expected = prf12(*cfg.provider, si.hash, master12, "server finished", transcript->peek(), 12);
  if (!ct_equal(body, expected)) return (void)fail(ErrorKind::DecryptError, DECRYPT_ERROR, "server Finished");
  add_transcript(raw);
  state = State::Connected;
}

}  // namespace tls
