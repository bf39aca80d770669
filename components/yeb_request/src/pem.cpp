/*
 * Turns PEM text into a list of sections and wraps DER bytes back into certificate PEM. Reading
 * splits the text into lines, then pairs each begin line with the end line of the same label and
 * decodes what lies between. A bad section becomes a Malformed entry in its place in the list, so
 * the caller gets faults and certificates in text order.
 */
#include "pem.h"

#include <optional>

#include "base/base64.h"

namespace yeb_request::detail {

namespace {

// PEM bodies are wrapped, so white space between the base64 characters is allowed.
std::optional<std::string> b64_decode(std::string_view in) {
  std::string clean;
  for (char c : in) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    clean += c;
  }
  return base::base64::decode(clean);
}

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<PemSection> read_pem_sections(std::string_view text) {
  std::vector<PemSection> out;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    lines.push_back(strip_cr(text.substr(0, nl)));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  constexpr std::string_view kBegin = "-----BEGIN ";
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.starts_with(kBegin)) continue;
    if (line.size() < kBegin.size() + 5 || !line.ends_with("-----")) {
      out.push_back({PemSection::Kind::Malformed, {}, "illegal section start: " + std::string(line)});
      continue;
    }
    // The check above ensures at least 16 characters, so this length cannot wrap; "-----BEGIN
    // -----" gives an empty label.
    const std::string label(line.substr(kBegin.size(), line.size() - kBegin.size() - 5));
    const std::string end = "-----END " + label + "-----";
    size_t j = i + 1;
    std::string body;
    // Only the end line with this exact label closes the section; other marker lines are taken as
    // body.
    while (j < lines.size() && lines[j] != end) {
      body += lines[j];
      body += '\n';
      ++j;
    }
    if (j == lines.size()) {
      out.push_back({PemSection::Kind::Malformed, {}, "no end marker for section " + label});
      break;
    }
    // Resume after the end line, even when decoding fails below.
    i = j;
    auto der = b64_decode(body);
    if (!der) {
      out.push_back({PemSection::Kind::Malformed, {}, "invalid base64 in section " + label});
      continue;
    }
    if (label == "CERTIFICATE") {
      out.push_back({PemSection::Kind::Certificate, std::move(*der), {}});
    } else {
      out.push_back({PemSection::Kind::Other, {}, {}});
    }
  }
  return out;
}

std::string pem_encode_certificate(std::string_view der) {
  const std::string b64 = base::base64::encode(der);
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  // substr clamps the last piece: 100 characters give lines of 64 and 36.
  for (size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += '\n';
  }
  out += "-----END CERTIFICATE-----\n";
  return out;
}

}  // namespace yeb_request::detail
