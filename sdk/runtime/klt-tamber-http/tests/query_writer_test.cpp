#include "klt_tamber_http/query_writer.h"

#include <gtest/gtest.h>

TEST(UriQueryWriter, InsertKeepsExistingQuery) {
  using klt_tamber_http::query_writer::QueryWriter;
  struct Case {
    const char* uri;
    const char* expected;
  };
  for (const Case& c : {Case{"/path", "/path?a%20b=c%2Fd"}, Case{"/path?x=1", "/path?x=1&a%20b=c%2Fd"},
                        Case{"/path?", "/path?a%20b=c%2Fd"}, Case{"", "/?a%20b=c%2Fd"},
                        Case{"https://h.example/p?x=1", "https://h.example/p?x=1&a%20b=c%2Fd"},
                        Case{"https://h.example", "https://h.example/?a%20b=c%2Fd"},
                        // behind an authority the path may begin with "//"
                        Case{"s:////x:y:", "s:////x:y:?a%20b=c%2Fd"}}) {
    auto w = QueryWriter::new_from_string(c.uri);
    ASSERT_TRUE(w) << c.uri;
    w->insert("a b", "c/d");
    EXPECT_EQ(w->build_uri().buffer(), c.expected) << c.uri;
  }
}

TEST(UriQueryWriter, ClearParams) {
  using klt_tamber_http::query_writer::QueryWriter;
  auto w = QueryWriter::new_from_string("/path?x=1");
  ASSERT_TRUE(w);
  w->clear_params();
  w->insert_encoded("k", "v");
  EXPECT_EQ(w->build_uri().buffer(), "/path?k=v");
  EXPECT_EQ(w->build_query(), "k=v");
  EXPECT_EQ(QueryWriter::new_from_string("/nothing")->build_query(), "");
  EXPECT_FALSE(QueryWriter::new_from_string("http://bad host/"));
}

TEST(UriQueryWriter, PushKv) {
  std::string path;
  klt_tamber_http::query::Writer w(path);
  w.push_kv("role_name", "r");
  w.push_kv("account_id", "1");
  EXPECT_EQ(path, "?role_name=r&account_id=1");
}
