#pragma once
// The TLS client: TLS 1.3 (preferred) and TLS 1.2 with extended master secret and renegotiation
// indication, nothing older. It is a state machine over byte buffers with no I/O of its own: feed it
// what the server sent, send what take_output() returns. Callers drive it over their own transport
// (the HTTP client's TLS stream, the tests' Asio stream).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "tls/error.h"
#include "tls/provider.h"
#include "tls/x509.h"

namespace tls {

enum class Version : uint16_t { Tls12 = 0x0303, Tls13 = 0x0304 };

enum class CipherSuite : uint16_t {
  TLS13_AES_256_GCM_SHA384 = 0x1302,
  TLS13_AES_128_GCM_SHA256 = 0x1301,
  ECDHE_ECDSA_AES_256_GCM_SHA384 = 0xC02C,
  ECDHE_ECDSA_AES_128_GCM_SHA256 = 0xC02B,
  ECDHE_RSA_AES_256_GCM_SHA384 = 0xC030,
  ECDHE_RSA_AES_128_GCM_SHA256 = 0xC02F,
  ECDHE_RSA_CHACHA20_POLY1305_SHA256 = 0xCCA8,
};

inline bool suite_is_tls13(CipherSuite s) { return (static_cast<uint16_t>(s) >> 8) == 0x13; }

// The seven suites, in the order offered.
const std::vector<CipherSuite>& default_cipher_suites();

// Whom a connection talks to, which fixes its ALPN offer and its host rules.
enum class PeerRole {
  Direct,        // the origin itself: "h2", "http/1.1"
  HttpsProxy,    // an https proxy: "http/1.1" only, since the CONNECT that follows is HTTP/1.1
  TunnelTarget,  // the origin inside a CONNECT tunnel: no ALPN, and no IP literal
};

struct ClientConfig {
  std::shared_ptr<const Provider> provider;
  std::shared_ptr<const x509::RootStore> roots;
  std::vector<CipherSuite> cipher_suites = default_cipher_suites();
  // Groups in order of preference; those the provider lacks are left out.
  std::vector<NamedGroup> groups = {NamedGroup::X25519MLKEM768, NamedGroup::X25519, NamedGroup::Secp256r1,
                                    NamedGroup::Secp384r1};
  // Groups whose shares go in the first ClientHello; any other needs a HelloRetryRequest.
  std::vector<NamedGroup> initial_shares = {NamedGroup::X25519MLKEM768, NamedGroup::X25519};
  std::vector<std::string> alpn;  // empty: no ALPN extension
  bool enable_tls12 = true;
  // Inside a proxy tunnel an IP literal cannot be checked by name: refuse it.
  bool refuse_ip_literal = false;
  // The verification time (Unix seconds); the system clock by default.
  std::function<int64_t()> now;

  // Sets ALPN and the IP-literal rule for the role.
  ClientConfig& for_role(PeerRole role);

  // The current stack: the crypto library's provider, all groups, the system roots.
  static ClientConfig current();
  // The general-purpose stack: nettle, groups X25519, secp256r1, secp384r1, the system roots.
  static ClientConfig legacy();
};

class Client {
 public:
  // A client for `host` (a DNS name, or an IP literal: then no SNI and the IP SAN is verified). The
  // ClientHello is ready in take_output() at once.
  [[nodiscard]] static base::Result<std::unique_ptr<Client>, Error> connect(ClientConfig config,
                                                                            std::string_view host);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Bytes for the server (records), possibly empty.
  Bytes take_output();
  // Bytes from the server. On an error the alert for the server is queued in take_output(), and
  // every later call returns the same error.
  [[nodiscard]] base::Result<void, Error> feed(ByteView data);
  // The transport ended (no more bytes will come).
  [[nodiscard]] base::Result<void, Error> feed_eof();

  bool handshake_complete() const;
  // Application data received so far.
  Bytes take_plaintext();
  // The same into `into`, whose old contents are dropped: the two buffers trade places, so a reader
  // that keeps calling this reuses both instead of allocating one per read.
  void take_plaintext(Bytes& into);
  // Queues application data (split into records); only after the handshake.
  [[nodiscard]] base::Result<void, Error> write(ByteView data);
  // Queues a KeyUpdate (TLS 1.3) that also asks the server to update.
  [[nodiscard]] base::Result<void, Error> update_keys();
  // Queues close_notify; nothing more can be written.
  void close();
  // The server sent close_notify.
  bool peer_closed() const;

  std::optional<Version> version() const;
  std::optional<CipherSuite> cipher_suite() const;
  std::optional<NamedGroup> group() const;
  // The protocol the server chose, or none.
  std::optional<std::string> alpn() const;
  // Whether the server answered with a HelloRetryRequest.
  bool retried() const;

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tls
