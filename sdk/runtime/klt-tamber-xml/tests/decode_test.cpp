/*
 * Exercises unescape() alone and then the pull decoder built around Document, using GoogleTest.
 * The decoder tests open a root scope, step through children with next_tag() and read text with
 * try_data(). Several of them depend on when a child scope is destroyed, so their inner braces and
 * the reset() call are part of what is tested.
 */
#include "klt_tamber_xml/decode.h"

#include <gtest/gtest.h>

#include "klt_tamber_xml/unescape.h"

using namespace klt_tamber_xml::decode;
using klt_tamber_xml::unescape::unescape;

namespace {
// Folds success and failure into one string, so that a test can compare either with a single
// EXPECT_EQ.
std::string data_of(std::string_view xml) {
  Document doc(xml);
  auto root = doc.root_scope();
  EXPECT_TRUE(root);
  auto d = try_data(*root);
  return d ? std::string(d->view()) : "error: " + d.error().display();
}
}  // namespace

TEST(XmlUnescape, Decodes) {
  EXPECT_EQ(unescape("a &lt; b")->view(), "a < b");
  EXPECT_EQ(unescape("&#65;&#x42;&#x63;")->view(), "ABc");
  EXPECT_EQ(unescape("&#+65;")->view(), "A");
  EXPECT_EQ(unescape("&gt;&amp;&quot;&apos;&#xE9;&#x1F600;")->view(), ">&\"'\xC3\xA9\xF0\x9F\x98\x80");
  const std::string plain = "no escapes here";
  auto same = unescape(plain);
  EXPECT_TRUE(same->is_borrowed());
  // Equal data pointers prove that nothing was copied; equal text alone would not.
  EXPECT_EQ(same->view().data(), plain.data());
}

TEST(XmlUnescape, Errors) {
  // Numeric errors print the code in decimal, so 0xD800 appears as 55296 and 0x110000 as 1114112.
  struct Case {
    const char* in;
    std::string display;
  };
  for (const Case& c :
       {Case{"a & b", "invalid XML escape: unterminated pattern"}, Case{"&foo;", "invalid XML escape: foo"},
        Case{"&#xD800;", "invalid XML escape: invalid char code: 55296"},
        Case{"&#x110000;", "invalid XML escape: invalid char code: 1114112"},
        Case{"&#x;", "invalid XML escape: expected numeric escape in base 16; got: "},
        Case{"&#X41;", "invalid XML escape: expected numeric escape in base 10; got: X41"},
        Case{"&#-1;", "invalid XML escape: expected numeric escape in base 10; got: -1"},
        Case{"&#99999999999;", "invalid XML escape: expected numeric escape in base 10; got: 99999999999"},
        Case{"&;", "invalid XML escape: "},
        Case{"ok &amp; then &", "invalid XML escape: unterminated pattern"}}) {
    auto r = unescape(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().display(), c.display) << c.in;
  }
  EXPECT_EQ(base::debug(unescape("&foo;").error()),
            R"(XmlDecodeError { kind: InvalidEscape { esc: "foo" } })");
}

// The prefix may be left out of the text compared, but a prefix that is given has to agree.
TEST(XmlName, MatchesWithOptionalPrefix) {
  const Name prefixed{"ns", "Credentials"};
  EXPECT_TRUE(prefixed.matches("Credentials"));
  EXPECT_TRUE(prefixed.matches("ns:Credentials"));
  EXPECT_FALSE(prefixed.matches("other:Credentials"));
  const Name bare{"", "Credentials"};
  EXPECT_TRUE(bare.matches(":Credentials"));
  EXPECT_FALSE(bare.matches("Credential"));
}

TEST(XmlDecode, UnreadChildrenAreSkipped) {
  Document doc("<A><B><C>1</C></B><D>2</D></A>");
  auto root = doc.root_scope();
  ASSERT_TRUE(root);
  {
    // b goes out of scope with its child C still unread. The root must then continue at D, its own
    // next child, and not at C.
    auto b = root->next_tag();
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->start_el().name.matches("B"));
  }
  auto d = root->next_tag();
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->start_el().name.matches("D"));
  // Depth counts the enclosing elements, so the root is at 0 and its children at 1.
  EXPECT_EQ(d->start_el().depth, 1u);
  EXPECT_EQ(try_data(*d)->view(), "2");
}

// Elements of the same name are nested three deep, so a scope that looked for its end by name
// alone would stop too early.
TEST(XmlDecode, NestedSameNamesAndAttributes) {
  Document doc(
      R"(<?xml version="1.0"?><!-- c --><R xmlns="urn:x" a='1 &amp; 2'><R><R/></R><V k="v">x</V></R>)");
  auto root = doc.root_scope();
  ASSERT_TRUE(root);
  // Attribute values come back unescaped: the source holds "1 &amp; 2".
  EXPECT_EQ(root->start_el().attr("a"), "1 & 2");
  EXPECT_EQ(root->start_el().attr("xmlns"), "urn:x");
  {
    auto inner = root->next_tag();  // the nested R ends at its own depth, not at the inner one
    ASSERT_TRUE(inner);
    auto innermost = inner->next_tag();
    ASSERT_TRUE(innermost);
    EXPECT_TRUE(innermost->start_el().closed);
    EXPECT_EQ(innermost->start_el().depth, 2u);
  }
  auto v = root->next_tag();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->start_el().attr("k"), "v");
  EXPECT_EQ(try_data(*v)->view(), "x");
  EXPECT_FALSE(root->next_tag());
}

// Text is read up to the first child, and an empty element gives empty text. A child standing
// before the text is an error.
TEST(XmlDecode, TryData) {
  EXPECT_EQ(data_of("<A/>"), "");
  EXPECT_EQ(data_of("<A>x<B/></A>"), "x");
  EXPECT_EQ(data_of("<A>a&amp;b</A>"), "a&b");
  // CDATA content is not returned as data.
  EXPECT_EQ(data_of("<A><![CDATA[raw]]></A>"), "");
  EXPECT_EQ(data_of("<A>&bogus;</A>"), "error: invalid XML escape: bogus");
  const std::string found = data_of("<A><B/>x</A>");
  // Just the start of the message is compared, because the rest prints the fields of the token.
  EXPECT_TRUE(found.starts_with(
      "error: error parsing XML: looking for a data element, found: XmlToken(ElementStart {"))
      << found;
}

// Covers a leading byte order mark, bytes that are not UTF-8, input without a root and a root that
// is never closed.
TEST(XmlDecode, DocumentEdges) {
  EXPECT_EQ(data_of("\xEF\xBB\xBF<A>1</A>"), "1");
  auto bom = Document::from_bytes("\xEF\xBB\xBF<A>1</A>");
  ASSERT_TRUE(bom);
  auto root = bom->root_scope();
  ASSERT_TRUE(root);
  EXPECT_EQ(try_data(*root)->view(), "1");

  // The byte 0xFF cannot occur in UTF-8, so from_bytes() fails before there is a document to read.
  auto bad = Document::from_bytes("<A>\xFF</A>");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "error parsing XML");
  ASSERT_NE(bad.error().source(), nullptr);

  Document empty("  ");
  auto none = empty.root_scope();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "error parsing XML: no root element");

  // A root that never closes yields its tokens, then the end.
  Document open("<A><B>1</B>");
  auto a = open.root_scope();
  ASSERT_TRUE(a);
  auto b = a->next_tag();
  ASSERT_TRUE(b);
  EXPECT_EQ(try_data(*b)->view(), "1");
  // Ends the child scope before the parent is asked for its next tag.
  b.reset();
  EXPECT_FALSE(a->next_tag());
}

// The text "1" ends at the first "<", so the first read succeeds and the second meets the error.
// Counting from 0, the second "<" is at offset 8, where a name was expected.
TEST(XmlDecode, MalformedInputSurfacesThroughTryData) {
  Document doc("<A><B>1<</B></A>");
  auto root = doc.root_scope();
  ASSERT_TRUE(root);
  auto b = root->next_tag();
  ASSERT_TRUE(b);
  EXPECT_EQ(try_data(*b)->view(), "1");
  auto err = try_data(*b);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().display(), "XML parse error");
  EXPECT_EQ(err.error().source()->display(), "invalid element name at position 8");
}

// The entity x is declared as "boom", yet "&x;" still fails as an unknown escape, because the
// declaration is skipped and not interpreted.
TEST(XmlDecode, DoctypeIsOpaqueAndNeverExpanded) {
  Document doc(R"(<!DOCTYPE A [<!ENTITY x "boom"> <!ELEMENT A ANY>]><A>&x;</A>)");
  auto root = doc.root_scope();
  ASSERT_TRUE(root);
  auto d = try_data(*root);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().display(), "invalid XML escape: x");
}

TEST(XmlDecode, DepthRule) {
  Document doc("<a><b/></a>");
  std::vector<std::pair<std::string, size_t>> seen;
  while (auto item = doc.next()) {
    ASSERT_TRUE(*item);
    const auto& t = (*item)->first.token;
    // The document has no text or attributes, so whatever is not a start is an end token.
    std::string what = t.kind == klt_tamber_xml::tokenizer::Token::Kind::ElementStart ? "start" : "end";
    seen.emplace_back(what, (*item)->second);
  }
  // The ">" after "<a" is itself an end token, and by then a is open, giving depth 1. "/>" reports
  // the depth of its own element b, also 1, and "</a>" returns to 0.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, size_t>>{
                      {"start", 0}, {"end", 1}, {"start", 1}, {"end", 1}, {"end", 0}}));
}
