#include "base/percent.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace base::percent {

namespace {

bool escape_at(std::string_view s, size_t i) {
  return s[i] == '%' && i + 2 < s.size() && hex::value(s[i + 1]) >= 0 && hex::value(s[i + 2]) >= 0;
}

}  // namespace

void encode_into(std::string& out, std::string_view s, const KeepSet& keep, Options options) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (keep.keeps(c) || (options.keep_escapes && escape_at(s, i))) {
      out.push_back(static_cast<char>(c));
    } else if (options.space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      hex::append_byte(out, c, hex::Case::Upper);
    }
  }
}

std::string encode(std::string_view s, const KeepSet& keep, Options options) {
  std::string out;
  out.reserve(s.size());
  encode_into(out, s, keep, options);
  return out;
}

std::string decode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (plus_as_space && s[i] == '+') {
      out.push_back(' ');
    } else if (escape_at(s, i)) {
      out.push_back(static_cast<char>(hex::value(s[i + 1]) * 16 + hex::value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace base::percent

namespace base::form {

namespace {
template <class Range>
std::string serialize_pairs(const Range& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out.push_back('&');
    first = false;
    percent::encode_into(out, name, percent::FORM, {.space_as_plus = true});
    out.push_back('=');
    percent::encode_into(out, value, percent::FORM, {.space_as_plus = true});
  }
  return out;
}
}  // namespace

std::string serialize(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  return serialize_pairs(pairs);
}
std::string serialize(const Pairs& pairs) { return serialize_pairs(pairs); }

Pairs parse(std::string_view s, Text text) {
  Pairs out;
  auto read = [text](std::string_view part) {
    std::string bytes = decode(part);
    return text == Text::Utf8 ? utf8::lossy(bytes) : bytes;
  };
  while (true) {
    const size_t amp = s.find('&');
    const std::string_view piece = s.substr(0, amp);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      out.emplace_back(read(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : read(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    s.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace base::form

namespace base::query {

Params parse(std::string_view query, Values values) {
  Params out;
  auto read = [values](std::string_view v) -> std::string {
    if (values == Values::Raw) return std::string(v);
    std::string bytes = percent::decode(v, values == Values::FormDecoded);
    return utf8::is_valid(bytes) ? bytes : std::string();
  };
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string name(piece.substr(0, eq));
      std::string value = read(piece.substr(eq + 1));
      bool seen = false;
      for (auto& [n, v] : out) {
        if (n == name) {
          v = std::move(value);
          seen = true;
          break;
        }
      }
      if (!seen) out.emplace_back(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

const std::string* find(const Params& params, std::string_view name) {
  for (const auto& [n, v] : params) {
    if (n == name) return &v;
  }
  return nullptr;
}

}  // namespace base::query
