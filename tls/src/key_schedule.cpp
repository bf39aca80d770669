/*
 * Derives the TLS 1.3 secrets as a chain: early, handshake, then master, each extracted with a
 * salt expanded from the one before and kept in a member. The caller asks for the handshake secret
 * first, which makes the early one if needed, then the master secret. The const methods keep no
 * state: they expand whatever secret the caller passes into traffic secrets, keys and Finished
 * values, all through expand_label.
 */
#include "key_schedule.h"

#include "base/fatal.h"
#include "wire.h"

namespace tls {

Bytes KeySchedule::expand_label(ByteView secret, std::string_view label, ByteView context,
                                size_t length) const {
  wire::Writer w;
  // The length is part of the HKDF info. A 12-byte "iv" gives 00 0C, 08, "tls13 iv", 00.
  w.u16(static_cast<uint16_t>(length));
  w.vec(1, [&] {
    w.str("tls13 ");
    w.str(label);
  });
  w.vec(1, [&] { w.bytes(context); });
  return p_.hkdf_expand(h_, secret, w.out(), length);
}

Bytes KeySchedule::derive_secret(ByteView secret, std::string_view label, ByteView transcript_hash) const {
  return expand_label(secret, label, transcript_hash, hash_length(h_));
}

const Bytes& KeySchedule::early_secret() {
  const Bytes zeros(hash_length(h_), 0);
  early_ = p_.hkdf_extract(h_, {}, zeros);
  return early_;
}

const Bytes& KeySchedule::handshake_secret(ByteView shared_secret) {
  if (early_.empty()) early_secret();
  const Bytes empty_hash = p_.digest(h_, {});
  const Bytes salt = derive_secret(early_, "derived", empty_hash);
  handshake_ = p_.hkdf_extract(h_, salt, shared_secret);
  return handshake_;
}

const Bytes& KeySchedule::master_secret() {
  // An empty handshake_ means the chain was called out of order.
  if (handshake_.empty()) base::fatal("master secret before handshake secret");
  const Bytes empty_hash = p_.digest(h_, {});
  const Bytes salt = derive_secret(handshake_, "derived", empty_hash);
  const Bytes zeros(hash_length(h_), 0);
  master_ = p_.hkdf_extract(h_, salt, zeros);
  return master_;
}

TrafficKeys KeySchedule::traffic_keys(ByteView traffic_secret, AeadAlg a) const {
  return {expand_label(traffic_secret, "key", {}, aead_key_length(a)),
          expand_label(traffic_secret, "iv", {}, 12)};
}

Bytes KeySchedule::finished_verify_data(ByteView base_secret, ByteView transcript_hash) const {
  const Bytes key = expand_label(base_secret, "finished", {}, hash_length(h_));
  return p_.hmac(h_, key, transcript_hash);
}

Bytes KeySchedule::next_traffic_secret(ByteView traffic_secret) const {
  return expand_label(traffic_secret, "traffic upd", {}, hash_length(h_));
}

}  // namespace tls
