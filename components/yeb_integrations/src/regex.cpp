// Wraps PCRE2 for UTF-8 byte strings and adds literal escaping and white-space trimming.
// Regex::compile builds the compiled pattern; is_match and find_all run it with match data of
// their own, and remove_all cuts out the spans find_all reports. Matching needs a Regex that came
// from compile, as a default-constructed one holds a null impl_. The width macro has to stand
// before pcre2.h, which picks its 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "regex.h"

// PCRE2 here, where the rest of the tree uses RE2: the shell and SSH patterns trim and match Unicode
// white space with \s (a no-break space in a start-up file, say), and RE2's \s is ASCII only.
#include <pcre2.h>

namespace yeb_integrations::detail {

// Copies of a Regex share one Impl, so the pattern is freed when the last copy goes.
struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }
};

base::Result<Regex, RegexError> Regex::compile(std::string_view pattern) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  // With LF as the sole line end, a CR is an ordinary character, so patterns for CRLF files must
  // name \r themselves.
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &off, cctx);
  pcre2_compile_context_free(cctx);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    return base::err(
        RegexError(std::string(reinterpret_cast<char*>(buf)) + " at offset " + std::to_string(off)));
  }
  Regex r;
  r.impl_ = std::make_shared<Impl>();
  r.impl_->code = code;
  return r;
}

bool Regex::is_match(std::string_view text) const {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  int rc =
      pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  // Negative codes cover a failed match, such as text that is not valid UTF-8, as well as no
  // match; both read as false.
  return rc >= 0;
}

std::vector<std::pair<size_t, size_t>> Regex::find_all(std::string_view text) const {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  std::vector<std::pair<size_t, size_t>> spans;
  size_t pos = 0;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  while (pos <= text.size()) {
    int rc = pcre2_match(impl_->code, subject, text.size(), pos, 0, md, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    if (ov[1] == ov[0]) {
      // An empty match: step over one whole character so the scan moves on.
      if (ov[1] >= text.size()) break;
      // With a two-byte character at 4, next goes to 5 and then 6; PCRE2 refuses a start offset
      // inside a character.
      size_t next = ov[1] + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      pos = next;
    } else {
      spans.emplace_back(ov[0], ov[1]);
      pos = ov[1];
    }
  }
  pcre2_match_data_free(md);
  return spans;
}

std::string Regex::remove_all(std::string_view text) const {
  std::string out;
  size_t last = 0;
  // The spans come in rising order without overlap, so one pass that copies the gaps is enough:
  // spans 1-2 and 3-4 of "aXbX" leave "ab".
  for (auto [from, to] : find_all(text)) {
    out.append(text.substr(last, from - last));
    last = to;
  }
  out.append(text.substr(last));
  return out;
}

bool any_match(const std::vector<Regex>& set, std::string_view text) {
  for (const auto& r : set) {
    if (r.is_match(text)) return true;
  }
  return false;
}

std::string escape(std::string_view s) {
  static constexpr std::string_view META = "#$&()*+-.?[\\]^{|}~";
  std::string out;
  for (char c : s) {
    if (META.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

namespace {
// Length of the Unicode white-space character at the start of s, or 0.
size_t ws_len_front(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto cp3 = [&](std::string_view b) { return s.substr(0, 3) == b; };
  if (s.substr(0, 2) == "\xC2\x85" || s.substr(0, 2) == "\xC2\xA0") return 2;
  if (cp3("\xE1\x9A\x80") || cp3("\xE2\x80\xA8") || cp3("\xE2\x80\xA9") || cp3("\xE2\x80\xAF") ||
      cp3("\xE2\x81\x9F") || cp3("\xE3\x80\x80"))
    return 3;
  if (s.size() >= 3 && s.substr(0, 2) == "\xE2\x80" && static_cast<unsigned char>(s[2]) >= 0x80 &&
      static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;
  return 0;
}
size_t ws_len_back(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    // The white space must fill the whole suffix: for " x" the front length is 1, not 2, so
    // nothing is trimmed.
    if (ws_len_front(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}
}  // namespace

std::string trim(std::string_view s) {
  while (size_t n = ws_len_front(s)) s.remove_prefix(n);
  while (size_t n = ws_len_back(s)) s.remove_suffix(n);
  return std::string(s);
}

}  // namespace yeb_integrations::detail
