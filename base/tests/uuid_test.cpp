/*
 * Checks that parse_uuid reads each accepted spelling into the same value and that uuid_to_string
 * writes it back in hyphenated form. The length of the text tells the forms apart: 32 plain, 36
 * hyphenated, 38 in braces and 45 with the URN prefix. Anything else must fail with a message that
 * names the fault.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

namespace {

// Input digits may be in either case, but the output is in lower case by default.
TEST(Uuid, TheFourFormsNameTheSameValue) {
  const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* text :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8"}) {
    auto r = base::parse_uuid(text);
    ASSERT_TRUE(r) << text << ": " << r.error().display();
    EXPECT_EQ(base::uuid_to_string(*r), canonical) << text;
  }
}

TEST(Uuid, RefusesWithTheFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Positions in the messages start at 1 and count from the start of the whole text, so the z
  // inside the braces is at 37, with the brace itself at 1. In the padded case the first space is
  // reported, although the separator at 9 is missing too.
  const Case cases[] = {
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"abc", "invalid length: expected 32, 36, 38 or 45 characters, found 3"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {"67e55044x10b1-426f-9247-bb680e5fe0c8", "invalid group separator: expected '-', found 'x' at 9"},
      {"67e5504410b1426f9247bb680e5fe0cg",
       "invalid character: expected a hexadecimal digit, found 'g' at 32"},
      {"[67e55044-10b1-426f-9247-bb680e5fe0c8]",
       "invalid braces: expected '{' and '}' around a hyphenated UUID"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cz}",
       "invalid character: expected a hexadecimal digit, found 'z' at 37"},
      {"urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid prefix: expected \"urn:uuid:\""},
      // A hyphen where a digit belongs, and a simple form padded to the hyphenated length.
      {"67e55044-10b1-426f-9247-bb680e5fe0-8",
       "invalid character: expected a hexadecimal digit, found '-' at 35"},
      {"    67e5504410b1426f9247bb680e5fe0c8",
       "invalid character: expected a hexadecimal digit, found ' ' at 1"},
  };
  for (const auto& c : cases) {
    auto r = base::parse_uuid(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.message) << c.text;
  }
}

// The parsed value does not remember the letter case of its text, so the case is chosen when
// formatting.
TEST(Uuid, UpperCaseDigitsOnRequest) {
  const auto bytes = base::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(base::uuid_to_string(*bytes, base::hex::Case::Upper), "67E55044-10B1-426F-9247-BB680E5FE0C8");
}

}  // namespace
