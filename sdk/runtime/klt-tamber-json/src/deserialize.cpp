/*
 * Turns JSON text into a stream of tokens, one for each call of next(), without building a tree.
 * next() skips white space and passes control to step(), where the state on top of the state_
 * stack decides whether a value, a key, a comma, a colon or a closing bracket may come next.
 * Opening a container pushes a state and closing it pops one, so the container outside resumes
 * where it stopped. The readers for strings, literals and numbers share index_ as the cursor and
 * move it past what they accept.
 */
#include "klt_tamber_json/deserialize.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "klt_tamber_types/utf8.h"

namespace klt_tamber_json::deserialize {

using E = DeserializeError;
using Kind = Token::Kind;
using klt_tamber_types::Number;

namespace {
// These texts complete the "Expected one of" message of an UnexpectedToken error, so each has to
// stay in step with the check that passes it.
constexpr std::string_view VALUE_SET = "'{', '[', '\"', 'null', 'true', 'false', <number>";
constexpr std::string_view DELIMITER_SET = "<whitespace>, '}', ']', ','";
constexpr std::string_view ARRAY_SET = "']', ','";
constexpr std::string_view OBJECT_SET = "'}', ','";
constexpr std::string_view COLON_SET = "':'";
constexpr std::string_view KEY_SET = "'\"'";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The byte goes through unsigned char first, because plain char may be signed and a byte such as
// 0xC3 would then widen to a huge code point.
E unexpected(char c, std::string_view set, size_t at) {
  return E(E::UnexpectedToken{static_cast<char32_t>(static_cast<unsigned char>(c)), set}, at);
}

// Decimal exponent of the leading significant digit, saturated; only its sign matters to callers.
int64_t magnitude(std::string_view text) {
  // Worked example: "0.001e5" has its first significant digit at the third place after the point,
  // so lead is -3, exp is 5 and the result is 2, matching the value 100.
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int64_t lead = 0;
  bool found = false;
  int64_t int_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (!found && text[i] != '0') found = true;
    if (found) ++int_digits;
  }
  if (found) lead = int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int64_t pos = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      ++pos;
      if (!found && text[i] != '0') {
        found = true;
        lead = -pos;
      }
    }
  }
  int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // exp is below 1,000,000,000 whenever it is multiplied, so it ends at 9,999,999,999 at most
      // and cannot overflow; further digits are still consumed.
      if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return lead + exp;
}
}  // namespace

// The sign is taken off here because from_chars accepts no leading plus. The whole text must be
// used up: "1.5.2" yields nothing, since the conversion stops at the second point.
std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars would also take "inf" and "nan"; the grammar here is digits only.
  if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) return std::nullopt;
  double v = 0;
  const auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ptr != body.data() + body.size()) return std::nullopt;
  // from_chars reports too large and too small with the same code, so the decimal exponent
  // decides: "1e-400" gives -400 and becomes a zero of the right sign, while "1e400" gives 400 and
  // is refused.
  if (ec == std::errc::result_out_of_range) {
    if (magnitude(body) < 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

void JsonTokenIterator::skip_ws() {
  while (index_ < input_.size() && is_ws(input_[index_])) ++index_;
}

TokenItem JsonTokenIterator::next() {
  if (index_ >= input_.size()) return std::nullopt;
  skip_ws();
  // White space after the last top-level value ends the stream quietly, whereas in an open
  // container step() reports it as UnexpectedEos.
  if (state_.back() == State::TopLevel && at_end()) return std::nullopt;
  auto r = step();
  // Moving to the end makes an error the last item; otherwise the next call would resume in the
  // middle of the bad text.
  if (!r) index_ = input_.size();
  return r;
}

base::Result<Token, DeserializeError> JsonTokenIterator::step() {
  // A top-level value leaves this state in place, so "1 2" yields two number tokens.
  if (state_.back() == State::TopLevel) return read_value();
  if (at_end()) return base::err(E(E::UnexpectedEos{}, input_.size()));
  const size_t p = index_;
  const char c = input_[p];
  switch (state_.back()) {
    case State::ArrayStart:
      if (c == ']') {
        state_.pop_back();
        ++index_;
        return Token::simple(Kind::EndArray, p);
      }
      // The state has to change before read_value(), which may push the state of a nested
      // container; after that, back() would be the inner one.
      state_.back() = State::ArrayNext;
      return read_value();
    case State::ArrayNext:
      if (c == ',') {
        ++index_;
        // A comma must be followed by a value, so "[1,]" fails in read_value() at the ']'.
        return read_value();
      }
      if (c == ']') {
        state_.pop_back();
        ++index_;
        return Token::simple(Kind::EndArray, p);
      }
      return base::err(unexpected(c, ARRAY_SET, p));
    case State::ObjectStart:
      if (c == '}') {
        state_.pop_back();
        ++index_;
        return Token::simple(Kind::EndObject, p);
      }
      return object_key();
    case State::ObjectNext:
      if (c == ',') {
        ++index_;
        skip_ws();
        return object_key();
      }
      if (c == '}') {
        state_.pop_back();
        ++index_;
        return Token::simple(Kind::EndObject, p);
      }
      return base::err(unexpected(c, OBJECT_SET, p));
    case State::ObjectValue:
      if (c == ':') {
        ++index_;
        // Set ahead of the value so that ObjectNext is on top again once a nested container has
        // closed and popped its own state.
        state_.back() = State::ObjectNext;
        return read_value();
      }
      return base::err(unexpected(c, COLON_SET, p));
    case State::TopLevel:
      break;
  }
  return read_value();
}

base::Result<Token, DeserializeError> JsonTokenIterator::read_value() {
  skip_ws();
  if (at_end()) return base::err(E(E::UnexpectedEos{}, input_.size()));
  const size_t p = index_;
  const char c = input_[p];
  switch (c) {
    case '[':
      ++index_;
      state_.push_back(State::ArrayStart);
      return Token::simple(Kind::StartArray, p);
    case '{':
      ++index_;
      state_.push_back(State::ObjectStart);
      return Token::simple(Kind::StartObject, p);
    case '"': {
      const std::string_view s = BASE_TRY(read_string());
      return Token::string(p, s);
    }
    case 't':
      // Literals and numbers have no closing mark of their own, so the delimiter check is what
      // rejects "truex" or "12a"; a string ends at its quote and needs none.
      BASE_TRY(expect_literal("true"));
      BASE_TRY(check_delimiter());
      return Token::boolean_(p, true);
    case 'f':
      BASE_TRY(expect_literal("false"));
      BASE_TRY(check_delimiter());
      return Token::boolean_(p, false);
    case 'n':
      BASE_TRY(expect_literal("null"));
      BASE_TRY(check_delimiter());
      return Token::simple(Kind::ValueNull, p);
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    Token t = BASE_TRY(read_number());
    BASE_TRY(check_delimiter());
    return t;
  }
  return base::err(unexpected(c, VALUE_SET, p));
}

base::Result<Token, DeserializeError> JsonTokenIterator::object_key() {
  if (at_end()) return base::err(E(E::UnexpectedEos{}, index_));
  const size_t p = index_;
  if (input_[p] != '"') return base::err(unexpected(input_[p], KEY_SET, p));
  // After a key only a colon is accepted, which the ObjectValue state enforces on the next call.
  state_.back() = State::ObjectValue;
  const std::string_view s = BASE_TRY(read_string());
  return Token::key(p, s);
}

// Expects index_ on the opening quote and moves it only on success. Escapes are stepped over, not
// checked, so an unknown one such as \q passes here and fails later in unescape_string().
base::Result<std::string_view, DeserializeError> JsonTokenIterator::read_string() {
  const size_t start = index_ + 1;
  size_t i = start;
  bool ascii = true;
  while (i < input_.size()) {
    const auto b = static_cast<unsigned char>(input_[i]);
    if (b == '\\') {
      // The escaped byte may be part of a multi-byte sequence; it still needs the UTF-8 check.
      if (i + 1 < input_.size() && static_cast<unsigned char>(input_[i + 1]) >= 0x80) ascii = false;
      // Skipping both bytes keeps an escaped quote from closing the string. If the backslash is
      // the last byte, i runs past the end, the loop stops and UnexpectedEos is returned.
      i += 2;
      continue;
    }
    if (b == '"') {
      const std::string_view s = input_.substr(start, i - start);
      if (!ascii && !klt_tamber_types::utf8::is_valid(s)) return base::err(E(E::InvalidUtf8{}, i));
      index_ = i + 1;
      return s;
    }
    if (b < 0x20) return base::err(E(E::UnexpectedControlCharacter{b}, i));
    if (b >= 0x80) ascii = false;
    ++i;
  }
  return base::err(E(E::UnexpectedEos{}, input_.size()));
}

base::Result<void, DeserializeError> JsonTokenIterator::expect_literal(std::string_view literal) {
  // Length comes before content, so "tru" at the end of the input reports UnexpectedEos, while
  // "trux" reports the missing literal.
  if (input_.size() - index_ < literal.size()) return base::err(E(E::UnexpectedEos{}, input_.size()));
  if (input_.substr(index_, literal.size()) != literal) {
    return base::err(E(E::ExpectedLiteral{std::string(literal)}, index_));
  }
  index_ += literal.size();
  return {};
}

// Only looks at the next byte and leaves it for step(); the end of the input also counts as a
// delimiter.
base::Result<void, DeserializeError> JsonTokenIterator::check_delimiter() {
  if (at_end()) return {};
  const char c = input_[index_];
  if (is_ws(c) || c == ',' || c == '}' || c == ']') return {};
  return base::err(unexpected(c, DELIMITER_SET, index_));
}

base::Result<Token, DeserializeError> JsonTokenIterator::read_number() {
  const size_t p = index_;
  size_t i = p;
  const bool negative = input_[i] == '-';
  if (negative) ++i;
  bool floating = false;
  while (i < input_.size()) {
    const char c = input_[i];
    if (is_digit(c)) {
      ++i;
    } else if (c == '.' || c == 'e' || c == 'E') {
      floating = true;
      ++i;
    } else if ((c == '+' || c == '-') && (input_[i - 1] == 'e' || input_[i - 1] == 'E')) {
      // A sign belongs to the number only right after the exponent letter: "1e-5" is read whole,
      // but "1-5" stops at the '-' and then fails the delimiter check.
      ++i;
    } else {
      break;
    }
  }
  index_ = i;
  const std::string_view text = input_.substr(p, i - p);
  const E invalid(E::InvalidNumber{}, p);
  if (floating) {
    const auto v = parse_float(text);
    if (!v) return base::err(invalid);
    return Token::number_(p, Number::float_(*v));
  }
  const std::string_view digits = negative ? text.substr(1) : text;
  uint64_t m = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), m);
  // A lone "-" leaves no digits, and an integer above 2^64-1 is out of range; both are
  // InvalidNumber, with no fallback to a float.
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return base::err(invalid);
  if (!negative) return Token::number_(p, Number::pos_int(m));
  constexpr uint64_t LIMIT = uint64_t{1} << 63;
  // The negation is done unsigned: for "-5", 0 - 5 wraps to 2^64-5 and the cast gives -5. This
  // also covers m = 2^63, which has no positive int64_t form.
  if (m <= LIMIT) return Token::number_(p, Number::neg_int(static_cast<int64_t>(0 - m)));
  // From -(2^63+1) down to -(2^64-1) the value becomes a double and may lose its low digits.
  return Token::number_(p, Number::float_(-static_cast<double>(m)));
}

}  // namespace klt_tamber_json::deserialize
