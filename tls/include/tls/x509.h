#pragma once
// X.509 certificates for the web PKI: a strict DER parser, the trust-anchor store and server chain
// verification (path building, validity, basic constraints, key usage, extended key usage, name
// constraints, host names), with every signature checked through a Provider.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tls/error.h"
#include "tls/provider.h"

namespace tls::x509 {

struct IpRange {
  Bytes address;
  Bytes mask;
};

struct NameConstraints {
  std::vector<std::string> permitted_dns, excluded_dns;
  std::vector<IpRange> permitted_ip, excluded_ip;
  std::vector<Bytes> permitted_dn, excluded_dn;              // directory names (Name, DER)
  std::vector<std::string> permitted_email, excluded_email;  // rfc822Name: a mailbox, a host or ".domain"
  std::vector<std::string> permitted_uri, excluded_uri;      // the host of a URI: a host or ".domain"
  // GeneralName tags of constrained forms that are not processed (otherName, x400Address,
  // ediPartyName, registeredID): a certificate below that carries such a name is refused.
  std::vector<uint8_t> unsupported_forms;
};

struct Certificate {
  Bytes der;
  Bytes tbs;
  Bytes serial;
  Bytes issuer;   // the Name, DER
  Bytes subject;  // the Name, DER
  int64_t not_before = 0;
  int64_t not_after = 0;  // Unix seconds, inclusive
  PublicKey key;
  SignatureAlgorithm signature_algorithm;
  Bytes signature;

  bool is_ca = false;
  std::optional<int64_t> path_len;
  std::optional<uint16_t> key_usage;  // bit n of the KeyUsage BIT STRING is (1 << n)
  std::optional<std::vector<Bytes>> extended_key_usage;
  bool has_san = false;
  std::vector<std::string> dns_names;
  std::vector<Bytes> ip_addresses;
  std::vector<Bytes> directory_names;        // directoryName SANs (Name, DER)
  std::vector<std::string> email_addresses;  // rfc822Name SANs, as encoded
  std::vector<std::string> uris;             // uniformResourceIdentifier SANs, as encoded
  std::vector<uint8_t> other_name_forms;     // tags of SANs of any other form
  std::optional<NameConstraints> name_constraints;
  Bytes subject_key_id, authority_key_id;

  bool self_issued() const { return issuer == subject; }
};

inline constexpr uint16_t KU_DIGITAL_SIGNATURE = 1 << 0;
inline constexpr uint16_t KU_KEY_CERT_SIGN = 1 << 5;

[[nodiscard]] base::Result<Certificate, Error> parse_certificate(ByteView der);
// A root certificate: as parse_certificate, except that its own signature may use an algorithm the
// verifier does not support, since an anchor's signature is never checked.
[[nodiscard]] base::Result<Certificate, Error> parse_trust_anchor(ByteView der);

// Every "CERTIFICATE" block of a PEM text, decoded; malformed blocks are skipped (tls/pem.h reads
// them all, with the faults).
std::vector<Bytes> pem_certificates(std::string_view text);
// Every block with the given label ("PRIVATE KEY", say), decoded.
std::vector<Bytes> pem_decode(std::string_view text, std::string_view label);

// Where the system keeps its trusted roots, one PEM file.
inline constexpr std::string_view SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

class RootStore {
 public:
  // Adds a trust anchor; false when it does not parse.
  bool add(ByteView der);
  // The same, with the reason a certificate is refused.
  [[nodiscard]] base::Result<void, Error> try_add(ByteView der);
  // Adds every certificate of a PEM text; returns how many were added.
  size_t add_pem(std::string_view text);
  size_t size() const { return roots_.size(); }
  const std::vector<Certificate>& roots() const { return roots_; }

  // The system bundle, read once per process. Empty when it cannot be read: every handshake then
  // fails verification.
  static const RootStore& system();

 private:
  std::vector<Certificate> roots_;
};

// What the certificate must be valid for: a DNS name, or an IP address (then only IP SANs count).
struct ServerName {
  std::string host;
  bool is_ip = false;
  Bytes ip;  // 4 or 16 bytes when is_ip
};

// Parses a host as the connector gives it (brackets around IPv6 allowed) into a ServerName; an empty
// name or one with characters no DNS name has is InvalidDnsName.
[[nodiscard]] base::Result<ServerName, Error> server_name(std::string_view host);

// Does the DNS name or IP address match a certificate's SANs (wildcards only as the whole leftmost
// label; no fallback to the common name)?
bool matches_host(const Certificate& leaf, const ServerName& name);

// Is the distinguished name `name` inside the subtree `base` (both Name DER)? `base` must be a
// leading run of `name`'s RDNs; string values compare as LDAP string preparation has them (case
// folded, spaces and string type insignificant) where that is decided here: Latin, Greek and
// Cyrillic letters. True only when the name is inside for certain; a name that does not parse is
// inside no subtree.
bool name_in_subtree(ByteView name, ByteView base);

// Are the names of `c` inside the constraints (RFC 5280 4.2.1.10)? DNS names, IP addresses,
// directory names (the subject and directoryName SANs), e-mail addresses (rfc822Name SANs, or the
// subject's emailAddress attributes when there is no subjectAltName) and URI hosts. A name that
// cannot be read, or whose comparison with an excluded subtree cannot be decided, is refused.
bool permitted_by(const NameConstraints& nc, const Certificate& c);

// Verifies a server's chain (leaf first, then what the server sent) at time `now` (Unix seconds).
// Returns the parsed leaf, whose key then checks the handshake signature.
[[nodiscard]] base::Result<Certificate, Error> verify_server_chain(const Provider& p, const RootStore& roots,
                                                                   const std::vector<Bytes>& chain,
                                                                   const ServerName& name, int64_t now);

}  // namespace tls::x509
