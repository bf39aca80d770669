#pragma once
// The TLS 1.3 key schedule (RFC 8446 section 7): HKDF-Expand-Label, Derive-Secret, traffic keys and
// Finished values, all through the provider.

#include <string_view>

#include "tls/provider.h"

namespace tls {

struct TrafficKeys {
  Bytes key;
  Bytes iv;
};

class KeySchedule {
 public:
  KeySchedule(const Provider& p, HashAlg h) : p_(p), h_(h) {}

  HashAlg hash() const { return h_; }
  Bytes expand_label(ByteView secret, std::string_view label, ByteView context, size_t length) const;
  Bytes derive_secret(ByteView secret, std::string_view label, ByteView transcript_hash) const;

  // Early secret with no PSK, then handshake secret from the (EC)DHE secret, then master secret.
  const Bytes& early_secret();
  const Bytes& handshake_secret(ByteView shared_secret);
  const Bytes& master_secret();

  TrafficKeys traffic_keys(ByteView traffic_secret, AeadAlg a) const;
  Bytes finished_verify_data(ByteView base_secret, ByteView transcript_hash) const;
  Bytes next_traffic_secret(ByteView traffic_secret) const;

 private:
  const Provider& p_;
  HashAlg h_;
  Bytes early_, handshake_, master_;
};

}  // namespace tls
