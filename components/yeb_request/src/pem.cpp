#include "pem.h"

#include <optional>

namespace yeb_request::detail {

namespace {

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> b64_decode(std::string_view in) {
  std::string clean;
  for (char c : in) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    clean += c;
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      if (c == '=') {
        if (i + 4 != clean.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = b64_value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    const unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                       (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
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
    const std::string label(line.substr(kBegin.size(), line.size() - kBegin.size() - 5));
    const std::string end = "-----END " + label + "-----";
    size_t j = i + 1;
    std::string body;
    while (j < lines.size() && lines[j] != end) {
      body += lines[j];
      body += '\n';
      ++j;
    }
    if (j == lines.size()) {
      out.push_back({PemSection::Kind::Malformed, {}, "no end marker for section " + label});
      break;
    }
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
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < der.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(der[i]) << 16;
    if (i + 1 < der.size()) n |= static_cast<unsigned char>(der[i + 1]) << 8;
    if (i + 2 < der.size()) n |= static_cast<unsigned char>(der[i + 2]);
    b64 += kAlphabet[(n >> 18) & 63];
    b64 += kAlphabet[(n >> 12) & 63];
    b64 += i + 1 < der.size() ? kAlphabet[(n >> 6) & 63] : '=';
    b64 += i + 2 < der.size() ? kAlphabet[n & 63] : '=';
  }
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += '\n';
  }
  out += "-----END CERTIFICATE-----\n";
  return out;
}

}  // namespace yeb_request::detail
