// What is listed once: a record's members and an enumeration's variant names.
#include "base/members.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/named_enum.h"

namespace sample {
// The order given here is the variant order, and the spelling is the text that lookups by name
// compare against.
BASE_NAMED_ENUM(Colour, Red, DarkGreen, Blue)
}  // namespace sample

namespace {

// A member descriptor of the test's own: besides the name it may offer a text that the debug form
// prints in place of the value.
struct Redacted {
  std::string_view name;
  bool secret = false;
  std::optional<std::string_view> redaction() const {
    return secret ? std::optional<std::string_view>("<hidden>") : std::nullopt;
  }
};

struct Inner {
  static constexpr std::string_view NAME = "Inner";
  int n = 0;
  // Self is deduced, so one list can serve const and non-const objects. Both the debug form and
  // equality walk it, so a member left out here would be missing from both.
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"n"}, s.n);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const Inner& a, const Inner& b) { return base::members::equal(a, b); }
};

struct Outer {
  static constexpr std::string_view NAME = "Outer";
  std::string text;
  std::string key;
  std::optional<Inner> inner;
  std::vector<int> list;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(Redacted{"text"}, s.text);
    // Redaction touches the printed form alone; equality still compares the real key, as the case
    // with "j" shows.
    f(Redacted{"key", true}, s.key);
    f(Redacted{"inner"}, s.inner);
    f(Redacted{"list"}, s.list);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const Outer& a, const Outer& b) { return base::members::equal(a, b); }
};

struct Empty {
  static constexpr std::string_view NAME = "Empty";
  // With no members to visit, the debug form is the bare name, without braces.
  template <class Self, class F>
  static void members(Self&, F&&) {}
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
};

TEST(Members, TheListGivesTheDebugFormWithRedactionsInBothModes) {
  const Outer o{"a\"b", "secret", Inner{7}, {1, 2}};
  EXPECT_EQ(base::debug(o),
            "Outer { text: \"a\\\"b\", key: \"<hidden>\", inner: Some(Inner { n: 7 }), list: [1, 2] }");
  // The pretty form puts each member on its own line, indented by four spaces and ending in a
  // comma.
  EXPECT_EQ(base::debug_pretty(Inner{3}), "Inner {\n    n: 3,\n}");
  EXPECT_EQ(base::debug(Empty{}), "Empty");
}

TEST(Members, EqualityComparesEveryMemberInOrder) {
  const Outer a{"t", "k", Inner{1}, {1}};
  EXPECT_EQ(a, a);
  // Each case differs from a in exactly one member, in the order of the list, so skipping any
  // member in the comparison makes one case fail.
  const Outer cases[] = {
      {"u", "k", Inner{1}, {1}},     {"t", "j", Inner{1}, {1}}, {"t", "k", Inner{2}, {1}},
      {"t", "k", std::nullopt, {1}}, {"t", "k", Inner{1}, {}},
  };
  for (const auto& b : cases) {
    // Both directions are tried, so equality has to be symmetric.
    EXPECT_FALSE(a == b) << base::debug(b);
    EXPECT_FALSE(b == a) << base::debug(b);
  }
  Outer copy = a;
  EXPECT_EQ(copy, a);
}

TEST(NamedEnum, NamesComeFromTheListInVariantOrder) {
  using sample::Colour;
  EXPECT_EQ(base::named_enum::size<Colour>(), 3u);
  EXPECT_EQ(name_of(Colour::Red), "Red");
  EXPECT_EQ(name_of(Colour::DarkGreen), "DarkGreen");
  EXPECT_EQ(name_of(Colour::Blue), "Blue");
  EXPECT_EQ(base::debug(std::vector<Colour>{Colour::Blue, Colour::Red}), "[Blue, Red]");
  EXPECT_EQ(base::named_enum::from_name<Colour>("DarkGreen"), Colour::DarkGreen);
  // Lookup is by exact spelling: another case or an empty name gives no variant.
  EXPECT_EQ(base::named_enum::from_name<Colour>("darkgreen"), std::nullopt);
  EXPECT_EQ(base::named_enum::from_name<Colour>(""), std::nullopt);
}

}  // namespace
