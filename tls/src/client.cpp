/*
 * Drives the client's side of a TLS connection purely over memory buffers. Bytes passed to feed()
 * are cut into records, opened if a read key is in place, and sorted by type: handshake bytes
 * gather in hs_buf until whole messages can go to the handler for the current state, and
 * application data is appended to plaintext. Everything for the server goes through out, which the
 * caller must empty with take_output(), also after an error. The failed member ties it together:
 * once set it ends processing, and later feed() and write() calls return that same error.
 */
#include "tls/client.h"

#include <algorithm>

#include "client_impl.h"

namespace tls {

// Built on first use and shared by reference afterwards; each ClientConfig copies it, so editing a
// config's list leaves this one alone.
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

// The aliasing constructor with an empty owner gives a non-null pointer without a reference count,
// so connect()'s test for missing roots passes even when the store holds no certificates.
std::shared_ptr<const x509::RootStore> system_roots() {
  // The store is a process-wide static; the handle does not own it.
  return std::shared_ptr<const x509::RootStore>(std::shared_ptr<void>(), &x509::RootStore::system());
}

}  // namespace

ClientConfig ClientConfig::current() {
  ClientConfig c;
  c.provider = lc_provider();
  c.roots = system_roots();
  return c;
}

// Overwrites both alpn and refuse_ip_literal whatever they held, so a custom ALPN list has to be
// set after this call. Other settings are left as they are.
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

// The hybrid group is dropped from both lists because this provider lacks it; initial_shares must
// stay within groups.
ClientConfig ClientConfig::legacy() {
  ClientConfig c;
  c.provider = nettle_provider();
  c.roots = system_roots();
  c.groups = {NamedGroup::X25519, NamedGroup::Secp256r1, NamedGroup::Secp384r1};
  c.initial_shares = {NamedGroup::X25519};
  return c;
}

namespace {

// The length field of a handshake message has 24 bits and could announce almost 16 MiB; this bound
// of 262144 bytes limits how much hs_buf collects for one message.
constexpr size_t MAX_HANDSHAKE_MESSAGE = 1 << 18;

// Picks the alert that tells the server why its chain was refused. Kinds without a case of their
// own, such as HostMismatch or BadSignature, go out as BAD_CERTIFICATE.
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

// Only the first failure counts: a later call returns the stored error and queues no second alert.
// The alert is sealed if a write cipher is already installed.
Error Client::Impl::fail(ErrorKind k, uint8_t alert, std::string detail) {
  if (failed) return *failed;
  failed = Error(k, std::move(detail), alert);
  send_alert(alert);
  return *failed;
}

// Keeps the kind and detail of an error found elsewhere, but records the alert sent here in place
// of any it carried.
Error Client::Impl::fail(const Error& e, uint8_t alert) {
  if (failed) return *failed;
  failed = Error(e.kind(), e.detail(), alert);
  send_alert(alert);
  return *failed;
}

// Splits the body into records of at most MAX_PLAINTEXT bytes. The count rounds up: a body of 2 *
// MAX_PLAINTEXT + 1 bytes takes three records, the last holding one byte.
void Client::Impl::send_record(ContentType type, ByteView body) {
  // Room for every record of the write at once: a large write is sealed straight into place.
  const size_t records = std::max<size_t>(1, (body.size() + MAX_PLAINTEXT - 1) / MAX_PLAINTEXT);
  reserve_more(out, body.size() + records * RECORD_OVERHEAD);
  // The second half of the condition lets an empty body through once, so it still yields one empty
  // record.
  for (size_t at = 0; at < body.size() || (at == 0 && body.empty()); at += MAX_PLAINTEXT) {
    const ByteView chunk = body.subspan(at, std::min(MAX_PLAINTEXT, body.size() - at));
    if (write_cipher) {
      write_cipher->seal_append(type, chunk, out);
    } else {
      const Bytes rec = plain_record(type, chunk, plain_version);
      out.insert(out.end(), rec.begin(), rec.end());
    }
    if (body.empty()) break;
  }
}

// Level 1 is a warning, 2 is fatal. Only the three alerts that do not report a failure go out as
// warnings.
void Client::Impl::send_alert(uint8_t desc) {
  const uint8_t level = desc == CLOSE_NOTIFY || desc == USER_CANCELED || desc == NO_RENEGOTIATION ? 1 : 2;
  const uint8_t a[2] = {level, desc};
  send_record(ContentType::Alert, a);
}

// Built with plain_record directly, bypassing write_cipher, because change_cipher_spec travels
// unprotected even when keys are installed.
void Client::Impl::send_ccs() {
  const uint8_t one = 1;
  const Bytes rec = plain_record(ContentType::ChangeCipherSpec, ByteView(&one, 1));
  out.insert(out.end(), rec.begin(), rec.end());
  sent_ccs = true;
}

// The transcript hash depends on the suite the server picks, so messages before that choice are
// kept raw and hashed later.
void Client::Impl::add_transcript(ByteView msg) {
  if (transcript) {
    transcript->update(msg);
  } else {
    pending_transcript.insert(pending_transcript.end(), msg.begin(), msg.end());
  }
}

// Replays the kept messages in their original order, then drops them; from here on add_transcript
// feeds the hash directly.
void Client::Impl::start_transcript(HashAlg h) {
  transcript = cfg.provider->hash(h);
  transcript->update(pending_transcript);
  pending_transcript.clear();
}

const SchemeInfo* Client::Impl::offered_scheme(uint16_t code) const {
  for (const auto* s : schemes)
    if (s->code == code) return s;
  return nullptr;
}

// Takes any split of the stream: an incomplete record waits in the reader for the next call.
// Records after close_notify are not processed.
base::Result<void, Error> Client::Impl::feed(ByteView data) {
  if (failed) return base::err(*failed);
  reader.feed(data);
  RecordError rerr;
  while (!failed && !peer_closed) {
    auto rec = reader.next(rerr);
    if (!rec) break;
    handle_record(*rec);
  }
  // next() returns nothing both when more bytes are needed and when the header is bad; rerr tells
  // the two apart.
  if (!failed && rerr != RecordError::None) {
    fail(rerr == RecordError::Overflow ? ErrorKind::RecordOverflow : ErrorKind::Decode,
         rerr == RecordError::Overflow ? RECORD_OVERFLOW : DECODE_ERROR, "record header");
  }
  if (failed) return base::err(*failed);
  return {};
}

void Client::Impl::handle_record(const Record& rec) {
  // Handled before any decryption, since the record is unprotected even when a read cipher is
  // active.
  if (rec.type == ContentType::ChangeCipherSpec) return handle_ccs(rec);
  ContentType type = rec.type;
  // A view into the reader's buffer: the record as it came, or its plaintext opened where it lay.
  ByteView body;
  // A TLS 1.2 server sends in the clear until its change_cipher_spec, so records in that state are
  // read as plaintext.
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
    // TLS 1.3 hides the real content type inside the ciphertext, so the type from the opened
    // record replaces the outer one.
    type = opened->first;
    body = opened->second;
  } else {
    if (rec.fragment.size() > MAX_PLAINTEXT) return (void)fail(ErrorKind::RecordOverflow, RECORD_OVERFLOW);
    if (type == ContentType::ApplicationData) {
      return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "unprotected application data");
    }
    body = rec.fragment;
  }
  // Empty application data is legal and simply adds nothing; an empty handshake or alert record is
  // an error.
  if (body.empty() && type != ContentType::ApplicationData) {
    return (void)fail(ErrorKind::Decode, DECODE_ERROR, "empty record");
  }
  switch (type) {
    case ContentType::Handshake:
      // A message may span several records and a record may hold several messages, hence the
      // buffer between them.
      hs_buf.insert(hs_buf.end(), body.begin(), body.end());
      return drain_handshake();
    case ContentType::Alert:
      return handle_alert(body);
    case ContentType::ApplicationData:
      // A non-empty hs_buf means a handshake message is half received, and application data must
      // not be interleaved with it.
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

void Client::Impl::handle_ccs(const Record& rec) {
  if (rec.fragment.size() != 1 || rec.fragment[0] != 1) {
    return (void)fail(ErrorKind::Decode, DECODE_ERROR, "change_cipher_spec");
  }
  if (version == Version::Tls12 && state == State::Wait12ChangeCipherSpec) {
    // Leftover handshake bytes would make one message straddle the key change, half read under
    // each protection.
    if (!hs_buf.empty()) return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE);
    const SuiteInfo si = suite_info(*suite);
    install_12_read(si);
    state = State::Wait12Finished;
    return;
  }
  // TLS 1.3 compatibility mode: one unprotected change_cipher_spec may come during the handshake.
  const bool tls13_handshake =
      state != State::Connected && version != Version::Tls12 && (state != State::WaitServerHello || retried);
  // A record that passes is ignored, with no change of state. The second clause covers the time
  // before the server has settled a version; after the handshake, or at another point in TLS 1.2,
  // the record is refused.
  if (!tls13_handshake && !(state == State::WaitServerHello && !version)) {
    return (void)fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "change_cipher_spec");
  }
}

// Errors are stored directly instead of through fail(), so an alert from the server is not
// answered with one of ours.
void Client::Impl::handle_alert(ByteView body) {
  if (body.size() != 2) return (void)fail(ErrorKind::Decode, DECODE_ERROR, "alert");
  const uint8_t desc = body[1];
  if (desc == CLOSE_NOTIFY) {
    peer_closed = true;
    // Once connected, close_notify is an orderly end and feed() still succeeds; before that it
    // means the handshake cannot finish.
    if (state != State::Connected) failed = Error(ErrorKind::Eof, "close_notify during the handshake", desc);
    return;
  }
  if (desc == USER_CANCELED) return;
  if (version == Version::Tls12 && body[0] == 1 && desc == NO_RENEGOTIATION) return;
  // The level byte no longer matters here: whatever alert is left ends the connection, even one
  // marked as a warning.
  const ErrorKind k = desc == PROTOCOL_VERSION ? ErrorKind::ProtocolVersion : ErrorKind::AlertReceived;
  failed = Error(k, "alert " + std::to_string(desc), desc);
}

void Client::Impl::drain_handshake() {
  size_t at = 0;
  while (!failed && hs_buf.size() - at >= 4) {
    // The header is one type byte and a three-byte big-endian length: 0b 00 01 02 gives 258, so
    // 262 bytes must be present before the message is handled.
    const size_t len = (size_t{hs_buf[at + 1]} << 16) | (size_t{hs_buf[at + 2]} << 8) | hs_buf[at + 3];
    // Checked before waiting for the body, so an oversized claim fails at once instead of being
    // buffered.
    if (len > MAX_HANDSHAKE_MESSAGE)
      return (void)fail(ErrorKind::Decode, DECODE_ERROR, "handshake message size");
    if (hs_buf.size() - at < 4 + len) break;
    // A copy, so the views given to the handlers do not depend on hs_buf.
    const Bytes msg(hs_buf.begin() + static_cast<ptrdiff_t>(at),
                    hs_buf.begin() + static_cast<ptrdiff_t>(at + 4 + len));
    at += 4 + len;
    const bool last = at == hs_buf.size();
    handle_message(msg[0], ByteView(msg).subspan(4), msg, last);
  }
  // Removes all handled messages in one step; a partial one moves to the front and waits for the
  // next record.
  hs_buf.erase(hs_buf.begin(), hs_buf.begin() + static_cast<ptrdiff_t>(std::min(at, hs_buf.size())));
}

// For messages after which the server's keys change: bytes behind one in the buffer came under the
// old keys and must not be taken as sent under the new.
bool Client::Impl::key_change_ok(bool last) {
  if (last) return true;
  fail(ErrorKind::UnexpectedMessage, UNEXPECTED_MESSAGE, "data after a key change");
  return false;
}

// Accepts only the message types the current state expects; a break leads to the
// unexpected-message failure at the end. Handlers get raw, header included, for the transcript and
// body for parsing.
void Client::Impl::handle_message(uint8_t type, ByteView body, ByteView raw, bool last) {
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
      // The optional TLS 1.2 request is accepted once and leaves the state alone. It still has to
      // enter the transcript, or the Finished values would not match.
      if (type == CERTIFICATE_REQUEST && !cert_requested) {
        cert_requested = true;
        add_transcript(raw);
        return;
      }
      if (type != SERVER_HELLO_DONE) break;
      return on_server_hello_done12(body, raw);
    // The server's next step is a change_cipher_spec record, which handle_ccs deals with, so any
    // handshake message here is out of order.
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

// Expects a list with exactly one non-empty name: 00 03 02 68 32 is a list of 3 bytes holding a
// 2-byte name, "h2". If no ALPN was offered, any answer is refused.
bool Client::Impl::take_alpn(ByteView d) {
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

bool Client::Impl::verify_chain(const std::vector<Bytes>& chain) {
  auto v = x509::verify_server_chain(*cfg.provider, *cfg.roots, chain, name, now());
  if (!v) {
    uint8_t alert = BAD_CERTIFICATE;
    cert_error_alert(v.error(), alert);
    fail(v.error(), alert);
    return false;
  }
  // check_signature() reads the key from this leaf, so the chain has to be verified first.
  leaf = std::move(*v);
  return true;
}

bool Client::Impl::check_signature(uint16_t code, ByteView message, ByteView sig, bool tls13) {
  const SchemeInfo* s = offered_scheme(code);
  if (!s) return fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "signature scheme not offered"), false;
  const KeyType kt = leaf->key.type;
  bool fits;
  if (s->alg.kind == SigKind::Ecdsa) {
    const bool ec = kt == KeyType::EcP256 || kt == KeyType::EcP384 || kt == KeyType::EcP521;
    // A TLS 1.2 ECDSA scheme fixes only the hash, while in TLS 1.3 it also fixes the curve. A
    // scheme for EcP256 with an EcP384 key therefore fits the former but not the latter.
    fits = ec && (!tls13 || kt == *s->curve);
  } else {
    fits = kt == *s->curve;
  }
  // TLS 1.3 forbids PKCS#1 v1.5 for handshake signatures, even if the scheme was offered.
  if (tls13 && s->alg.kind == SigKind::RsaPkcs1) fits = false;
  if (!fits)
    return fail(ErrorKind::IllegalParameter, ILLEGAL_PARAMETER, "signature scheme for the key"), false;
  if (!cfg.provider->verify(leaf->key, s->alg, message, sig)) {
    return fail(ErrorKind::DecryptError, DECRYPT_ERROR, "server signature"), false;
  }
  return true;
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the public header
// only declares.
Client::~Client() = default;

base::Result<std::unique_ptr<Client>, Error> Client::connect(ClientConfig config, std::string_view host) {
  // Both pointers are dereferenced when the chain is verified, so a config without them is turned
  // away before any handshake starts.
  if (!config.provider) return base::err(Error(ErrorKind::InternalError, "no crypto provider"));
  if (!config.roots) return base::err(Error(ErrorKind::UnknownIssuer, "no trust anchors"));
  auto name = x509::server_name(host);
  if (!name) return base::err(name.error());
  if (name->is_ip && config.refuse_ip_literal) return base::err(Error(ErrorKind::InvalidDnsName));
  auto impl = std::make_unique<Impl>();
  impl->cfg = std::move(config);
  impl->name = std::move(*name);
  if (auto e = impl->start()) return base::err(std::move(*e));
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

// Works after a failure too, which is how the final alert reaches the transport.
Bytes Client::take_output() { return std::exchange(impl_->out, {}); }
base::Result<void, Error> Client::feed(ByteView data) { return impl_->feed(data); }

// An end of transport without close_notify may mean the data was cut short, so it is reported as
// Eof, and the error sticks for later calls.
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

// Turns false again if the connection fails after the handshake.
bool Client::handshake_complete() const { return impl_->state == Impl::State::Connected && !impl_->failed; }
Bytes Client::take_plaintext() { return std::exchange(impl_->plaintext, {}); }
void Client::take_plaintext(Bytes& into) {
  // clear() keeps the capacity, so after the swap the next records are appended to the caller's
  // old storage.
  into.clear();
  std::swap(into, impl_->plaintext);
}

base::Result<void, Error> Client::write(ByteView data) {
  Impl& i = *impl_;
  if (i.failed) return base::err(*i.failed);
  if (i.state != Impl::State::Connected)
    return base::err(Error(ErrorKind::InternalError, "handshake not complete"));
  // Only our own close() blocks writing; data can still be sent after the server's close_notify.
  if (i.write_closed) return base::err(Error(ErrorKind::Closed, "write after close"));
  // An empty write succeeds without producing a record.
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

// Repeated calls, or one after a failure, do nothing. Only the sending side closes: feed() goes on
// accepting data from the server.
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
