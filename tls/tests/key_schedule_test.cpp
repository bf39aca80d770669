// Key schedule and record protection against the simple 1-RTT example handshake of the TLS 1.3
// example traces, on both providers.
#include "key_schedule.h"

#include <gtest/gtest.h>

#include "record.h"
#include "trace.h"

namespace tls {
namespace {

// Trace::get takes the first line that starts with this text, so both spaces after the number
// matter.
const char* SIMPLE = "3.  Simple 1-RTT Handshake";

class KeyScheduleTrace : public ::testing::TestWithParam<const char*> {
 protected:
  // Without the trace file the test fails when CI is set in the environment and is skipped
  // elsewhere. Both macros return from SetUp at once and keep the test body from running, so
  // provider_ is never used while null.
  void SetUp() override {
    trace_ =
        test::Trace::load(std::string(TORVO_SHARED_TESTDATA) + "/tls13-traces/example-handshake-traces.txt");
    if (!trace_.ok()) {
      if (std::getenv("CI")) FAIL() << "TLS 1.3 example traces missing";
      GTEST_SKIP() << "TLS 1.3 example traces missing";
    }
    provider_ = std::string(GetParam()) == "lc" ? lc_provider() : nettle_provider();
  }
  // Reads the first step that matches and reports an empty block as a failure, so a heading that
  // is not found shows up by name. Steps that occur more than once are read through trace_.get()
  // with an index instead.
  Bytes t(const std::string& step, const std::string& label) const {
    Bytes b = trace_.get(SIMPLE, step, label);
    EXPECT_FALSE(b.empty()) << step << " / " << label;
    return b;
  }
  test::Trace trace_;
  std::shared_ptr<const Provider> provider_;
};

TEST_P(KeyScheduleTrace, SecretsKeysAndRecordsMatchTheTrace) {
  const Provider& p = *provider_;
  KeySchedule ks(p, HashAlg::Sha256);
  EXPECT_EQ(ks.early_secret(), t("{server}  extract secret \"early\"", "secret"));

  const Bytes ch = t("{client}  construct a ClientHello", "ClientHello");
  const Bytes sh = t("{server}  construct a ServerHello", "ServerHello");
  auto transcript = p.hash(HashAlg::Sha256);
  // One running hash serves the whole test. peek() gives the hash so far and leaves the object
  // open for more, so each secret below depends on which messages were added before it.
  transcript->update(ch);
  transcript->update(sh);
  const Bytes hs = ks.handshake_secret(t("{server}  extract secret \"handshake\"", "IKM"));
  EXPECT_EQ(hs, t("{server}  extract secret \"handshake\"", "secret"));

  // Both handshake traffic secrets cover exactly ClientHello and ServerHello. The labels are
  // passed without the "tls13 " prefix that the trace headings show.
  const Bytes c_hs = ks.derive_secret(hs, "c hs traffic", transcript->peek());
  const Bytes s_hs = ks.derive_secret(hs, "s hs traffic", transcript->peek());
  EXPECT_EQ(c_hs, t("{server}  derive secret \"tls13 c hs traffic\"", "expanded"));
  EXPECT_EQ(s_hs, t("{server}  derive secret \"tls13 s hs traffic\"", "expanded"));
  EXPECT_EQ(ks.master_secret(), t("{server}  extract secret \"master\"", "secret"));

  const TrafficKeys s_hs_keys = ks.traffic_keys(s_hs, AeadAlg::Aes128Gcm);
  EXPECT_EQ(s_hs_keys.key, t("{server}  derive write traffic keys for handshake data", "key expanded"));
  EXPECT_EQ(s_hs_keys.iv, t("{server}  derive write traffic keys for handshake data", "iv expanded"));

  // The server's protected flight: EncryptedExtensions..Finished in one record.
  Bytes payload = t("{server}  construct a EncryptedExtensions", "EncryptedExtensions");
  // Kept apart because payload grows to include Finished, while the server's verify data may cover
  // the messages only up to CertificateVerify.
  const Bytes ee = payload;
  // The search is for a substring, and the trailing space keeps the CertificateVerify heading from
  // matching.
  const Bytes cert = t("{server}  construct a Certificate ", "Certificate");
  const Bytes cv = t("{server}  construct a CertificateVerify", "CertificateVerify");
  const Bytes fin = t("{server}  construct a Finished", "Finished");
  for (const Bytes* m : {&cert, &cv, &fin}) payload.insert(payload.end(), m->begin(), m->end());
  // The index counts from 0, so 1 picks the second step with this heading, which is the encrypted
  // flight; the first one carries the ServerHello.
  EXPECT_EQ(payload, trace_.get(SIMPLE, "{server}  send handshake record", "payload", 1));

  auto s_write =
      RecordCipher::tls13(p, AeadAlg::Aes128Gcm, s_hs_keys.key, s_hs_keys.iv, RecordDirection::Seal);
  ASSERT_TRUE(s_write);
  const Bytes sealed = s_write->seal(ContentType::Handshake, payload);
  EXPECT_EQ(sealed, trace_.get(SIMPLE, "{server}  send handshake record", "complete record", 1));

  auto s_read =
      RecordCipher::tls13(p, AeadAlg::Aes128Gcm, s_hs_keys.key, s_hs_keys.iv, RecordDirection::Open);
  RecordError err;
  Bytes arrived = sealed;  // opened where it lies
  // open() takes the record without its 5-byte header. The outer type is ApplicationData for every
  // protected record, and the true type comes back from the decrypted content.
  auto opened = s_read->open(ContentType::ApplicationData, std::span<uint8_t>(arrived).subspan(5), err);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->first, ContentType::Handshake);
  EXPECT_EQ(Bytes(opened->second.begin(), opened->second.end()), payload);
  // The plaintext is a view into arrived, starting where the ciphertext did, so it is valid only
  // as long as that buffer is.
  EXPECT_EQ(opened->second.data(), arrived.data() + 5);

  // Server Finished over ClientHello..CertificateVerify.
  transcript->update(ee);
  transcript->update(cert);
  transcript->update(cv);
  EXPECT_EQ(ks.finished_verify_data(s_hs, transcript->peek()),
            t("{server}  calculate finished \"tls13 finished\"", "finished"));
  // Added only after the server's verify data is computed, since a Finished message cannot cover
  // itself. The application and exporter secrets below do cover it.
  transcript->update(fin);

  const Bytes master = ks.master_secret();
  const Bytes c_ap = ks.derive_secret(master, "c ap traffic", transcript->peek());
  const Bytes s_ap = ks.derive_secret(master, "s ap traffic", transcript->peek());
  EXPECT_EQ(c_ap, t("{server}  derive secret \"tls13 c ap traffic\"", "expanded"));
  EXPECT_EQ(s_ap, t("{server}  derive secret \"tls13 s ap traffic\"", "expanded"));
  EXPECT_EQ(ks.derive_secret(master, "exp master", transcript->peek()),
            t("{server}  derive secret \"tls13 exp master\"", "expanded"));

  // Client Finished, protected under the client handshake key.
  const Bytes c_fin_data = ks.finished_verify_data(c_hs, transcript->peek());
  EXPECT_EQ(c_fin_data, t("{client}  calculate finished \"tls13 finished\":", "finished"));
  const TrafficKeys c_hs_keys = ks.traffic_keys(c_hs, AeadAlg::Aes128Gcm);
  auto c_write =
      RecordCipher::tls13(p, AeadAlg::Aes128Gcm, c_hs_keys.key, c_hs_keys.iv, RecordDirection::Seal);
  const Bytes c_fin = t("{client}  construct a Finished", "Finished");
  EXPECT_EQ(c_write->seal(ContentType::Handshake, c_fin),
            trace_.get(SIMPLE, "{client}  send handshake record", "complete record", 1));
  // The resumption secret is the one secret here that also covers the client's Finished, so this
  // update must come after the others are derived.
  transcript->update(c_fin);
  EXPECT_EQ(ks.derive_secret(master, "res master", transcript->peek()),
            t("{client}  derive secret \"tls13 res master\"", "expanded"));

  // Application data and alerts: the client's records under its first application key (sequence 0
  // and 1), the server's after its NewSessionTicket (sequence 1 and 2).
  const TrafficKeys c_ap_keys = ks.traffic_keys(c_ap, AeadAlg::Aes128Gcm);
  EXPECT_EQ(c_ap_keys.key, t("{client}  derive write traffic keys for application data", "key expanded"));
  const TrafficKeys s_ap_keys = ks.traffic_keys(s_ap, AeadAlg::Aes128Gcm);
  auto c_app = RecordCipher::tls13(p, AeadAlg::Aes128Gcm, c_ap_keys.key, c_ap_keys.iv, RecordDirection::Seal);
  auto s_app = RecordCipher::tls13(p, AeadAlg::Aes128Gcm, s_ap_keys.key, s_ap_keys.iv, RecordDirection::Seal);

  const Bytes nst = t("{server}  construct a NewSessionTicket", "NewSessionTicket");
  // Sealing the ticket uses up sequence 0 of s_app. Without this call the two later server records
  // would get the wrong nonces and match nothing in the trace.
  EXPECT_EQ(s_app->seal(ContentType::Handshake, nst),
            trace_.get(SIMPLE, "{server}  send handshake record", "complete record", 2));
  const Bytes app = t("{client}  send application_data record", "payload");
  EXPECT_EQ(c_app->seal(ContentType::ApplicationData, app),
            t("{client}  send application_data record", "complete record"));
  // The server's record in the trace carries the same payload as the client's, so app serves for
  // both.
  EXPECT_EQ(s_app->seal(ContentType::ApplicationData, app),
            t("{server}  send application_data record", "complete record"));
  // A close_notify alert: level 1 (warning), description 0.
  const Bytes alert = {0x01, 0x00};
  EXPECT_EQ(c_app->seal(ContentType::Alert, alert), t("{client}  send alert record", "complete record"));
  EXPECT_EQ(s_app->seal(ContentType::Alert, alert), t("{server}  send alert record", "complete record"));
}

TEST_P(KeyScheduleTrace, TamperedReplayedAndPaddingOnlyRecordsAreRefused) {
  const Provider& p = *provider_;
  const Bytes key(16, 7), iv(12, 9);
  auto w = RecordCipher::tls13(p, AeadAlg::Aes128Gcm, key, iv, RecordDirection::Seal);
  const Bytes rec = w->seal(ContentType::ApplicationData, Bytes{1, 2, 3});
  // The record is 25 bytes: 5 of header, 3 of data, 1 of inner type and 16 of tag. Offset 6 is
  // thus the second ciphertext byte and offset 24 the last byte of the tag.
  for (size_t flip : {size_t{6}, rec.size() - 1}) {  // ciphertext, tag
    Bytes bad = rec;
    bad[flip] ^= 1;
    // A fresh opener for each round starts at sequence 0, the number rec was sealed under, so the
    // flipped bit is the only cause of failure.
    auto r = RecordCipher::tls13(p, AeadAlg::Aes128Gcm, key, iv, RecordDirection::Open);
    RecordError err;
    EXPECT_FALSE(r->open(ContentType::ApplicationData, std::span<uint8_t>(bad).subspan(5), err)) << flip;
    EXPECT_EQ(err, RecordError::BadMac);
    // A record that fails its tag leaves no plaintext behind in the buffer it was opened in.
    EXPECT_NE(Bytes(bad.begin() + 5, bad.begin() + 8), (Bytes{1, 2, 3})) << flip;
  }
  // The same record a second time is under the next sequence number, so it no longer opens.
  auto r = RecordCipher::tls13(p, AeadAlg::Aes128Gcm, key, iv, RecordDirection::Open);
  RecordError err;
  // Two copies are needed because open() decrypts in place and the first call overwrites its
  // buffer.
  Bytes first = rec, again = rec;
  EXPECT_TRUE(r->open(ContentType::ApplicationData, std::span<uint8_t>(first).subspan(5), err));
  EXPECT_FALSE(r->open(ContentType::ApplicationData, std::span<uint8_t>(again).subspan(5), err));

  // An inner plaintext of only padding has no content type.
  Bytes sealed;
  auto aead = p.aead(AeadAlg::Aes128Gcm, key);
  // The header is the additional data, so its length must fit what is sealed: 0x13 is 19, from 3
  // zero bytes and a 16-byte tag.
  const Bytes header = {0x17, 0x03, 0x03, 0x00, 0x13};
  // Sealed with the bare AEAD, as RecordCipher would append a content type. The iv serves as the
  // nonce unchanged, because XOR with sequence 0 alters nothing.
  ASSERT_TRUE(aead->seal(iv, header, Bytes{0, 0, 0}, sealed));
  auto r2 = RecordCipher::tls13(p, AeadAlg::Aes128Gcm, key, iv, RecordDirection::Open);
  // sealed holds no header, so nothing is cut off here. The tag is valid and the refusal comes
  // from the search for a nonzero type byte, hence Decode and not BadMac.
  EXPECT_FALSE(r2->open(ContentType::ApplicationData, sealed, err));
  EXPECT_EQ(err, RecordError::Decode);
}

// The crypto library's record keys hold the nonce rules themselves: a sealed record's sequence number
// must exceed the last one (TLS 1.3: the nonce less the first one's mask; TLS 1.2: the explicit part),
// and each key works in its own direction only.
TEST(LcRecordKeys, TheLibraryRefusesARepeatedOrFallingSequence) {
  const auto p = lc_provider();
  const Bytes salt_iv(12, 0x5c), ad(13, 1), plain(20, 2);
  // Places the sequence number big-endian in the last 8 of 12 bytes. TLS 1.3 XORs it into the iv
  // and TLS 1.2 writes it after a 4-byte salt: for sequence 5 the last byte is 0x5c ^ 0x05 = 0x59
  // or plain 0x05.
  auto nonce = [&](uint64_t seq, bool tls13) {
    Bytes n = salt_iv;
    for (int i = 0; i < 8; ++i) {
      const auto b = static_cast<uint8_t>(seq >> (8 * (7 - i)));
      n[4 + size_t(i)] = tls13 ? uint8_t(n[4 + size_t(i)] ^ b) : b;
    }
    return n;
  };
  for (const bool tls13 : {true, false}) {
    SCOPED_TRACE(tls13 ? "TLS 1.3" : "TLS 1.2");
    const RecordProtocol protocol = tls13 ? RecordProtocol::Tls13 : RecordProtocol::Tls12;
    for (const AeadAlg a : {AeadAlg::Aes128Gcm, AeadAlg::Aes256Gcm}) {
      const Bytes k(a == AeadAlg::Aes128Gcm ? 16 : 32, 3);
      auto sealer = p->record_aead(a, protocol, RecordDirection::Seal, k);
      ASSERT_TRUE(sealer);
      Bytes out;
      // Sequence 0 must come first, because for TLS 1.3 the first nonce sets the mask that later
      // ones are measured against.
      EXPECT_TRUE(sealer->seal(nonce(0, tls13), ad, plain, out));
      // Gaps are allowed; the number only has to rise.
      EXPECT_TRUE(sealer->seal(nonce(5, tls13), ad, plain, out));
      EXPECT_FALSE(sealer->seal(nonce(5, tls13), ad, plain, out)) << "repeated";
      EXPECT_FALSE(sealer->seal(nonce(4, tls13), ad, plain, out)) << "falling";
      // The refusals leave the key usable. This call also fills out with the record of sequence 6
      // that the opener reads below.
      EXPECT_TRUE(sealer->seal(nonce(6, tls13), ad, plain, out));
      // What the sealer wrote, the opener of the same key opens; neither works the other way.
      auto opener = p->record_aead(a, protocol, RecordDirection::Open, k);
      ASSERT_TRUE(opener);
      Bytes opened;
      EXPECT_TRUE(opener->open(nonce(6, tls13), ad, out, opened));
      EXPECT_EQ(opened, plain);
      EXPECT_FALSE(opener->seal(nonce(7, tls13), ad, plain, out));
      EXPECT_FALSE(sealer->open(nonce(6, tls13), ad, out, opened));
    }
  }
}

// Runs every TEST_P case once per name; SetUp turns the name into a provider.
INSTANTIATE_TEST_SUITE_P(Providers, KeyScheduleTrace, ::testing::Values("lc", "nettle"));

}  // namespace
}  // namespace tls
