/*
 * Turns numbers and booleans into text and parses int32_t back. Floats take two steps:
 * shortest_digits() extracts the fewest digits that read back to the same value together with a
 * decimal point position p, and then layout() or float_plain() places the point. format_f64() and
 * format_f32() switch to an exponent outside a middle range of sizes, whereas float_plain() never
 * does. Formatted views may point into the buffer passed in, so that buffer must outlive them.
 */
#include "klt_tamber_types/primitive.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace klt_tamber_types::primitive {

namespace {

// Lays out the shortest digits d1..dn with the decimal point at p (value = 0.d1..dn * 10^p).
std::string_view layout(bool negative, std::string_view digits, int p, int limit, std::array<char, 48>& buf) {
  char* o = buf.data();
  if (negative) *o++ = '-';
  const int n = static_cast<int>(digits.size());
  const auto put = [&](std::string_view s) {
    std::memcpy(o, s.data(), s.size());
    o += s.size();
  };
  const auto zeros = [&](int k) {
    for (int i = 0; i < k; ++i) *o++ = '0';
  };
  // Digits `15` with p = 4 give 1500.0, so whole numbers keep a fraction part.
  if (p >= n && p <= limit) {
    put(digits);
    zeros(p - n);
    put(".0");
  } else if (p > 0 && p <= limit) {
    put(digits.substr(0, static_cast<size_t>(p)));
    *o++ = '.';
    put(digits.substr(static_cast<size_t>(p)));
  } else if (p > -5 && p <= 0) {
    // Digits `1` with p = -4 give 0.00001; one place smaller takes the exponent form, 1e-6.
    put("0.");
    zeros(-p);
    put(digits);
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      put(digits.substr(1));
    }
    *o++ = 'e';
    // The first digit stands before the point here, so the exponent is one less than p.
    o = std::to_chars(o, buf.data() + buf.size(), p - 1).ptr;
  }
  return std::string_view(buf.data(), static_cast<size_t>(o - buf.data()));
}

// Shortest round-trip digits of |v| (v finite, non-zero) and the decimal point position p.
template <class F>
int shortest_digits(F v, char (&digits)[24], size_t& n) {
  // Scientific form: d[.ddd]e±XX.
  char sci[40];
  // std::fabs has a float overload, so a float gets the shortest digits of a float, not of the
  // double it would widen to.
  const auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific);
  const std::string_view text(sci, static_cast<size_t>(r.ptr - sci));
  const size_t e = text.find('e');
  n = 0;
  for (size_t i = 0; i < e; ++i) {
    if (text[i] != '.') digits[n++] = text[i];
  }
  int exponent = 0;
  const char* exp_begin = text.data() + e + 1;
  // from_chars accepts a minus sign but not a plus, so the plus of `1.5e+03` is skipped. That text
  // gives digits `15` and returns 3 + 1 = 4.
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, text.data() + text.size(), exponent);
  return exponent + 1;
}

template <class F>
std::string_view format_float(F v, int limit, std::array<char, 48>& buf) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char digits[24];
  size_t n = 0;
  const int p = shortest_digits(v, digits, n);
  return layout(std::signbit(v), std::string_view(digits, n), p, limit, buf);
}

}  // namespace

// With limit 16, 1e15 prints as 1000000000000000.0 and 1e16 as 1e16; format_f32 changes over at
// 1e13.
std::string_view format_f64(double v, std::array<char, 48>& buf) { return format_float(v, 16, buf); }
std::string_view format_f32(float v, std::array<char, 48>& buf) { return format_float(v, 13, buf); }

std::string float_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char digits[24];
  size_t n = 0;
  const int p = shortest_digits(v, digits, n);
  const std::string_view d(digits, n);
  std::string out = std::signbit(v) ? "-" : "";
  if (p <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-p), '0');
    out += d;
  } else if (static_cast<size_t>(p) >= n) {
    out += d;
    out.append(static_cast<size_t>(p) - n, '0');
  } else {
    out += d.substr(0, static_cast<size_t>(p));
    out += '.';
    out += d.substr(static_cast<size_t>(p));
  }
  return out;
}

// Numbers are written into buf_, so a view lasts until the next encode() or the end of the
// Encoder.
std::string_view Encoder::encode() {
  switch (kind_) {
    case Kind::Bool:
      return b_ ? "true" : "false";
    case Kind::Signed: {
      const auto r = std::to_chars(buf_.data(), buf_.data() + buf_.size(), i_);
      return std::string_view(buf_.data(), static_cast<size_t>(r.ptr - buf_.data()));
    }
    case Kind::Unsigned: {
      const auto r = std::to_chars(buf_.data(), buf_.data() + buf_.size(), u_);
      return std::string_view(buf_.data(), static_cast<size_t>(r.ptr - buf_.data()));
    }
    case Kind::F32:
      return format_f32(f32_, buf_);
    case Kind::F64:
      break;
  }
  return format_f64(f64_, buf_);
}

template <>
base::Result<int32_t, PrimitiveParseFailure> parse_tamber_primitive<int32_t>(std::string_view s) {
  const PrimitiveParseFailure failure("i32");
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Catches both empty input and a lone sign.
  if (s.empty()) return base::err(failure);
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return base::err(failure);
    v = v * 10 + (c - '0');
    // Checking after each digit keeps v far below the int64_t limit. 2147483648 must pass at this
    // point, since -2147483648 is valid; without a minus sign it is rejected after the loop.
    if (v > 2147483648LL) return base::err(failure);
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return base::err(failure);
  return static_cast<int32_t>(v);
}

}  // namespace klt_tamber_types::primitive
