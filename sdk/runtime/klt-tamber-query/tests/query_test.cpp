#include "klt_tamber_query/query.h"

#include <gtest/gtest.h>

using klt_tamber_query::QueryWriter;
using klt_tamber_types::Number;

TEST(FormQuery, AssumeRoleBody) {
  std::string out;
  QueryWriter w(out, "AssumeRole", "2011-06-15");
  EXPECT_EQ(out, "Action=AssumeRole&Version=2011-06-15");
  w.field("RoleBrn").string("brn:example");
  w.field("RoleSessionName").string("s1");
  auto tags = w.field("Tags").list(false);
  auto tag = tags.entry();
  tag.member("Key").string("k");
  tag.member("Value").string("v");
  tags.finish();
  w.field("DurationSeconds").number(Number::pos_int(3600));
  EXPECT_EQ(
      out,
      "Action=AssumeRole&Version=2011-06-15&RoleBrn=brn%3Aexample&RoleSessionName=s1&Tags.member.1.Key=k&"
      "Tags.member.1.Value=v&DurationSeconds=3600");
}

TEST(FormQuery, ListsNumbersAndEncoding) {
  std::string out;
  QueryWriter w(out, "Assume Role", "1");
  auto empty = w.field("PolicyArns").list(false);
  empty.finish();
  auto two = w.field("Ids").list(false);
  two.entry().string("a");
  two.entry().string("b");
  two.finish();
  auto flat = w.field("Flat").list(true);
  flat.entry().string("x");
  flat.finish();
  auto over = w.field("Over").list(false, "item");
  over.entry().string("y");
  over.finish();
  w.field("N").number(Number::neg_int(-5));
  w.field("F").number(Number::float_(1.5));
  w.field("G").number(Number::float_(100.0));
  w.field("S").string("~-._ a/\xC3\xA9+");
  EXPECT_EQ(
      out,
      "Action=Assume%20Role&Version=1&PolicyArns=&Ids.member.1=a&Ids.member.2=b&Flat.1=x&Over.item.1=y&N=-5&"
      "F=1.5&G=100.0&S=~-._%20a%2F%C3%A9%2B");
}
