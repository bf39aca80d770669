/*
 * Reads and writes PEM text. read() splits the input into lines, pairs each start marker with its
 * end marker and turns the body into DER, reporting what it cannot parse as Malformed sections in
 * place. decode() filters that result by label, and encode() goes the other way. Text outside the
 * markers is skipped.
 */
#include "tls/pem.h"

#include <optional>

#include "base/base64.h"

namespace tls::pem {

namespace {

constexpr std::string_view BEGIN = "-----BEGIN ";
constexpr std::string_view DASHES = "-----";

// Bodies are wrapped, so white space between the base64 characters is allowed.
std::optional<Bytes> base64_body(std::string_view in) {
  std::string compact;
  compact.reserve(in.size());
  for (char c : in) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  }
  auto bytes = base::base64::decode(compact);
  if (!bytes) return std::nullopt;
  return Bytes(bytes->begin(), bytes->end());
}

// The returned views point into text, which must outlive them. Both line endings work: "a\r\nb\n"
// gives "a" and "b", with no empty line at the end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

Section malformed(std::string error) {
  Section s;
  s.kind = Section::Kind::Malformed;
  s.error = std::move(error);
  return s;
}

}  // namespace

std::vector<Section> read(std::string_view text) {
  std::vector<Section> out;
  const auto lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!line.starts_with(BEGIN)) continue;
    // Without the length test, a line such as "-----BEGIN ---" would pass as its own closing
    // dashes and the label length below would wrap around.
    if (line.size() < BEGIN.size() + DASHES.size() || !line.ends_with(DASHES)) {
      out.push_back(malformed("illegal section start: " + std::string(line)));
      continue;
    }
    std::string label(line.substr(BEGIN.size(), line.size() - BEGIN.size() - DASHES.size()));
    const std::string end = "-----END " + label + "-----";
    size_t j = i + 1;
    std::string body;
    // Only an end marker with exactly the same label closes the section; any other line is taken
    // as body.
    while (j < lines.size() && lines[j] != end) {
      body += lines[j];
      body += '\n';
      ++j;
    }
    if (j == lines.size()) {
      out.push_back(malformed("no end marker for section " + label));
      // The search has already run through the remaining lines, so there is nothing left to resume
      // from.
      break;
    }
    // Continue after the end marker, even if the body then fails to decode.
    i = j;
    auto der = base64_body(body);
    if (!der) {
      out.push_back(malformed("invalid base64 in section " + label));
      continue;
    }
    Section s;
    s.label = std::move(label);
    s.der = std::move(*der);
    out.push_back(std::move(s));
  }
  return out;
}

// Malformed sections are dropped without notice; a caller that must report them has to use read().
std::vector<Bytes> decode(std::string_view text, std::string_view label) {
  std::vector<Bytes> out;
  for (auto& s : read(text)) {
    if (s.kind == Section::Kind::Block && s.label == label) out.push_back(std::move(s.der));
  }
  return out;
}

std::string encode(std::string_view label, ByteView der) {
  const std::string b64 =
      base::base64::encode(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  std::string out = std::string(BEGIN) + std::string(label) + "-----\n";
  // Lines hold 64 characters, so 100 characters become lines of 64 and 36. Empty input yields just
  // the two markers.
  for (size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += '\n';
  }
  out += "-----END " + std::string(label) + "-----\n";
  return out;
}

}  // namespace tls::pem
