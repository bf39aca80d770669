// Server chain verification for the web PKI (RFC 5280 section 6): the leaf's own checks, then a
// depth-first search for a path to a trust anchor. Names and name constraints are in
// x509_verify_names.cpp, the trust anchors in x509_roots.cpp.
#include <algorithm>

#include "der.h"
#include "tls/x509.h"

namespace tls::x509 {
namespace {

// id-kp-serverAuth and anyExtendedKeyUsage.
const Bytes SERVER_AUTH = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
const Bytes ANY_EKU = {0x55, 0x1d, 0x25, 0x00};

constexpr size_t MAX_DEPTH = 8;
constexpr size_t MAX_SIGNATURE_CHECKS = 64;

bool key_size_ok(const PublicKey& k) { return k.type != KeyType::Rsa || (k.bits >= 2048 && k.bits <= 8192); }

bool signature_fits_key(SignatureAlgorithm alg, KeyType key) {
  switch (alg.kind) {
    case SigKind::RsaPkcs1:
    case SigKind::RsaPss:
      return key == KeyType::Rsa;
    case SigKind::Ecdsa:
      return key == KeyType::EcP256 || key == KeyType::EcP384 || key == KeyType::EcP521;
    case SigKind::Ed25519:
      return key == KeyType::Ed25519;
  }
  return false;
}

bool has_purpose(const Certificate& c, bool allow_any) {
  if (!c.extended_key_usage) return true;
  for (const auto& p : *c.extended_key_usage) {
    if (p == SERVER_AUTH || (allow_any && p == ANY_EKU)) return true;
  }
  return false;
}

class ChainBuilder {
 public:
  ChainBuilder(const Provider& p, const RootStore& roots, const std::vector<Certificate>& pool, int64_t now)
      : p_(p), roots_(roots), pool_(pool), now_(now) {}

  // Depth-first search for a path to an anchor; `path` holds the leaf and the certificates above it.
  bool build(std::vector<const Certificate*>& path) {
    const Certificate& child = *path.back();
    // A trust anchor that issued the last certificate ends the path.
    for (const auto& root : roots_.roots()) {
      if (root.subject != child.issuer || !key_ids_agree(child, root)) continue;
      if (!signed_by(child, root)) continue;
      if (path_ok(path, root)) return true;
    }
    if (path.size() >= MAX_DEPTH) {
      note(ErrorKind::UnknownIssuer, "chain too long");
      return false;
    }
    bool any_issuer = false;
    for (const auto& cand : pool_) {
      if (cand.subject != child.issuer || !key_ids_agree(child, cand)) continue;
      if (std::find(path.begin(), path.end(), &cand) != path.end()) continue;
      any_issuer = true;
      if (!ca_ok(cand, path.size())) continue;
      if (!signed_by(child, cand)) continue;
      path.push_back(&cand);
      if (build(path)) return true;
      path.pop_back();
    }
    if (!any_issuer) note(ErrorKind::UnknownIssuer, "");
    return false;
  }

  Error error() const { return best_ ? *best_ : Error(ErrorKind::UnknownIssuer); }

 private:
  static bool key_ids_agree(const Certificate& child, const Certificate& issuer) {
    return child.authority_key_id.empty() || issuer.subject_key_id.empty() ||
           child.authority_key_id == issuer.subject_key_id;
  }

  // An intermediate at `below` certificates above the leaf (1 for the leaf's issuer).
  bool ca_ok(const Certificate& c, size_t below) {
    if (!c.is_ca) return note(ErrorKind::NotCa, "");
    if (c.key_usage && !(*c.key_usage & KU_KEY_CERT_SIGN))
      return note(ErrorKind::NotCa, "keyCertSign not set");
    if (now_ < c.not_before || now_ > c.not_after) return note(ErrorKind::CertificateExpired, "intermediate");
    if (!has_purpose(c, true)) return note(ErrorKind::InvalidUsage, "intermediate extended key usage");
    (void)below;
    return true;
  }

  bool signed_by(const Certificate& child, const Certificate& issuer) {
    if (++checks_ > MAX_SIGNATURE_CHECKS) return note(ErrorKind::UnknownIssuer, "too many candidate issuers");
    if (!key_size_ok(issuer.key)) return note(ErrorKind::UnsupportedCertificate, "RSA key size");
    if (!signature_fits_key(child.signature_algorithm, issuer.key.type) ||
        !p_.supports_signature(issuer.key.type, child.signature_algorithm)) {
      return note(ErrorKind::UnsupportedCertificate, "signature algorithm");
    }
    if (!p_.verify(issuer.key, child.signature_algorithm, child.tbs, child.signature)) {
      return note(ErrorKind::BadSignature, "");
    }
    return true;
  }

  // Path-wide checks once an anchor is found: path lengths of the intermediates and name constraints
  // of every issuer, the anchor's included, over everything below it. A trust anchor is its name, its
  // key and its name constraints: its dates, basic constraints and path length are not checked.
  bool path_ok(const std::vector<const Certificate*>& path, const Certificate& anchor) {
    std::vector<const Certificate*> full = path;
    full.push_back(&anchor);
    for (size_t i = 1; i < full.size(); ++i) {
      const Certificate& ca = *full[i];
      if (ca.path_len && &ca != &anchor) {
        size_t intermediates_below = 0;
        for (size_t j = 1; j < i; ++j)
          if (!full[j]->self_issued()) ++intermediates_below;
        if (intermediates_below > static_cast<size_t>(*ca.path_len)) {
          return note(ErrorKind::NotCa, "path length constraint exceeded");
        }
      }
      if (ca.name_constraints) {
        for (size_t j = 0; j < i; ++j) {
          // Self-issued intermediates are exempt; the leaf never is.
          if (j > 0 && full[j]->self_issued()) continue;
          if (!permitted_by(*ca.name_constraints, *full[j])) return note(ErrorKind::NameConstraint, "");
        }
      }
    }
    return true;
  }

  // Keeps the most telling failure: anything specific beats "unknown issuer".
  bool note(ErrorKind k, std::string detail) {
    if (!best_ || best_->kind() == ErrorKind::UnknownIssuer) best_ = Error(k, std::move(detail));
    return false;
  }

  const Provider& p_;
  const RootStore& roots_;
  const std::vector<Certificate>& pool_;
  int64_t now_;
  size_t checks_ = 0;
  std::optional<Error> best_;
};

}  // namespace

base::Result<Certificate, Error> verify_server_chain(const Provider& p, const RootStore& roots,
                                                     const std::vector<Bytes>& chain, const ServerName& name,
                                                     int64_t now) {
  if (chain.empty()) return base::err(Error(ErrorKind::BadCertificate, "no certificate"));
  if (roots.size() == 0) return base::err(Error(ErrorKind::UnknownIssuer, "no trust anchors"));
  auto leaf = parse_certificate(chain[0]);
  if (!leaf) return base::err(leaf.error());
  std::vector<Certificate> pool;
  for (size_t i = 1; i < chain.size(); ++i) {
    // A certificate we cannot parse cannot be on the path; skipping it lets another path win.
    if (auto c = parse_certificate(chain[i])) pool.push_back(std::move(*c));
  }
  if (now < leaf->not_before || now > leaf->not_after) return base::err(Error(ErrorKind::CertificateExpired));
  if (!key_size_ok(leaf->key)) return base::err(Error(ErrorKind::UnsupportedCertificate, "RSA key size"));
  if (leaf->is_ca) return base::err(Error(ErrorKind::InvalidUsage, "CA certificate as server certificate"));
  if (leaf->key_usage && !(*leaf->key_usage & KU_DIGITAL_SIGNATURE)) {
    return base::err(Error(ErrorKind::InvalidUsage, "digitalSignature not set"));
  }
  if (!has_purpose(*leaf, false)) return base::err(Error(ErrorKind::InvalidUsage, "no serverAuth"));
  if (!matches_host(*leaf, name)) return base::err(Error(ErrorKind::HostMismatch, name.host));

  ChainBuilder builder(p, roots, pool, now);
  std::vector<const Certificate*> path{&*leaf};
  if (!builder.build(path)) return base::err(builder.error());
  return std::move(*leaf);
}

}  // namespace tls::x509
