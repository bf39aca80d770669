/*
 * Exercises the handling of custom-scheme links in three steps: parsing a URL, choosing the page
 * to open at start, and turning links into paths for an application that already runs. The parser
 * is checked field by field against a table, the other two by their results and by the exact lines
 * they log. The last test sends the same links through both of these and expects one answer from
 * each.
 */
#include "yeb_desktop/core/deep_link.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace {

using namespace yeb_desktop::core::deep_link;
using Page = std::optional<std::string>;

// Expected values come from a WHATWG URL implementation (Node's URL class) run once over these inputs.
struct UrlCase {
  const char* input;
  // When this is false the row ends here, because there is no parsed URL whose other fields could
  // be compared.
  bool ok;
  const char* scheme = "";
  std::optional<std::string> host = std::nullopt;
  const char* path = "";
  const char* href = "";
};

TEST(DeepLink, ParsesUrlsAsWhatwgDoes) {
  // WHATWG treats an unknown scheme as "not special": the scheme is lowercased but the host keeps
  // its case, and an empty path stays empty instead of becoming a slash. Dot segments are resolved
  // even when encoded: in /a/%2e%2E the second segment counts as "..", removes a and leaves "/".
  // Port 99999 fails because it is above 65535.
  const UrlCase cases[] = {
      {"torvo-cli://dashboard", true, "torvo-cli", "dashboard", "", "torvo-cli://dashboard"},
      {"torvo-cli://dashboard/", true, "torvo-cli", "dashboard", "/", "torvo-cli://dashboard/"},
      {"TORVO-CLI://dashboard/a", true, "torvo-cli", "dashboard", "/a", "torvo-cli://dashboard/a"},
      {"torvo-cli://Dashboard/a", true, "torvo-cli", "Dashboard", "/a", "torvo-cli://Dashboard/a"},
      {"torvo-cli://dashboard/a?x=1#frag", true, "torvo-cli", "dashboard", "/a",
       "torvo-cli://dashboard/a?x=1#frag"},
      {"torvo-cli://dashboard/a b/\"q\"/{c}", true, "torvo-cli", "dashboard", "/a%20b/%22q%22/%7Bc%7D",
       "torvo-cli://dashboard/a%20b/%22q%22/%7Bc%7D"},
      {"torvo-cli://dashboard/a/../b/./c", true, "torvo-cli", "dashboard", "/b/c",
       "torvo-cli://dashboard/b/c"},
      {"torvo-cli://dashboard/a/%2e%2E", true, "torvo-cli", "dashboard", "/", "torvo-cli://dashboard/"},
      {"torvo-cli://dashboard/caf\xc3\xa9", true, "torvo-cli", "dashboard", "/caf%C3%A9",
       "torvo-cli://dashboard/caf%C3%A9"},
      {"  torvo-cli://dash\tboard/a\n ", true, "torvo-cli", "dashboard", "/a", "torvo-cli://dashboard/a"},
      {"torvo-cli:dashboard/a", true, "torvo-cli", std::nullopt, "dashboard/a", "torvo-cli:dashboard/a"},
      {"torvo-cli:/dashboard/a", true, "torvo-cli", std::nullopt, "/dashboard/a", "torvo-cli:/dashboard/a"},
      {"torvo-cli:///a", true, "torvo-cli", "", "/a", "torvo-cli:///a"},
      {"torvo-cli://user:pw@dashboard:8080/a", true, "torvo-cli", "dashboard", "/a",
       "torvo-cli://user:pw@dashboard:8080/a"},
      {"torvo-cli://dashboard%41/a", true, "torvo-cli", "dashboard%41", "/a", "torvo-cli://dashboard%41/a"},
      {"torvo-cli://[::1]/a", true, "torvo-cli", "[::1]", "/a", "torvo-cli://[::1]/a"},
      {"torvo-cli://dashboard/a%zz", true, "torvo-cli", "dashboard", "/a%zz", "torvo-cli://dashboard/a%zz"},
      {"https://dashboard/a", true, "https", "dashboard"},
      {"torvo-cli://dashboard:99999/a", false},
      {"torvo-cli://dash board/a", false},
      {"http://", false},
      {"not a url", false},
      {"/dashboard/a", false},
      {"1abc://dashboard/a", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    // This has to stop the test on a mismatch, since the lines below dereference the result.
    ASSERT_EQ(url.has_value(), c.ok) << c.input;
    if (!c.ok) continue;
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    // The https row gives only scheme and host, so its path and href would be compared with the
    // empty defaults.
    if (url->scheme != "torvo-cli") continue;
    EXPECT_EQ(url->path, c.path) << c.input;
    EXPECT_EQ(url->href, c.href) << c.input;
  }
}

TEST(DeepLink, PageAtStart) {
  struct Case {
    std::optional<std::string> link;
    // Page() is a start without any page, while Page("") comes from a link whose path is empty;
    // the two must stay distinct. An ExitStatus takes the place of a page when the link does not
    // parse or has another scheme.
    std::variant<Page, ExitStatus> result;
    const char* logged;  // the one line logged, or nullptr
  };
  const Case cases[] = {
      {std::nullopt, Page(), nullptr},
      {"torvo-cli://dashboard", Page(""), nullptr},
      {"torvo-cli://dashboard/", Page("/"), nullptr},
      {"TORVO-CLI://dashboard/settings?tab=1#x", Page("/settings"), nullptr},
      {"torvo-cli://Dashboard/settings", Page(), "ERROR yeb_desktop: Invalid deep link"},
      {"torvo-cli:dashboard/settings", Page(), nullptr},
      {"https://dashboard/a", ExitStatus{1},
       "ERROR yeb_desktop: Invalid scheme scheme=\"https\" url=https://dashboard/a"},
      {"not a url", ExitStatus{1},
       "ERROR yeb_desktop: Failed to parse url err=relative URL without a base url=\"not a url\""},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps lines logged by an earlier row out of the count.
    base::log::ScopedCapture capture;
    EXPECT_EQ(parse_url_page(c.link), c.result) << c.link.value_or("<none>");
    auto lines = capture.sink().lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u) << c.link.value_or("<none>");
      EXPECT_EQ(lines[0], c.logged);
    } else {
      // The message after << is evaluated only when the check fails, so lines[0] is read only when
      // there is a line.
      EXPECT_TRUE(lines.empty()) << c.link.value_or("<none>") << ": " << lines[0];
    }
  }
}

// A bad link is skipped with one logged error and does not stop those after it: five links go in,
// and the two good ones come out in their order, the last as an empty path.
TEST(DeepLink, RunningApplicationNavigatesOnlyForGoodLinks) {
  base::log::ScopedCapture capture;
  EXPECT_EQ(navigation_paths({"torvo-cli://dashboard/a%20b", "https://x/y", "torvo-cli:/nohost",
                              "torvo-cli://other/z", "torvo-cli://dashboard"}),
            (std::vector<std::string>{"/a%20b", ""}));
  // The link without a host is logged here, whereas at start the same kind of link gives no page
  // and no line.
  EXPECT_EQ(capture.sink().lines(),
            (std::vector<std::string>{"ERROR yeb_desktop: Invalid scheme scheme=\"https\" url=https://x/y",
                                      "ERROR yeb_desktop: Invalid deep link host=None",
                                      "ERROR yeb_desktop: Invalid deep link host=Some(\"other\")"}));
  EXPECT_TRUE(navigation_paths({"mailto:x"}).empty());
}

// A page that follows its path as a URL must stay on its own site: a leading run of slashes and
// backslashes is one slash, at start and while running.
TEST(DeepLink, LeadingSlashesAndBackslashesCollapse) {
  struct Case {
    const char* link;
    const char* page;
  };
  const Case cases[] = {
      {"torvo-cli://dashboard//127.0.0.1:8123/x", "/127.0.0.1:8123/x"},
      {"torvo-cli://dashboard///evil.example/x", "/evil.example/x"},
      {"torvo-cli://dashboard/\\127.0.0.1:8123/x", "/127.0.0.1:8123/x"},
      {"torvo-cli://dashboard/\\/\\127.0.0.1/x", "/127.0.0.1/x"},
      {"torvo-cli://dashboard//", "/"},
      {"torvo-cli://dashboard/settings//account", "/settings//account"},
      {"torvo-cli://dashboard/a\\b", "/a\\b"},
      {"torvo-cli://dashboard/%2F%2Fhost", "/%2F%2Fhost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_url_page(std::string(c.link)), (std::variant<Page, ExitStatus>(Page(c.page)))) << c.link;
    EXPECT_EQ(navigation_paths({c.link}), (std::vector<std::string>{c.page})) << c.link;
  }
}

}  // namespace
