// Names in certificates: string preparation of directory names, name constraints (RFC 5280
// 4.2.1.10) over DNS names, IP addresses, directory names, e-mail addresses and URIs, and the
// server's host name against the leaf (RFC 6125).
#include <arpa/inet.h>

#include <algorithm>
#include <tuple>

#include "base/ascii.h"
#include "base/utf8.h"
#include "der.h"
#include "tls/x509.h"

namespace tls::x509 {
namespace {

// RFC 5280 4.2.1.10: "example.com" permits the name and every name below it; ".example.com" only
// the names below it.
bool dns_in_subtree(std::string_view name, std::string_view base) {
  if (base.empty()) return true;
  if (base.front() == '.') return name.size() > base.size() && name.ends_with(base);
  if (name == base) return true;
  return name.size() > base.size() && name.ends_with(base) && name[name.size() - base.size() - 1] == '.';
}

bool ip_in_range(const Bytes& ip, const IpRange& r) {
  if (ip.size() != r.address.size()) return false;
  for (size_t i = 0; i < ip.size(); ++i)
    if ((ip[i] & r.mask[i]) != (r.address[i] & r.mask[i])) return false;
  return true;
}

// ---- directory names ------------------------------------------------------------------------------
//
// Attribute values compare as LDAP string preparation has them before caseIgnoreMatch (RFC 4518:
// controls dropped, spaces mapped, case folded, NFKC, insignificant spaces removed), whatever the
// string type. The preparation is done here exactly where it is a per-character mapping: ASCII,
// Latin-1, Latin Extended-A, and the Greek and Cyrillic letters. A value with any other character
// (compatibility forms, combining marks, other scripts) is marked uncertain: two such values are
// equal when their folded texts are, and otherwise their comparison is undecided, which refuses
// the name under an excluded subtree as well as a permitted one.

// Appends the prepared form of `u`; false when the preparation of `u` is not covered (then `u` is
// appended as it is).
bool fold_code_point(char32_t u, std::u32string& out) {
  if (u < 0x80) {
    if (u >= 0x09 && u <= 0x0d) {
      out += U' ';
    } else if (u >= 0x20 && u != 0x7f) {
      out += u >= 'A' && u <= 'Z' ? u + 0x20 : u;
    }  // other controls map to nothing
    return true;
  }
  if (u == 0x85 || u == 0xa0) {
    out += U' ';
    return true;
  }
  if (u < 0xa0 || u == 0xad) return true;  // C1 controls and the soft hyphen map to nothing
  if (u <= 0xff) {
    switch (u) {
      case 0xa8:
      case 0xaa:
      case 0xaf:
      case 0xb2:
      case 0xb3:
      case 0xb4:
      case 0xb8:
      case 0xb9:
      case 0xba:
      case 0xbc:
      case 0xbd:
      case 0xbe:  // compatibility forms
        out += u;
        return false;
      case 0xb5:  // micro sign: Greek mu
        out += char32_t{0x3bc};
        return true;
      case 0xdf:
        out += U"ss";
        return true;
      default:
        out += u >= 0xc0 && u <= 0xde && u != 0xd7 ? u + 0x20 : u;
        return true;
    }
  }
  if (u <= 0x17f) {
    switch (u) {
      case 0x130:  // folds to i and a combining dot
      case 0x132:
      case 0x133:
      case 0x13f:
      case 0x140:
      case 0x149:  // compatibility forms
        out += u;
        return false;
      case 0x131:
      case 0x138:
        out += u;
        return true;
      case 0x178:
        out += char32_t{0xff};
        return true;
      case 0x17f:
        out += U's';
        return true;
      default: {
        // Case pairs: capital first, on an even code point except in two runs where it is odd.
        const bool odd_capital = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17e);
        out += (u % 2 == 1) == odd_capital ? u + 1 : u;
        return true;
      }
    }
  }
  if (u >= 0x370 && u <= 0x3ff) {
    char32_t m = 0;
    if ((u >= 0x391 && u <= 0x3a9 && u != 0x3a2) || u == 0x3aa || u == 0x3ab) {
      m = u + 0x20;
    } else if (u == 0x386) {
      m = 0x3ac;
    } else if (u >= 0x388 && u <= 0x38a) {
      m = u + 0x25;
    } else if (u == 0x38c) {
      m = 0x3cc;
    } else if (u == 0x38e || u == 0x38f) {
      m = u + 0x3f;
    } else if (u == 0x3c2) {  // final sigma
      m = 0x3c3;
    } else if ((u >= 0x3ac && u <= 0x3af) || (u >= 0x3b1 && u <= 0x3ce)) {
      m = u;
    }
    out += m != 0 ? m : u;
    return m != 0;
  }
  if (u >= 0x400 && u <= 0x4ff) {
    char32_t m = 0;
    if (u <= 0x40f) {
      m = u + 0x50;
    } else if (u <= 0x42f) {
      m = u + 0x20;
    } else if (u <= 0x45f || u == 0x4cf) {
      m = u;
    } else if ((u >= 0x460 && u <= 0x481) || (u >= 0x48a && u <= 0x4bf) || u >= 0x4d0) {
      m = u % 2 == 0 ? u + 1 : u;
    } else if (u == 0x4c0) {
      m = 0x4cf;
    } else if (u >= 0x4c1 && u <= 0x4ce) {
      m = u % 2 == 1 ? u + 1 : u;
    }
    out += m != 0 ? m : u;
    return m != 0;
  }
  out += u;
  return false;
}

// The code points of a string value, or nullopt for a type that is not a string or a bad encoding.
std::optional<std::u32string> string_code_points(uint8_t tag, ByteView v) {
  std::u32string cps;
  switch (tag) {
    case 0x0c:    // UTF8String
    case 0x12:    // NumericString
    case 0x13:    // PrintableString
    case 0x16:    // IA5String
    case 0x1a: {  // VisibleString
      const std::string_view text(reinterpret_cast<const char*>(v.data()), v.size());
      for (size_t i = 0; i < text.size();) {
        auto d = base::utf8::decode(text, i);
        if (!d) return std::nullopt;
        cps += d->code_point;
        i += d->length;
      }
      break;
    }
    case 0x14:  // TeletexString, read as Latin-1 as issuers use it
    case 0x1b:  // GeneralString
      for (uint8_t b : v) cps += char32_t{b};
      break;
    case 0x1e:  // BMPString, UTF-16 big-endian
      if (v.size() % 2 != 0) return std::nullopt;
      for (size_t i = 0; i < v.size(); i += 2) {
        char32_t u = static_cast<char32_t>(v[i] << 8 | v[i + 1]);
        if (u >= 0xd800 && u <= 0xdbff && i + 3 < v.size()) {
          const char32_t lo = static_cast<char32_t>(v[i + 2] << 8 | v[i + 3]);
          if (lo < 0xdc00 || lo > 0xdfff) return std::nullopt;
          u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
          i += 2;
        } else if (u >= 0xd800 && u <= 0xdfff) {
          return std::nullopt;
        }
        cps += u;
      }
      break;
    case 0x1c:  // UniversalString, UTF-32 big-endian
      if (v.size() % 4 != 0) return std::nullopt;
      for (size_t i = 0; i < v.size(); i += 4) {
        const char32_t u = static_cast<char32_t>(v[i]) << 24 | static_cast<char32_t>(v[i + 1]) << 16 |
                           static_cast<char32_t>(v[i + 2]) << 8 | v[i + 3];
        if (u > 0x10ffff || (u >= 0xd800 && u <= 0xdfff)) return std::nullopt;
        cps += u;
      }
      break;
    default:
      return std::nullopt;
  }
  return cps;
}

struct Atv {
  Bytes type;
  std::string key;  // "s" and the prepared text, or "r" and the value's encoding
  bool certain = true;
  friend bool operator<(const Atv& a, const Atv& b) {
    return std::tie(a.type, a.key) < std::tie(b.type, b.key);
  }
};
using Rdn = std::vector<Atv>;

Atv atv_of(ByteView type, const der::Element& value) {
  Atv a{.type = Bytes(type.begin(), type.end()), .key = {}, .certain = true};
  auto cps = string_code_points(value.tag, value.content);
  if (!cps) {
    // Other value types compare as their exact encoding.
    a.key = "r";
    a.key.append(value.whole.begin(), value.whole.end());
    return a;
  }
  std::u32string folded;
  for (char32_t u : *cps) a.certain = fold_code_point(u, folded) && a.certain;
  a.key = "s";
  bool pending_space = false;
  for (char32_t u : folded) {
    if (u == U' ') {
      pending_space = a.key.size() > 1;
      continue;
    }
    if (pending_space) a.key.push_back(' ');
    pending_space = false;
    base::utf8::push(a.key, u);
  }
  return a;
}

std::optional<std::vector<Rdn>> rdns_of(ByteView name) {
  der::Reader outer(name);
  auto seq = outer.expect(der::SEQUENCE);
  if (!seq || !outer.empty()) return std::nullopt;
  std::vector<Rdn> out;
  der::Reader rdns(*seq);
  while (!rdns.empty()) {
    auto set = rdns.expect(der::SET);
    if (!set || set->empty()) return std::nullopt;
    Rdn rdn;
    der::Reader atvs(*set);
    while (!atvs.empty()) {
      auto atv = atvs.expect(der::SEQUENCE);
      if (!atv) return std::nullopt;
      der::Reader f(*atv);
      auto type = f.expect(der::OID);
      auto value = f.next();
      if (!type || !value || !f.empty()) return std::nullopt;
      rdn.push_back(atv_of(*type, *value));
    }
    std::sort(rdn.begin(), rdn.end());
    out.push_back(std::move(rdn));
  }
  return out;
}

enum class Match { No, Yes, Undecided };

Match rdn_match(const Rdn& a, const Rdn& b) {
  if (a.size() != b.size()) return Match::No;
  bool equal = true;
  for (size_t i = 0; i < a.size(); ++i) equal = equal && a[i].type == b[i].type && a[i].key == b[i].key;
  if (equal) return Match::Yes;
  // Attribute types compare exactly; only values of uncertain preparation leave the answer open.
  std::vector<Bytes> ta, tb;
  for (const auto& x : a) ta.push_back(x.type);
  for (const auto& x : b) tb.push_back(x.type);
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  if (ta != tb) return Match::No;
  const auto uncertain = [](const Atv& x) { return !x.certain; };
  return std::any_of(a.begin(), a.end(), uncertain) || std::any_of(b.begin(), b.end(), uncertain)
             ? Match::Undecided
             : Match::No;
}

// Is `name` in the subtree `base`: does it begin with base's RDNs?
Match rdns_within(const std::vector<Rdn>& name, const std::vector<Rdn>& base) {
  if (base.size() > name.size()) return Match::No;
  Match m = Match::Yes;
  for (size_t i = 0; i < base.size(); ++i) {
    const Match r = rdn_match(name[i], base[i]);
    if (r == Match::No) return Match::No;
    if (r == Match::Undecided) m = Match::Undecided;
  }
  return m;
}

// The directory names of a certificate that name constraints cover: a non-empty subject and every
// directoryName SAN.
std::vector<ByteView> directory_names_of(const Certificate& c) {
  std::vector<ByteView> out;
  static const uint8_t EMPTY_NAME[] = {0x30, 0x00};
  if (!std::equal(c.subject.begin(), c.subject.end(), std::begin(EMPTY_NAME), std::end(EMPTY_NAME))) {
    out.emplace_back(c.subject);
  }
  for (const auto& n : c.directory_names) out.emplace_back(n);
  return out;
}

bool directory_names_permitted(const NameConstraints& nc, const Certificate& c) {
  if (nc.permitted_dn.empty() && nc.excluded_dn.empty()) return true;
  for (ByteView dn : directory_names_of(c)) {
    // A name we cannot read cannot be shown to lie outside an excluded subtree.
    auto name = rdns_of(dn);
    if (!name) return false;
    for (const auto& x : nc.excluded_dn) {
      auto base = rdns_of(x);
      if (!base || rdns_within(*name, *base) != Match::No) return false;
    }
    if (!nc.permitted_dn.empty() &&
        std::none_of(nc.permitted_dn.begin(), nc.permitted_dn.end(), [&](const Bytes& p) {
          auto base = rdns_of(p);
          return base && rdns_within(*name, *base) == Match::Yes;
        })) {
      return false;
    }
  }
  return true;
}

// ---- e-mail addresses and URIs --------------------------------------------------------------------

bool host_chars(std::string_view h) {
  return !h.empty() && std::all_of(h.begin(), h.end(), [](char ch) {
    return base::ascii::is_alnum(ch) || ch == '-' || ch == '.' || ch == '_';
  });
}

// A host as compared: lower case, without one trailing dot.
std::string host_key(std::string_view h) {
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return base::ascii::lowercase(h);
}

// A host or a ".domain" constraint (the latter: any host below the domain, not the domain itself).
bool host_in(std::string_view host, std::string_view constraint) {
  const std::string c = host_key(constraint);
  if (c.empty()) return true;
  if (c.front() == '.') return host.size() > c.size() && host.ends_with(c);
  return host == c;
}

struct Mailbox {
  std::string_view local;
  std::string host;  // as host_key gives it
};

// "local@host", split at the last '@' (a quoted local part may hold one). Printable ASCII only.
std::optional<Mailbox> mailbox_of(std::string_view addr) {
  if (!std::all_of(addr.begin(), addr.end(), [](char ch) { return ch >= 0x20 && ch < 0x7f; })) {
    return std::nullopt;
  }
  const size_t at = addr.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view host = addr.substr(at + 1);
  if (!host_chars(host)) return std::nullopt;
  return Mailbox{.local = addr.substr(0, at), .host = host_key(host)};
}

// A mailbox constraint matches that mailbox (local part exactly, host without regard to case); a
// host constraint every mailbox on the host; a ".domain" constraint every mailbox on hosts below it.
bool email_in(const Mailbox& m, std::string_view constraint) {
  if (constraint.find('@') != std::string_view::npos) {
    auto want = mailbox_of(constraint);
    return want && want->local == m.local && want->host == m.host;
  }
  return host_in(m.host, constraint);
}

// The host of a URI's authority, as host_key gives it; nullopt when there is no authority or its
// host is not a domain name (an IP literal, percent-encoded or other characters).
std::optional<std::string> uri_host(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char ch = uri[i];
    if (!base::ascii::is_alpha(ch) &&
        (i == 0 || !(base::ascii::is_digit(ch) || ch == '+' || ch == '-' || ch == '.'))) {
      return std::nullopt;
    }
  }
  std::string_view rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with("[")) return std::nullopt;
  std::string_view host = authority;
  if (const size_t port = authority.rfind(':'); port != std::string_view::npos) {
    const std::string_view digits = authority.substr(port + 1);
    if (!std::all_of(digits.begin(), digits.end(), base::ascii::is_digit)) {
      return std::nullopt;
    }
    host = authority.substr(0, port);
  }
  if (!host_chars(host)) return std::nullopt;
  std::string key = host_key(host);
  uint8_t v4[4];
  if (key.empty() || inet_pton(AF_INET, key.c_str(), v4) == 1) return std::nullopt;
  return key;
}

// The subject's emailAddress attributes (PKCS #9), or nullopt when the subject does not parse or
// one of them is not an IA5String.
std::optional<std::vector<std::string>> subject_emails(ByteView subject) {
  static const Bytes EMAIL_ADDRESS = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01};
  der::Reader outer(subject);
  auto seq = outer.expect(der::SEQUENCE);
  if (!seq || !outer.empty()) return std::nullopt;
  std::vector<std::string> out;
  der::Reader rdns(*seq);
  while (!rdns.empty()) {
    auto set = rdns.expect(der::SET);
    if (!set) return std::nullopt;
    der::Reader atvs(*set);
    while (!atvs.empty()) {
      auto atv = atvs.expect(der::SEQUENCE);
      if (!atv) return std::nullopt;
      der::Reader f(*atv);
      auto type = f.expect(der::OID);
      auto value = f.next();
      if (!type || !value) return std::nullopt;
      if (!std::equal(type->begin(), type->end(), EMAIL_ADDRESS.begin(), EMAIL_ADDRESS.end())) continue;
      if (value->tag != 0x16) return std::nullopt;
      out.emplace_back(value->content.begin(), value->content.end());
    }
  }
  return out;
}

// Every name of one form against its permitted and excluded lists; a name that `read` cannot make
// sense of is refused whenever the form is constrained at all.
template <class Name, class Read, class In>
bool form_permitted(const std::vector<std::string>& names, const std::vector<std::string>& permitted,
                    const std::vector<std::string>& excluded, Read read, In in) {
  if (permitted.empty() && excluded.empty()) return true;
  for (const auto& raw : names) {
    std::optional<Name> n = read(raw);
    if (!n) return false;
    for (const auto& x : excluded)
      if (in(*n, x)) return false;
    if (!permitted.empty() &&
        std::none_of(permitted.begin(), permitted.end(), [&](const std::string& p) { return in(*n, p); })) {
      return false;
    }
  }
  return true;
}

bool names_permitted(const NameConstraints& nc, const Certificate& c) {
  for (uint8_t form : c.other_name_forms) {
    if (std::find(nc.unsupported_forms.begin(), nc.unsupported_forms.end(), form) !=
        nc.unsupported_forms.end()) {
      return false;
    }
  }
  if (!directory_names_permitted(nc, c)) return false;
  // Without a subjectAltName, e-mail constraints fall on the subject's emailAddress attributes.
  std::vector<std::string> emails = c.email_addresses;
  if (!c.has_san && (!nc.permitted_email.empty() || !nc.excluded_email.empty())) {
    auto from_subject = subject_emails(c.subject);
    if (!from_subject) return false;
    emails = std::move(*from_subject);
  }
  if (!form_permitted<Mailbox>(emails, nc.permitted_email, nc.excluded_email, mailbox_of, email_in)) {
    return false;
  }
  if (!form_permitted<std::string>(c.uris, nc.permitted_uri, nc.excluded_uri, uri_host, host_in))
    return false;
  for (const auto& dns : c.dns_names) {
    for (const auto& x : nc.excluded_dns)
      if (dns_in_subtree(dns, x)) return false;
    if (!nc.permitted_dns.empty() &&
        std::none_of(nc.permitted_dns.begin(), nc.permitted_dns.end(),
                     [&](const std::string& p) { return dns_in_subtree(dns, p); })) {
      return false;
    }
  }
  for (const auto& ip : c.ip_addresses) {
    for (const auto& x : nc.excluded_ip)
      if (ip_in_range(ip, x)) return false;
    if (!nc.permitted_ip.empty() && std::none_of(nc.permitted_ip.begin(), nc.permitted_ip.end(),
                                                 [&](const IpRange& p) { return ip_in_range(ip, p); })) {
      return false;
    }
  }
  return true;
}

bool dns_name_matches(std::string_view pattern, std::string_view host) {
  if (pattern.empty()) return false;
  if (pattern.back() == '.') pattern.remove_suffix(1);
  if (pattern.starts_with("*.")) {
    const std::string_view suffix = pattern.substr(1);  // ".example.com"
    // The wildcard stands for exactly one whole label, and never sits right above a top-level label.
    if (std::count(suffix.begin(), suffix.end(), '.') < 2) return false;
    if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
    const std::string_view label = host.substr(0, host.size() - suffix.size());
    return label.find('.') == std::string_view::npos;
  }
  if (pattern.find('*') != std::string_view::npos) return false;
  return pattern == host;
}

}  // namespace

base::Result<ServerName, Error> server_name(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.size() > 253) return base::err(Error(ErrorKind::InvalidDnsName));
  ServerName n;
  const std::string h(host);
  uint8_t buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) {
    n.is_ip = true;
    n.ip.assign(buf, buf + 4);
  } else if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    n.is_ip = true;
    n.ip.assign(buf, buf + 16);
  } else {
    std::string_view d = host;
    if (d.back() == '.') d.remove_suffix(1);
    size_t label = 0;
    for (char c : d) {
      const bool ok = base::ascii::is_alnum(c) || c == '-' || c == '_' || c == '.';
      if (!ok) return base::err(Error(ErrorKind::InvalidDnsName));
      if (c == '.') {
        if (label == 0) return base::err(Error(ErrorKind::InvalidDnsName));
        label = 0;
      } else if (++label > 63) {
        return base::err(Error(ErrorKind::InvalidDnsName));
      }
    }
    if (label == 0) return base::err(Error(ErrorKind::InvalidDnsName));
    n.host = base::ascii::lowercase(d);
    return n;
  }
  n.host = h;
  return n;
}

bool name_in_subtree(ByteView name, ByteView base) {
  auto n = rdns_of(name);
  auto b = rdns_of(base);
  return n && b && rdns_within(*n, *b) == Match::Yes;
}

bool permitted_by(const NameConstraints& nc, const Certificate& c) { return names_permitted(nc, c); }

bool matches_host(const Certificate& leaf, const ServerName& name) {
  if (name.is_ip) {
    return std::find(leaf.ip_addresses.begin(), leaf.ip_addresses.end(), name.ip) != leaf.ip_addresses.end();
  }
  return std::any_of(leaf.dns_names.begin(), leaf.dns_names.end(),
                     [&](const std::string& p) { return dns_name_matches(p, name.host); });
}

}  // namespace tls::x509
