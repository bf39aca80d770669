#pragma once
// The one text engine for Debug and Display forms, so every library renders values alike.
//
// A type takes part by providing, found by argument-dependent lookup or as a member:
//   void debug_fmt(base::Formatter& f, const T& v)     or   void T::debug_fmt(base::Formatter& f) const
//   void display_fmt(base::Formatter& f, const T& v)   or   void T::display_fmt(base::Formatter& f) const
//                                                      or   std::string T::display() const
// Standard types (numbers, strings, optional, pointers, pairs, tuples, ranges, maps, variants) are
// built in. Debug forms: `Name { field: value }`, `Name(a, b)`, `[a, b]`, `{k: v}`, `Some(x)`/`None`,
// quoted strings with escapes. The alternate (pretty) mode puts one item per line, indented four spaces.

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

namespace base {

class Formatter;
class DebugStruct;
class DebugTuple;
class DebugList;
class DebugSet;
class DebugMap;

// Escapes text as a Debug string body (no quotes): \n \t \r \\ \" \0, other control characters as
// \u{hex}, bytes that are not valid UTF-8 as \xNN. Printable characters pass through unchanged.
std::string escape_debug(std::string_view s);
// Escapes one character as the body of a Debug char literal (\' is escaped, \" is not).
std::string escape_debug_char(char32_t c);

// Float texts: Debug keeps a fractional part and switches to exponent form outside [1e-4, 1e16);
// Display never uses an exponent and drops a zero fraction. Both use the shortest round-trip digits.
std::string float_debug(double v);
std::string float_display(double v);
std::string float_debug(float v);
std::string float_display(float v);

class Formatter {
 public:
  explicit Formatter(std::string& out, bool alternate = false) : out_(&out), alternate_(alternate) {}

  bool alternate() const { return alternate_; }
  void set_alternate(bool a) { alternate_ = a; }

  // All text goes through here so nested items in the alternate mode get their indentation.
  void write(std::string_view s);
  void write(char c) { write(std::string_view(&c, 1)); }

  template <class T>
  void debug(const T& v);
  template <class T>
  void display(const T& v);

  // Writes a quoted, escaped string.
  void debug_str(std::string_view s);

  DebugStruct debug_struct(std::string_view name);
  DebugTuple debug_tuple(std::string_view name);
  DebugList debug_list();
  DebugSet debug_set();
  DebugMap debug_map();

 private:
  friend class PadGuard;
  std::string* out_;
  bool alternate_;
  int pad_ = 0;
  bool on_newline_ = false;
};

// Raises the indentation of the alternate mode for its lifetime.
class PadGuard {
 public:
  explicit PadGuard(Formatter& f) : f_(f) {
    ++f_.pad_;
    f_.on_newline_ = true;
  }
  ~PadGuard() { --f_.pad_; }
  PadGuard(const PadGuard&) = delete;
  PadGuard& operator=(const PadGuard&) = delete;

 private:
  Formatter& f_;
};

// ---- customisation detection ----

namespace fmt_detail {
void debug_fmt() = delete;  // poison pills: only ADL finds the real ones
void display_fmt() = delete;

template <class T>
concept HasDebugMember = requires(const T& v, Formatter& f) {
  v.debug_fmt(f);
};
template <class T>
concept HasDebugAdl = requires(const T& v, Formatter& f) {
  debug_fmt(f, v);
};
template <class T>
concept HasDisplayMember = requires(const T& v, Formatter& f) {
  v.display_fmt(f);
};
template <class T>
concept HasDisplayAdl = requires(const T& v, Formatter& f) {
  display_fmt(f, v);
};
template <class T>
concept HasDisplayString = requires(const T& v) {
  { v.display() } -> std::convertible_to<std::string>;
};

template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_smart_ptr : std::false_type {};
template <class T, class D>
struct is_smart_ptr<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct is_smart_ptr<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... Ts>
struct is_variant<std::variant<Ts...>> : std::true_type {};

template <class T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
}
&&!std::ranges::range<T>;

template <class T>
concept MapLike = std::ranges::range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};
template <class T>
concept SetLike = std::ranges::range<T> && requires {
  typename T::key_type;
} && !MapLike<T>;

template <class T>
void debug_dispatch(Formatter& f, const T& v);
template <class T>
void display_dispatch(Formatter& f, const T& v);
}  // namespace fmt_detail

// ---- builders (the same shapes and punctuation in every library) ----

class DebugStruct {
 public:
  DebugStruct(Formatter& f, std::string_view name) : f_(f) { f_.write(name); }
  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    return field_with(name, [&](Formatter& f) { f.debug(value); });
  }
  // Writes a field whose value is rendered by `fn(Formatter&)`.
  template <class Fn>
  DebugStruct& field_with(std::string_view name, Fn&& fn) {
    begin_field(name);
    if (f_.alternate()) {
      PadGuard pad(f_);
      f_.write(name);
      f_.write(": ");
      fn(f_);
      f_.write(",\n");
    } else {
      fn(f_);
    }
    return *this;
  }
  // Writes a field whose value is shown by its Display form (no quotes).
  template <class T>
  DebugStruct& field_display(std::string_view name, const T& value) {
    return field_with(name, [&](Formatter& f) { f.display(value); });
  }
  void finish();
  void finish_non_exhaustive();

 private:
  void begin_field(std::string_view name);
  Formatter& f_;
  bool has_fields_ = false;
};

class DebugTuple {
 public:
  DebugTuple(Formatter& f, std::string_view name) : f_(f), empty_name_(name.empty()) { f_.write(name); }
  template <class T>
  DebugTuple& field(const T& value) {
    return field_with([&](Formatter& f) { f.debug(value); });
  }
  template <class Fn>
  DebugTuple& field_with(Fn&& fn) {
    begin_field();
    if (f_.alternate()) {
      PadGuard pad(f_);
      fn(f_);
      f_.write(",\n");
    } else {
      fn(f_);
    }
    ++fields_;
    return *this;
  }
  void finish();

 private:
  void begin_field();
  Formatter& f_;
  bool empty_name_;
  int fields_ = 0;
};

// Shared body of lists and sets: items separated by ", " (or one per line in the alternate mode).
class DebugInner {
 public:
  template <class Fn>
  void entry_with(Fn&& fn) {
    begin_entry();
    if (f_.alternate()) {
      PadGuard pad(f_);
      fn(f_);
      f_.write(",\n");
    } else {
      fn(f_);
    }
    has_entries_ = true;
  }

 protected:
  explicit DebugInner(Formatter& f) : f_(f) {}
  void begin_entry();
  Formatter& f_;
  bool has_entries_ = false;
};

// A bracketed sequence of entries: a list with "[...]", a set with "{...}".
template <char Open, char Close>
class DebugSeq : public DebugInner {
 public:
  explicit DebugSeq(Formatter& f) : DebugInner(f) { f_.write(Open); }
  template <class T>
  DebugSeq& entry(const T& v) {
    entry_with([&](Formatter& f) { f.debug(v); });
    return *this;
  }
  template <class R>
  DebugSeq& entries(const R& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  void finish() { f_.write(Close); }
};

class DebugList : public DebugSeq<'[', ']'> {
 public:
  using DebugSeq::DebugSeq;
};

class DebugSet : public DebugSeq<'{', '}'> {
 public:
  using DebugSeq::DebugSeq;
};

class DebugMap {
 public:
  explicit DebugMap(Formatter& f) : f_(f) { f_.write("{"); }
  template <class K, class V>
  DebugMap& entry(const K& k, const V& v) {
    return entry_with([&](Formatter& f) { f.debug(k); }, [&](Formatter& f) { f.debug(v); });
  }
  template <class KFn, class VFn>
  DebugMap& entry_with(KFn&& kfn, VFn&& vfn) {
    if (f_.alternate()) {
      if (!has_entries_) f_.write("\n");
      PadGuard pad(f_);
      kfn(f_);
      f_.write(": ");
      vfn(f_);
      f_.write(",\n");
    } else {
      if (has_entries_) f_.write(", ");
      kfn(f_);
      f_.write(": ");
      vfn(f_);
    }
    has_entries_ = true;
    return *this;
  }
  template <class R>
  DebugMap& entries(const R& range) {
    for (const auto& [k, v] : range) entry(k, v);
    return *this;
  }
  void finish() { f_.write("}"); }

 private:
  Formatter& f_;
  bool has_entries_ = false;
};

inline DebugStruct Formatter::debug_struct(std::string_view name) { return DebugStruct(*this, name); }
inline DebugTuple Formatter::debug_tuple(std::string_view name) { return DebugTuple(*this, name); }
inline DebugList Formatter::debug_list() { return DebugList(*this); }
inline DebugSet Formatter::debug_set() { return DebugSet(*this); }
inline DebugMap Formatter::debug_map() { return DebugMap(*this); }

template <class T>
void Formatter::debug(const T& v) {
  fmt_detail::debug_dispatch(*this, v);
}
template <class T>
void Formatter::display(const T& v) {
  fmt_detail::display_dispatch(*this, v);
}

// ---- entry points ----

template <class T>
std::string debug(const T& v) {
  std::string out;
  Formatter f(out);
  f.debug(v);
  return out;
}
// The alternate (pretty-printed) Debug form.
template <class T>
std::string debug_pretty(const T& v) {
  std::string out;
  Formatter f(out, true);
  f.debug(v);
  return out;
}
template <class T>
std::string display(const T& v) {
  std::string out;
  Formatter f(out);
  f.display(v);
  return out;
}

// Wraps a callable `fn(Formatter&)` so it can be passed where a debuggable value is expected.
template <class Fn>
struct DebugWith {
  Fn fn;
  void debug_fmt(Formatter& f) const { fn(f); }
  void display_fmt(Formatter& f) const { fn(f); }
};
template <class Fn>
DebugWith(Fn) -> DebugWith<Fn>;

// Renders a value's Display form where a Debug form is asked for (a field shown without quotes).
template <class T>
struct AsDisplay {
  const T& v;
  void debug_fmt(Formatter& f) const { f.display(v); }
  void display_fmt(Formatter& f) const { f.display(v); }
};
template <class T>
AsDisplay(const T&) -> AsDisplay<T>;

// A fixed text rendered as is in both forms (for example a redaction marker).
struct Verbatim {
  std::string_view text;
  void debug_fmt(Formatter& f) const { f.write(text); }
  void display_fmt(Formatter& f) const { f.write(text); }
};

namespace fmt_detail {

void write_integer(Formatter& f, long long v);
void write_unsigned(Formatter& f, unsigned long long v);
void write_int128(Formatter& f, __int128 v);
void write_uint128(Formatter& f, unsigned __int128 v);

template <class T>
void debug_dispatch(Formatter& f, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (HasDebugMember<U>) {
    v.debug_fmt(f);
  } else if constexpr (HasDebugAdl<U>) {
    debug_fmt(f, v);
  } else if constexpr (std::is_same_v<U, bool>) {
    f.write(v ? "true" : "false");
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char32_t>) {
    f.write('\'');
    f.write(escape_debug_char(static_cast<char32_t>(static_cast<std::make_unsigned_t<U>>(v))));
    f.write('\'');
  } else if constexpr (std::is_same_v<U, __int128>) {
    write_int128(f, v);
  } else if constexpr (std::is_same_v<U, unsigned __int128>) {
    write_uint128(f, v);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    write_integer(f, v);
  } else if constexpr (std::is_integral_v<U>) {
    write_unsigned(f, v);
  } else if constexpr (std::is_enum_v<U>) {
    write_integer(f, static_cast<long long>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    if constexpr (std::is_same_v<U, float>) {
      f.write(float_debug(v));
    } else {
      f.write(float_debug(static_cast<double>(v)));
    }
  } else if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t>) {
    f.write("None");
  } else if constexpr (std::is_same_v<U, std::monostate>) {
    f.write("()");
  } else if constexpr (StringLike<U>) {
    f.debug_str(std::string_view(v));
  } else if constexpr (is_optional<U>::value) {
    if (v.has_value()) {
      f.debug_tuple("Some").field(*v).finish();
    } else {
      f.write("None");
    }
  } else if constexpr (is_smart_ptr<U>::value) {
    if (v) {
      f.debug(*v);
    } else {
      f.write("None");
    }
  } else if constexpr (is_variant<U>::value) {
    std::visit([&](const auto& alt) { f.debug(alt); }, v);
  } else if constexpr (MapLike<U>) {
    f.debug_map().entries(v).finish();
  } else if constexpr (SetLike<U>) {
    f.debug_set().entries(v).finish();
  } else if constexpr (std::ranges::range<U>) {
    f.debug_list().entries(v).finish();
  } else if constexpr (TupleLike<U>) {
    auto t = f.debug_tuple("");
    std::apply([&](const auto&... xs) { (t.field(xs), ...); }, v);
    t.finish();
  } else {
    static_assert(sizeof(U) == 0, "type has no Debug form: add debug_fmt");
  }
}

template <class T>
void display_dispatch(Formatter& f, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (HasDisplayMember<U>) {
    v.display_fmt(f);
  } else if constexpr (HasDisplayAdl<U>) {
    display_fmt(f, v);
  } else if constexpr (HasDisplayString<U>) {
    f.write(v.display());
  } else if constexpr (std::is_same_v<U, bool>) {
    f.write(v ? "true" : "false");
  } else if constexpr (std::is_same_v<U, char>) {
    f.write(v);
  } else if constexpr (std::is_same_v<U, __int128>) {
    write_int128(f, v);
  } else if constexpr (std::is_same_v<U, unsigned __int128>) {
    write_uint128(f, v);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    write_integer(f, v);
  } else if constexpr (std::is_integral_v<U>) {
    write_unsigned(f, v);
  } else if constexpr (std::is_floating_point_v<U>) {
    if constexpr (std::is_same_v<U, float>) {
      f.write(float_display(v));
    } else {
      f.write(float_display(static_cast<double>(v)));
    }
  } else if constexpr (StringLike<U>) {
    f.write(std::string_view(v));
  } else if constexpr (is_smart_ptr<U>::value) {
    if (v) f.display(*v);
  } else if constexpr (is_variant<U>::value) {
    std::visit([&](const auto& alt) { f.display(alt); }, v);
  } else {
    static_assert(sizeof(U) == 0, "type has no Display form: add display_fmt");
  }
}

}  // namespace fmt_detail
}  // namespace base
