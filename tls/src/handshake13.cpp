// TLS 1.3: the ServerHello and HelloRetryRequest, the server's encrypted flight, the client's
// Finished and what comes after the handshake.

#include "client_impl.h"

namespace tls {

namespace {

// A ServerHello whose random equals these bytes is handled as a HelloRetryRequest.
const uint8_t HRR_RANDOM[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

}  // namespace

// Parses the one wire format shared by three messages and routes them: a TLS 1.2 ServerHello to
// on_server_hello12, a HelloRetryRequest to on_hello_retry, and a TLS 1.3 ServerHello through the
// key exchange below. body is parsed, while raw is what enters the transcript.
void Client::Impl::on_server_hello(ByteView body, ByteView raw, bool last) {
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
  // The extension block may be absent. exts then stays empty, no supported_versions is found, and
  // the message can only be TLS 1.2.
  if (!r.empty()) {
    auto ext_block = r.vec(2);
    if (!ext_block || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerHello");
    wire::Reader er(*ext_block);
    while (!er.empty()) {
      auto t = er.u16();
      auto d = er.vec(2);
      if (!t || !d) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "ServerHello extensions");
      // emplace leaves the first entry in place and reports false for a repeated type. The stored
      // values are views into body, so they must not outlive it.
      if (!exts.emplace(*t, *d).second) {
        return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "duplicate extension");
      }
    }
  }
  const bool is_hrr = std::equal(random->begin(), random->end(), HRR_RANDOM);
  plain_version = 0x0303;
  // This extension alone decides the version. When present it has to select 0x0304 with a legacy
  // version of 0x0303; when absent the legacy version counts.
  const auto sv = exts.find(EXT_SUPPORTED_VERSIONS);
  if (sv != exts.end()) {
    wire::Reader vr(sv->second);
    auto v = vr.u16();
    if (!v || !vr.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "supported_versions");
    if (*v != 0x0304 || *legacy_version != 0x0303) {
      return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "selected version");
    }
  } else {
    // Both a retry request and the ServerHello that follows one belong to TLS 1.3, so neither may
    // fall back to TLS 1.2.
    if (is_hrr || retried) return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "version");
    if (*legacy_version < 0x0303) {
      return (void)fail(ErrorKind::ProtocolVersion, PROTOCOL_VERSION, "server offers TLS 1.1 or older");
    }
    // A legacy version above 0x0303 without the extension is refused too, as is TLS 1.2 when the
    // configuration turns it off.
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
  // hrr_suite is set only by a retry. Its hash already built the restarted transcript, so another
  // suite could not continue it.
  if (hrr_suite && chosen != *hrr_suite) {
    return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "cipher suite changed after retry");
  }
  for (const auto& [t, _] : exts) {
    // A cookie is accepted only in a retry request. Others, such as ALPN, belong in
    // EncryptedExtensions and are refused here.
    const bool allowed = t == EXT_SUPPORTED_VERSIONS || t == EXT_KEY_SHARE || (is_hrr && t == EXT_COOKIE);
    if (!allowed)
      return (void)fail(ErrorKind::IllegalParameter, UNSUPPORTED_EXTENSION, "ServerHello extension");
  }
  // Also set for a retry request; on_hello_retry then moves suite to hrr_suite and clears both
  // again.
  version = Version::Tls13;
  suite = chosen;
  const SuiteInfo si = suite_info(chosen);
  const auto ks_ext = exts.find(EXT_KEY_SHARE);
  if (ks_ext == exts.end()) return (void)fail(ErrorKind::IllegalParameter, MISSING_EXTENSION, "key_share");

  // This must branch before the key share is parsed: a retry request carries a group alone, a
  // ServerHello a group and a key.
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
  // mine points into shares, so the group is copied before clear() destroys the object.
  group = mine->group();
  shares.clear();

  // After a retry the transcript already exists and holds the first exchange; starting it again
  // would lose that.
  if (!transcript) start_transcript(si.hash);
  add_transcript(raw);
  ks = std::make_unique<KeySchedule>(*cfg.provider, si.hash);
  const Bytes hs = ks->handshake_secret(shared->as_bytes());
  // Both handshake traffic secrets use the hash up to and including ServerHello, hence the
  // add_transcript above.
  const Bytes th = transcript->peek();
  c_hs = ks->derive_secret(hs, "c hs traffic", th);
  s_hs = ks->derive_secret(hs, "s hs traffic", th);
  // The server reads with the client's handshake key from here on (there is no early data), so an
  // alert about its flight, a refused certificate say, must go out under that key: sent in the
  // clear, the server sees only a record it cannot open instead of the reason.
  const TrafficKeys wk = ks->traffic_keys(c_hs, si.aead);
  write_cipher = RecordCipher::tls13(*cfg.provider, si.aead, wk.key, wk.iv, RecordDirection::Seal);
  // Tested after the write key is in place but before the read key changes, so on failure
  // read_cipher is still the old one.
  if (!key_change_ok(last)) return;
  const TrafficKeys rk = ks->traffic_keys(s_hs, si.aead);
  read_cipher = RecordCipher::tls13(*cfg.provider, si.aead, rk.key, rk.iv, RecordDirection::Open);
  if (!read_cipher) return (void)fail(ErrorKind::InternalError, INTERNAL_ERROR, "AEAD unavailable");
  state = State::WaitEncryptedExtensions;
}

// Answers the server's request for another group with a second ClientHello. state is left alone,
// so the real ServerHello comes back through on_server_hello, now with retried set.
void Client::Impl::on_hello_retry(ByteView ks_data, const std::map<uint16_t, ByteView>& exts, ByteView raw,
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
  // The group must be one the client lists but has not yet sent a share for. If only an X25519
  // share went out, a request for Secp256r1 is fine and one for X25519 is refused, since a retry
  // would change nothing.
  if (!known || had) return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "retry group");
  if (auto c = exts.find(EXT_COOKIE); c != exts.end()) {
    wire::Reader cr(c->second);
    auto v = cr.vec(2);
    if (!v || v->empty() || !cr.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "cookie");
    cookie.assign(v->begin(), v->end());
  }
  // Checked before the transcript and shares are replaced: the server has to wait for the second
  // ClientHello, so nothing may follow this message.
  if (!last)
    return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "data after HelloRetryRequest");
  retried = true;
  // The suite is kept aside for the comparison in on_server_hello, and the live fields go back to
  // undecided.
  hrr_suite = suite;
  suite.reset();
  version.reset();
  // The transcript restarts from a synthetic message holding the first ClientHello's hash.
  const Bytes ch1_hash = cfg.provider->digest(si.hash, pending_transcript);
  pending_transcript.clear();
  // A handshake header, type and three-byte length, goes before the hash. With SHA-256 the length
  // is 32 and the whole message 36 bytes.
  Bytes synthetic = {MESSAGE_HASH, 0, 0, static_cast<uint8_t>(ch1_hash.size())};
  synthetic.insert(synthetic.end(), ch1_hash.begin(), ch1_hash.end());
  transcript = cfg.provider->hash(si.hash);
  transcript->update(synthetic);
  transcript->update(raw);
  // The old private keys are dropped and a single share for the requested group replaces them
  // before client_hello() builds the new message.
  shares.clear();
  shares.push_back(cfg.provider->key_share(want));
  if (!shares.back()) return (void)fail(ErrorKind::InternalError, INTERNAL_ERROR, "key share");
  const Bytes ch2 = client_hello();
  // The transcript now holds the synthetic message, the retry request and the second ClientHello,
  // in that order; the server must hash the same sequence.
  transcript->update(ch2);
  if (!sent_ccs) send_ccs();
  send_record(ContentType::Handshake, ch2);
}

void Client::Impl::on_encrypted_extensions(ByteView body, ByteView raw) {
  wire::Reader r(body);
  auto block = r.vec(2);
  if (!block || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "EncryptedExtensions");
  wire::Reader er(*block);
  std::vector<uint16_t> seen;
  while (!er.empty()) {
    auto t = er.u16();
    auto d = er.vec(2);
    if (!t || !d) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "EncryptedExtensions");
    // Unlike on_server_hello, which keeps extensions in a map, this loop handles each as it is
    // read and so tracks the types itself.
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
      // supported_groups is let through unread; any type not handled above ends the handshake.
      return (void)fail(ErrorKind::IllegalParameter, UNSUPPORTED_EXTENSION, "EncryptedExtensions extension");
    }
  }
  add_transcript(raw);
  state = State::WaitCertificateOrRequest;
}

// Only records that a certificate was asked for, and the context to echo. The answer waits for
// on_finished13, because the client's flight follows the server's Finished. The request's
// extensions are checked for length but not read.
void Client::Impl::on_certificate_request13(ByteView body, ByteView raw) {
  wire::Reader r(body);
  auto ctx = r.vec(1);
  auto exts = r.vec(2);
  if (!ctx || !exts || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "CertificateRequest");
  cert_requested = true;
  request_context.assign(ctx->begin(), ctx->end());
  add_transcript(raw);
  state = State::WaitCertificate;
}

void Client::Impl::on_certificate13(ByteView body, ByteView raw) {
  wire::Reader r(body);
  auto ctx = r.vec(1);
  auto list = r.vec(3);
  if (!ctx || !list || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "Certificate");
  // A context belongs to answers to a CertificateRequest; the server's own certificate must have
  // none.
  if (!ctx->empty()) return (void)fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "certificate context");
  std::vector<Bytes> chain;
  wire::Reader lr(*list);
  while (!lr.empty()) {
    auto cert = lr.vec(3);
    auto exts = lr.vec(2);
    if (!cert || !exts || cert->empty())
      return (void)fail(ErrorKind::Decode, DECODE_ERROR, "CertificateEntry");
    // Tested before the append, so sixteen certificates pass and a seventeenth is refused.
    if (chain.size() >= 16) return (void)fail(ErrorKind::BadCertificate, BAD_CERTIFICATE, "chain too long");
    chain.emplace_back(cert->begin(), cert->end());
  }
  if (chain.empty()) return (void)fail(ErrorKind::BadCertificate, DECODE_ERROR, "no certificate");
  if (!verify_chain(chain)) return;
  add_transcript(raw);
  state = State::WaitCertificateVerify;
}

// Proves that the server holds the leaf's private key. The signature covers the transcript through
// Certificate, so the hash is taken before raw is added.
void Client::Impl::on_certificate_verify13(ByteView body, ByteView raw) {
  wire::Reader r(body);
  auto code = r.u16();
  auto sig = r.vec(2);
  if (!code || !sig || !r.empty()) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "CertificateVerify");
  // 64 spaces, the context string, a zero byte, the transcript hash (RFC 8446 section 4.4.3). Sized
  // once: growing it by inserts makes g++ 12 at -O1 see a copy past the 64 bytes it started with.
  const std::string_view ctx = "TLS 1.3, server CertificateVerify";
  const Bytes th = transcript->peek();
  // The fill value 0x20 supplies the spaces. With SHA-256 the size is 64 + 33 + 1 + 32 = 130: the
  // context at 64, the zero byte at 97 and the hash from 98.
  Bytes content(64 + ctx.size() + 1 + th.size(), 0x20);
  std::copy(ctx.begin(), ctx.end(), content.begin() + 64);
  content[64 + ctx.size()] = 0;
  std::copy(th.begin(), th.end(), content.begin() + static_cast<ptrdiff_t>(64 + ctx.size() + 1));
  if (!check_signature(*code, content, *sig, true)) return;
  add_transcript(raw);
  state = State::WaitFinished;
}

// Ends the handshake: checks the server's Finished, derives the application secrets, sends the
// client's last flight and switches both directions. The order matters because each value depends
// on how far the transcript has grown.
void Client::Impl::on_finished13(ByteView body, ByteView raw) {
  const Bytes expected = ks->finished_verify_data(s_hs, transcript->peek());
  if (!ct_equal(body, expected)) return (void)fail(ErrorKind::DecryptError, DECRYPT_ERROR, "server Finished");
  add_transcript(raw);
  const Bytes master = ks->master_secret();
  // The application secrets cover the transcript through the server's Finished, so the hash is
  // taken before any client message is added.
  const Bytes th = transcript->peek();
  c_ap = ks->derive_secret(master, "c ap traffic", th);
  s_ap = ks->derive_secret(master, "s ap traffic", th);
  const SuiteInfo si = suite_info(*suite);
  const TrafficKeys rk = ks->traffic_keys(s_ap, si.aead);
  // Only the read side moves now. The client's Certificate and Finished still go out under the
  // handshake key, so write_cipher changes after they are sent.
  read_cipher = RecordCipher::tls13(*cfg.provider, si.aead, rk.key, rk.iv, RecordDirection::Open);

  if (!sent_ccs) send_ccs();
  if (cert_requested) {
    // No client certificate: an empty Certificate answers the request.
    wire::Writer w;
    // The context from the request is echoed so that the server can match the answer; the empty
    // list after it means no certificate.
    w.vec(1, [&] { w.bytes(request_context); });
    w.vec(3, [] {});
    const Bytes msg = handshake_message(CERTIFICATE, w.out());
    add_transcript(msg);
    send_record(ContentType::Handshake, msg);
  }
  // Keyed from c_hs, not c_ap, and computed after the optional Certificate has joined the
  // transcript, since Finished must cover it.
  const Bytes fin = handshake_message(FINISHED, ks->finished_verify_data(c_hs, transcript->peek()));
  add_transcript(fin);
  send_record(ContentType::Handshake, fin);
  const TrafficKeys ak = ks->traffic_keys(c_ap, si.aead);
  write_cipher = RecordCipher::tls13(*cfg.provider, si.aead, ak.key, ak.iv, RecordDirection::Seal);
  state = State::Connected;
}

// Handles messages that arrive after the handshake. In TLS 1.2 only a HelloRequest is tolerated,
// declined with an alert while the connection goes on; TLS 1.3 accepts session tickets and key
// updates.
void Client::Impl::on_post_handshake(uint8_t type, ByteView body, bool last) {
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
    // The nonce and the extensions may be empty, the ticket itself may not.
    if (!lifetime || !age_add || !nonce || !ticket || ticket->empty() || !exts || !r.empty()) {
      return (void)fail(ErrorKind::Decode, DECODE_ERROR, "NewSessionTicket");
    }
    return;
  }
  if (type == KEY_UPDATE) {
    if (body.size() != 1 || body[0] > 1) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "KeyUpdate");
    // The server's later records use its next key, so this has to pass before the read secret
    // moves on.
    if (!key_change_ok(last)) return;
    const SuiteInfo si = suite_info(*suite);
    // The new secret replaces the one it came from, so each update builds on the last and one
    // skipped or repeated would leave the two sides with different keys.
    s_ap = ks->next_traffic_secret(s_ap);
    const TrafficKeys rk = ks->traffic_keys(s_ap, si.aead);
    read_cipher = RecordCipher::tls13(*cfg.provider, si.aead, rk.key, rk.iv, RecordDirection::Open);
    // The reply does not ask for an update in return; otherwise the two ends would answer each
    // other without end. It is left out once the write side is closed.
    if (body[0] == 1 && !write_closed) send_key_update(false);
    return;
  }
  fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "post-handshake message " + std::to_string(type));
}

// Announces the change under the current key and only then replaces it: the peer needs the old key
// to read the announcement. This moves c_ap alone; the read side is not touched.
void Client::Impl::send_key_update(bool request) {
  const uint8_t b = request ? 1 : 0;
  send_record(ContentType::Handshake, handshake_message(KEY_UPDATE, ByteView(&b, 1)));
  const SuiteInfo si = suite_info(*suite);
  c_ap = ks->next_traffic_secret(c_ap);
  const TrafficKeys wk = ks->traffic_keys(c_ap, si.aead);
  write_cipher = RecordCipher::tls13(*cfg.provider, si.aead, wk.key, wk.iv, RecordDirection::Seal);
}

}  // namespace tls
