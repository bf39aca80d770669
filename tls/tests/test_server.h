/*
 * Plays the server side of a TLS handshake in the same process as the client: bytes enter through
 * feed() and replies gather in a buffer that take_output() empties. Records are opened once a read
 * key exists, and their handshake bytes are joined into whole messages. A ClientHello with a
 * usable share is answered with the server's flight in one go, and the client's Finished then
 * completes the connection. Each secret hashes the messages before it, so transcript updates and
 * key changes must keep their order. pump() carries bytes between the two ends.
 */
#pragma once
// A small TLS 1.3 server for tests, in memory: it speaks every group of the client (the hybrid
// X25519MLKEM768 included, which no packaged server does), answers with a HelloRetryRequest when the
// client's shares miss its preferred group, signs with an Ed25519 key and echoes application data.
// It can also play a server that knows nothing newer than a given legacy version.

#include <nettle/eddsa.h>

#include <algorithm>
#include <optional>
#include <string>

#include "key_schedule.h"
#include "record.h"
#include "tls/client.h"
#include "tls/x509.h"
#include "wire.h"

namespace tls::test {

class TestServer {
 public:
  struct Options {
    // In order of preference: the first group the client also supports is picked, even if it sent
    // no share for it and a retry is needed.
    std::vector<NamedGroup> groups = {NamedGroup::X25519MLKEM768, NamedGroup::X25519};
    // Fixes the transcript hash and the record AEAD for the whole connection.
    CipherSuite suite = CipherSuite::TLS13_AES_128_GCM_SHA256;
    std::vector<Bytes> chain;             // leaf first
    Bytes ed25519_seed;                   // the leaf's key
    std::optional<uint16_t> legacy_only;  // answer as a server of this version (no TLS 1.3)
    // How much of EncryptedExtensions, Certificate, CertificateVerify, Finished to send (fuzzing
    // supplies the rest through seal()).
    int flight_messages = 4;
  };

  TestServer(Options o, std::shared_ptr<const Provider> p) : o_(std::move(o)), p_(std::move(p)) {
    // Reads 32 bytes, so the seed must be set before construction. It is taken from o_ because o
    // has been moved from.
    ed25519_sha512_public_key(pub_, o_.ed25519_seed.data());
  }

  // The key seed of a certtool PKCS#8 Ed25519 key: its last 32 bytes.
  static Bytes ed25519_seed_from_pem(const std::string& pem) {
    auto der = x509::pem_decode(pem, "PRIVATE KEY");
    // No key block, or one too short, gives an empty seed.
    if (der.empty() || der[0].size() < 32) return {};
    return Bytes(der[0].end() - 32, der[0].end());
  }

  Bytes take_output() { return std::exchange(out_, {}); }
  std::optional<NamedGroup> group() const { return group_; }
  bool retried() const { return retried_; }
  bool connected() const { return connected_; }
  // A record under the server's current write key (handshake keys while the flight is incomplete).
  Bytes seal(ContentType type, ByteView body) { return write_->seal(type, body); }

  // Returns false when the server gave up (it then sent an alert).
  bool feed(ByteView data) {
    reader_.feed(data);
    RecordError err;
    while (auto rec = reader_.next(err)) {
      // Skipped before any decryption, since this record arrives unprotected even when a read key
      // is set.
      if (rec->type == ContentType::ChangeCipherSpec) continue;
      ContentType type = rec->type;
      Bytes body(rec->fragment.begin(), rec->fragment.end());
      // No read key exists until the ServerHello is sent, so both ClientHellos of a retry are
      // taken as plain text.
      if (read_) {
        auto opened = read_->open(rec->type, rec->fragment, err);
        if (!opened) return false;
        type = opened->first;
        body.assign(opened->second.begin(), opened->second.end());
      }
      if (type == ContentType::Alert) return false;
      if (type == ContentType::ApplicationData) {
        // Data is echoed only after the client's Finished has been checked.
        if (!connected_) return false;
        out_append(write_->seal(ContentType::ApplicationData, body));
        continue;
      }
      // A message may span records and a record may hold several messages, so an incomplete rest
      // waits here for the next call.
      hs_.insert(hs_.end(), body.begin(), body.end());
      while (hs_.size() >= 4) {
        // The length is 24 bits, big-endian, after the type byte: 01 00 01 2c means a body of 300,
        // and nothing is handled until 304 bytes are there.
        const size_t len = (size_t{hs_[1]} << 16) | (size_t{hs_[2]} << 8) | hs_[3];
        if (hs_.size() < 4 + len) break;
        const Bytes msg(hs_.begin(), hs_.begin() + static_cast<ptrdiff_t>(4 + len));
        hs_.erase(hs_.begin(), hs_.begin() + static_cast<ptrdiff_t>(4 + len));
        if (!handle(msg)) return false;
      }
    }
    // The loop ends both when more bytes are needed and when a record is bad; err tells the two
    // apart.
    return err == RecordError::None;
  }

 private:
  void out_append(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void send_plain(ContentType t, const Bytes& body) { out_append(plain_record(t, body)); }
  static Bytes msg(uint8_t type, const Bytes& body) {
    wire::Writer w;
    w.u8(type);
    w.vec(3, [&] { w.bytes(body); });
    return w.take();
  }
  HashAlg hash() const {
    return o_.suite == CipherSuite::TLS13_AES_256_GCM_SHA384 ? HashAlg::Sha384 : HashAlg::Sha256;
  }
  AeadAlg aead() const {
    return o_.suite == CipherSuite::TLS13_AES_256_GCM_SHA384 ? AeadAlg::Aes256Gcm : AeadAlg::Aes128Gcm;
  }

  bool handle(const Bytes& m) {
    if (m[0] == 1) return client_hello(m);
    // A Finished (type 20) counts only once the key schedule exists, that is, after a ServerHello.
    if (m[0] == 20 && ks_) {
      // The transcript ends at the server's own Finished here, as the client's must cover that and
      // not itself.
      const Bytes expected = ks_->finished_verify_data(c_hs_, transcript_->peek());
      // Comparing with both ends given makes a Finished of the wrong length fail.
      if (!std::equal(m.begin() + 4, m.end(), expected.begin(), expected.end())) return false;
      // The client sends its Finished under the handshake key, so reading moves to the application
      // key only now; writing moved at the end of client_hello().
      const TrafficKeys k = ks_->traffic_keys(c_ap_, aead());
      read_ = RecordCipher::tls13(*p_, aead(), k.key, k.iv, RecordDirection::Open);
      connected_ = true;
      return true;
    }
    return false;
  }

  bool client_hello(const Bytes& m) {
    // Skips the 4-byte message header. The reads whose results are dropped only move past the
    // version, random, suites and compression methods.
    wire::Reader r(ByteView(m).subspan(4));
    r.u16();
    r.bytes(32);
    auto sid = r.vec(1);
    r.vec(2);
    r.vec(1);
    auto exts = r.vec(2);
    if (!sid || !exts) return false;
    session_id_.assign(sid->begin(), sid->end());
    std::vector<std::pair<NamedGroup, Bytes>> shares;
    std::vector<uint16_t> offered_groups;
    std::optional<std::string> alpn;
    wire::Reader er(*exts);
    while (!er.empty()) {
      auto t = er.u16();
      auto d = er.vec(2);
      if (!t || !d) return false;
      wire::Reader dr(*d);
      if (*t == 51) {
        wire::Reader kr(*dr.vec(2));
        while (!kr.empty()) {
          auto g = kr.u16();
          auto k = kr.vec(2);
          shares.emplace_back(static_cast<NamedGroup>(*g), Bytes(k->begin(), k->end()));
        }
      } else if (*t == 10) {
        wire::Reader gr(*dr.vec(2));
        while (!gr.empty()) offered_groups.push_back(*gr.u16());
      } else if (*t == 16) {
        wire::Reader ar(*dr.vec(2));
        // Only the client's first protocol is read, and it is the one accepted later.
        auto first = ar.vec(1);
        alpn = std::string(first->begin(), first->end());
      }
    }
    // Returns before any transcript or key is set up, so the exchange ends with this plain reply.
    if (o_.legacy_only) {
      // A server from before TLS 1.3 answers with its own version and no supported_versions.
      wire::Writer w;
      w.u16(*o_.legacy_only);
      Bytes random(32, 7);
      w.bytes(random);
      w.vec(1, [&] {});
      w.u16(0xC02F);
      w.u8(0);
      send_plain(ContentType::Handshake, msg(2, w.take()));
      return true;
    }
    std::optional<NamedGroup> pick;
    for (NamedGroup g : o_.groups)
      if (std::find(offered_groups.begin(), offered_groups.end(), static_cast<uint16_t>(g)) !=
          offered_groups.end()) {
        pick = g;
        break;
      }
    if (!pick) return false;
    auto share = std::find_if(shares.begin(), shares.end(), [&](const auto& s) { return s.first == *pick; });
    if (share == shares.end()) {
      // One retry at most: a second ClientHello that still lacks the share is refused.
      if (retried_) return false;
      retried_ = true;
      // The transcript restarts from the hash of the first ClientHello.
      const Bytes h = p_->digest(hash(), m);
      transcript_ = p_->hash(hash());
      // Stands in for the first ClientHello as a message of type 254 whose body is the hash. With
      // SHA-256 that is fe 00 00 20 and 32 bytes, 36 in all.
      Bytes synthetic = {254, 0, 0, static_cast<uint8_t>(h.size())};
      synthetic.insert(synthetic.end(), h.begin(), h.end());
      transcript_->update(synthetic);
      static const uint8_t HRR[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                      0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                      0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
      // A HelloRetryRequest has the form of a ServerHello with a fixed random, so the same builder
      // serves. Its key_share names the group and carries no key.
      const Bytes hrr = server_hello(ByteView(HRR, 32), [&](wire::Writer& w) {
        w.u16(51);
        w.vec(2, [&] { w.u16(static_cast<uint16_t>(*pick)); });
      });
      transcript_->update(hrr);
      send_plain(ContentType::Handshake, hrr);
      return true;
    }
    // After a retry the transcript already holds the hash message and the HelloRetryRequest and
    // must not be restarted.
    if (!transcript_) transcript_ = p_->hash(hash());
    transcript_->update(m);
    auto resp = p_->respond_share(*pick, share->second);
    if (!resp) return false;
    group_ = *pick;
    Bytes random(32);
    p_->random(random);
    const Bytes sh = server_hello(random, [&](wire::Writer& w) {
      w.u16(51);
      w.vec(2, [&] {
        w.u16(static_cast<uint16_t>(*pick));
        w.vec(2, [&] { w.bytes(resp->public_value); });
      });
    });
    // Must precede the derivations below, as the handshake secrets cover the ServerHello.
    transcript_->update(sh);
    send_plain(ContentType::Handshake, sh);
    // Not a handshake message, so it stays out of the transcript.
    send_plain(ContentType::ChangeCipherSpec, Bytes{1});

    ks_ = std::make_unique<KeySchedule>(*p_, hash());
    const Bytes hs = ks_->handshake_secret(resp->secret.as_bytes());
    c_hs_ = ks_->derive_secret(hs, "c hs traffic", transcript_->peek());
    const Bytes s_hs = ks_->derive_secret(hs, "s hs traffic", transcript_->peek());
    const TrafficKeys wk = ks_->traffic_keys(s_hs, aead());
    write_ = RecordCipher::tls13(*p_, aead(), wk.key, wk.iv, RecordDirection::Seal);
    const TrafficKeys rk = ks_->traffic_keys(c_hs_, aead());
    read_ = RecordCipher::tls13(*p_, aead(), rk.key, rk.iv, RecordDirection::Open);

    Bytes flight;
    // Keeps flight and transcript in step; the whole flight then goes out as one record.
    auto add = [&](const Bytes& message) {
      transcript_->update(message);
      flight.insert(flight.end(), message.begin(), message.end());
    };
    wire::Writer ee;
    ee.vec(2, [&] {
      if (alpn) {
        ee.u16(16);
        // Three nested lengths: for "http/1.1" the name is 8, the list 9 and the extension 11.
        ee.vec(2, [&] { ee.vec(2, [&] { ee.vec(1, [&] { ee.str(*alpn); }); }); });
      }
    });
    int budget = o_.flight_messages;
    // Messages beyond the budget are still built, but reach neither the flight nor the transcript.
    auto add_counted = [&](const Bytes& message) {
      if (budget-- > 0) add(message);
    };
    add_counted(msg(8, ee.take()));
    wire::Writer cert;
    cert.vec(1, [] {});
    cert.vec(3, [&] {
      for (const auto& c : o_.chain) {
        cert.vec(3, [&] { cert.bytes(c); });
        cert.vec(2, [] {});
      }
    });
    add_counted(msg(11, cert.take()));
    // The signed text is 64 spaces, the context string, a zero byte and the transcript hash: 64 +
    // 33 + 1 + 32 = 130 bytes with SHA-256.
    Bytes content(64, 0x20);
    const std::string ctx = "TLS 1.3, server CertificateVerify";
    content.insert(content.end(), ctx.begin(), ctx.end());
    content.push_back(0);
    // Taken after Certificate is added and before CertificateVerify, which cannot cover itself.
    const Bytes th = transcript_->peek();
    content.insert(content.end(), th.begin(), th.end());
    uint8_t sig[64];
    ed25519_sha512_sign(pub_, o_.ed25519_seed.data(), content.size(), content.data(), sig);
    wire::Writer cv;
    cv.u16(0x0807);
    cv.vec(2, [&] { cv.bytes(ByteView(sig, 64)); });
    add_counted(msg(15, cv.take()));
    // The argument is computed before the message is added, so it covers everything up to
    // CertificateVerify.
    add_counted(msg(20, ks_->finished_verify_data(s_hs, transcript_->peek())));
    if (!flight.empty()) out_append(write_->seal(ContentType::Handshake, flight));
    if (o_.flight_messages < 4) return true;

    // The application secrets cover the server's Finished, so they can be derived only when the
    // full flight was added.
    const Bytes master = ks_->master_secret();
    c_ap_ = ks_->derive_secret(master, "c ap traffic", transcript_->peek());
    const Bytes s_ap = ks_->derive_secret(master, "s ap traffic", transcript_->peek());
    const TrafficKeys ak = ks_->traffic_keys(s_ap, aead());
    // Replaced only after the flight is sealed under the handshake key. From here the server can
    // write application data, while it still reads under the client's handshake key.
    write_ = RecordCipher::tls13(*p_, aead(), ak.key, ak.iv, RecordDirection::Seal);
    return true;
  }

  template <class Exts>
  Bytes server_hello(ByteView random, Exts&& exts) {
    wire::Writer w;
    // The version field stays at the TLS 1.2 value; the real version, 0x0304, goes in extension 43
    // (supported_versions).
    w.u16(0x0303);
    w.bytes(random);
    // Echoes the client's session id, which a TLS 1.3 client checks.
    w.vec(1, [&] { w.bytes(session_id_); });
    w.u16(static_cast<uint16_t>(o_.suite));
    w.u8(0);
    w.vec(2, [&] {
      w.u16(43);
      w.vec(2, [&] { w.u16(0x0304); });
      exts(w);
    });
    return msg(2, w.take());
  }

  Options o_;
  std::shared_ptr<const Provider> p_;
  uint8_t pub_[32];
  RecordReader reader_;
  std::unique_ptr<RecordCipher> read_, write_;
  Bytes hs_, out_, session_id_, c_hs_, c_ap_;
  std::unique_ptr<Hash> transcript_;
  std::unique_ptr<KeySchedule> ks_;
  std::optional<NamedGroup> group_;
  bool retried_ = false, connected_ = false;
};

// Runs client and server against each other in memory until neither has anything to send.
inline std::optional<Error> pump(Client& c, TestServer& s) {
  // The limit keeps two ends that never fall silent from looping forever.
  for (int round = 0; round < 16; ++round) {
    const Bytes to_server = c.take_output();
    // The result is dropped, so a server that gives up is not reported. A return of nullopt means
    // only that the client saw no error; connected() tells whether the handshake finished.
    if (!to_server.empty()) s.feed(to_server);
    const Bytes to_client = s.take_output();
    if (to_client.empty() && to_server.empty()) return std::nullopt;
    if (!to_client.empty()) {
      auto r = c.feed(to_client);
      if (!r) return r.error();
    }
  }
  return std::nullopt;
}

}  // namespace tls::test
