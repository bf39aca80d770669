// The index's reader, with the rules the release server's documents follow: named keys once each,
// unknown keys skipped (however often they come), enumeration texts taken as written (an escape
// refuses them), unsigned integers only as plain integers. The JSON library parses the document;
// beside it the reader keeps where each value stands, for the rules the parsed values no longer
// show (a key given twice, an escape) and for the positions its errors name.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_error.h"
#include "yeb_install/index.h"

namespace yeb_install::index {

namespace {

using nlohmann::json;

struct Member {
  std::string key;
  size_t key_at = 0;  // offset of the key's opening quote
  size_t place = 0;
};

// Where one value of the document stands. Places live in one list and name their children by
// index, so no depth of nesting makes freeing them recurse.
struct Place {
  size_t at = 0;                // offset of the value's first character
  size_t end = 0;               // an object or array: offset of its closing bracket
  bool escaped = false;         // a string with an escape in it
  std::vector<size_t> items;    // an array's elements
  std::vector<Member> members;  // an object's members as written, repeats included
};

// The text for the parser, counting how much of it the parser has taken.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char* begin, size_t* taken) : p_(p), begin_(begin), taken_(taken) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *taken_ = static_cast<size_t>(p_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_;
  const char* begin_;
  size_t* taken_;
};

bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the document and its places from the parser's events. At each event the parser has taken
// the text up to the end of the value (a number: one character more), so each value's start is
// found from there.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  size_t* taken() { return &taken_; }

  bool null() { return add(nullptr, literal(4)); }
  bool boolean(bool v) { return add(v, literal(v ? 4 : 5)); }
  bool number_integer(json::number_integer_t v) { return add(v, number()); }
  bool number_unsigned(json::number_unsigned_t v) { return add(v, number()); }
  bool number_float(json::number_float_t v, const std::string&) { return add(v, number()); }
  bool string(std::string& v) { return add(std::move(v), quoted()); }
  bool binary(json::binary_t&) { return false; }  // JSON text holds none
  bool start_object(size_t) { return open(json::object()); }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    key_ = std::move(k);
    key_at_ = quoted().at;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  json document;
  std::vector<Place> places;
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Open {
    json* value;
    size_t place;
  };

  static Place starting(size_t at, bool escaped = false) {
    Place p;
    p.at = at;
    p.escaped = escaped;
    return p;
  }

  Place literal(size_t length) const { return starting(taken_ - length); }

  Place number() const {
    size_t end = taken_;
    if (end > 0 && !number_char(text_[end - 1])) --end;  // the character that ended the number
    size_t at = end;
    while (at > 0 && number_char(text_[at - 1])) --at;
    return starting(at);
  }

  // A string that ends just before the text taken: its opening quote is the first one before it
  // that no backslash escapes.
  Place quoted() const {
    const size_t close = taken_ - 1;
    size_t open = close;
    while (open > 0) {
      --open;
      if (text_[open] != '"') continue;
      size_t backslashes = 0;
      while (backslashes < open && text_[open - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
    }
    const bool escaped = text_.substr(open + 1, close - open - 1).find('\\') != std::string_view::npos;
    return starting(open, escaped);
  }

  json* attach(json value, Place place, size_t& index) {
    index = places.size();
    places.push_back(std::move(place));
    if (open_.empty()) {
      document = std::move(value);
      return &document;
    }
    const Open parent = open_.back();
    if (parent.value->is_array()) {
      parent.value->push_back(std::move(value));
      places[parent.place].items.push_back(index);
      return &parent.value->back();
    }
    json& slot = (*parent.value)[key_];
    slot = std::move(value);
    places[parent.place].members.push_back(Member{key_, key_at_, index});
    return &slot;
  }

  bool add(json value, Place place) {
    size_t index = 0;
    attach(std::move(value), std::move(place), index);
    return true;
  }

  bool open(json value) {
    size_t index = 0;
    json* at = attach(std::move(value), starting(taken_ - 1), index);
    open_.push_back(Open{at, index});
    return true;
  }

  bool close() {
    places[open_.back().place].end = taken_ - 1;
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  size_t taken_ = 0;
  std::vector<Open> open_;
  std::string key_;
  size_t key_at_ = 0;
  std::optional<std::string> error_;
};

using R = base::Result<void, IndexError>;

// The records, read from the parsed document with the places beside it.
class Reader {
 public:
  Reader(std::string_view text, const std::vector<Place>& places) : text_(text), places_(places) {}

  base::Result<Index, IndexError> document(const json& j) { return record<Index>(j, 0); }

 private:
  IndexError fail(const std::string& message, size_t offset) const {
    base::json_error::Position at = base::json_error::position_of(text_, offset);
    ++at.column;  // columns count from 1, the character at `offset` included
    return IndexError(base::json_error::with_position(message, at));
  }

  size_t at(size_t p) const { return places_[p].at; }

  // An object of record `name`: `on_key` reads the value of each named key, in the document's
  // order; the other members are skipped. A named key given twice fails before any value is read.
  template <class F>
  R object(std::string_view name, const json& j, size_t p, const std::vector<std::string_view>& required,
           const std::vector<std::string_view>& optional, F on_key) {
    if (!j.is_object()) return base::err(fail("invalid type: expected struct " + std::string(name), at(p)));
    const auto named = [&](std::string_view k) {
      return std::find(required.begin(), required.end(), k) != required.end() ||
             std::find(optional.begin(), optional.end(), k) != optional.end();
    };
    std::set<std::string_view> seen;
    for (const Member& m : places_[p].members) {
      if (named(m.key) && !seen.insert(m.key).second)
        return base::err(fail("duplicate field `" + m.key + "`", m.key_at));
    }
    for (const Member& m : places_[p].members) {
      if (named(m.key)) BASE_TRY(on_key(m.key, j.at(m.key), m.place));
    }
    for (std::string_view r : required) {
      if (!seen.count(r)) return base::err(fail("missing field `" + std::string(r) + "`", places_[p].end));
    }
    return {};
  }

  template <class F>
  R array(const json& j, size_t p, F each) {
    if (!j.is_array()) return base::err(fail("invalid type: expected a sequence", at(p)));
    const std::vector<size_t>& items = places_[p].items;
    for (size_t i = 0; i < j.size(); ++i) BASE_TRY(each(j[i], items[i]));
    return {};
  }

  base::Result<std::string, IndexError> string(const json& j, size_t p) const {
    if (!j.is_string()) return base::err(fail("invalid type: expected a string", at(p)));
    return j.get<std::string>();
  }

  base::Result<std::optional<std::string>, IndexError> opt_string(const json& j, size_t p) const {
    if (j.is_null()) return std::optional<std::string>();
    return std::optional<std::string>(BASE_TRY(string(j, p)));
  }

  base::Result<uint64_t, IndexError> unsigned_int(const json& j, size_t p) const {
    if (!j.is_number_unsigned()) return base::err(fail("invalid type: expected u64", at(p)));
    return j.get<uint64_t>();
  }

  // The text exactly as written; one that needs unescaping is refused.
  template <class E>
  base::Result<E, IndexError> enum_other(const json& j, size_t p) const {
    if (!j.is_string() || places_[p].escaped)
      return base::err(fail("invalid type: expected a borrowed string", at(p)));
    return E::from_text(j.get_ref<const std::string&>());
  }

  template <class E>
  base::Result<std::optional<E>, IndexError> opt_enum_other(const json& j, size_t p) const {
    if (j.is_null()) return std::optional<E>();
    return std::optional<E>(BASE_TRY(enum_other<E>(j, p)));
  }

  // A record read by its member list: each named key once, read by its member's type, in the
  // document's order.
  template <class T>
  base::Result<T, IndexError> record(const json& j, size_t p) {
    T out{};
    std::vector<std::string_view> required, optional;
    base::members::for_each(
        out, [&](const Key& m, auto&) { (m.required ? required : optional).push_back(m.wire); });
    BASE_TRY(
        object(T::NAME, j, p, required, optional, [&](std::string_view key, const json& v, size_t q) -> R {
          R read;
          base::members::for_each(out, [&](const Key& m, auto& member) {
            if (m.wire == key) read = value(member, v, q);
          });
          return read;
        }));
    return out;
  }

  template <class Tag>
  R value(Choice<Tag>& out, const json& v, size_t q) {
    out = BASE_TRY(enum_other<Choice<Tag>>(v, q));
    return {};
  }
  template <class Tag>
  R value(std::optional<Choice<Tag>>& out, const json& v, size_t q) {
    out = BASE_TRY(opt_enum_other<Choice<Tag>>(v, q));
    return {};
  }
  R value(std::string& out, const json& v, size_t q) {
    out = BASE_TRY(string(v, q));
    return {};
  }
  R value(std::optional<std::string>& out, const json& v, size_t q) {
    out = BASE_TRY(opt_string(v, q));
    return {};
  }
  R value(uint64_t& out, const json& v, size_t q) {
    out = BASE_TRY(unsigned_int(v, q));
    return {};
  }
  R value(SemVer& out, const json& v, size_t q) {
    const std::string text = BASE_TRY(string(v, q));
    auto parsed = SemVer::parse(text);
    if (!parsed) return base::err(fail("invalid semantic version `" + text + "`", at(q)));
    out = std::move(*parsed);
    return {};
  }
  R value(std::optional<Rollout>& out, const json& v, size_t q) {
    if (!v.is_null()) out = BASE_TRY(record<Rollout>(v, q));
    return {};
  }
  R value(UpdateCondition& out, const json& v, size_t q) {
    out = BASE_TRY(update_condition(v, q));
    return {};
  }
  template <base::Record T>
  R value(T& out, const json& v, size_t q) {
    out = BASE_TRY(record<T>(v, q));
    return {};
  }
  template <class T>
  R value(std::vector<T>& out, const json& v, size_t q) {
    return array(v, q, [&](const json& e, size_t r) -> R {
      T item{};
      BASE_TRY(value(item, e, r));
      out.push_back(std::move(item));
      return {};
    });
  }

  // An enumeration with one variant, written as an object with that variant's one key.
  base::Result<UpdateCondition, IndexError> update_condition(const json& j, size_t p) {
    static constexpr std::string_view VARIANT = "allowedAutoUpdateProductNames";
    if (j.is_string()) {
      const bool known = !places_[p].escaped && j.get_ref<const std::string&>() == VARIANT;
      return base::err(fail(known ? "invalid type: unit variant, expected newtype variant"
                                  : "unknown variant, expected `allowedAutoUpdateProductNames`",
                            at(p)));
    }
    if (!j.is_object()) return base::err(fail("expected value", at(p)));
    const std::vector<Member>& members = places_[p].members;
    if (members.empty()) return base::err(fail("expected value", places_[p].end));
    if (members[0].key != VARIANT)
      return base::err(fail("unknown variant, expected `allowedAutoUpdateProductNames`", members[0].key_at));
    if (members.size() > 1) return base::err(fail("expected value", members[1].key_at));
    UpdateCondition c;
    BASE_TRY(array(j.at(members[0].key), members[0].place, [&](const json& e, size_t q) -> R {
      c.allowed_auto_update_product_names.push_back(ProductName::from_text(BASE_TRY(string(e, q))));
      return {};
    }));
    return c;
  }

  std::string_view text_;
  const std::vector<Place>& places_;
};

}  // namespace

base::Result<Index, IndexError> Index::parse(std::string_view text) {
  Builder builder(text);
  const char* begin = text.data();
  const bool parsed =
      json::sax_parse(CountingIterator(begin, begin, builder.taken()),
                      CountingIterator(begin + text.size(), begin, builder.taken()), &builder);
  if (!parsed) {
    const auto said = base::json_error::split_reader_message(builder.error().value_or("not a JSON document"),
                                                             base::json_error::LastRead::Keep);
    return base::err(IndexError(said.position ? base::json_error::with_position(said.message, *said.position)
                                              : said.message));
  }
  return Reader(text, builder.places).document(builder.document);
}

}  // namespace yeb_install::index
