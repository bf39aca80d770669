#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/debug.h"
#include "klt_config/environment.h"
#include "torvo_test_harness/temp_dir.h"

namespace {

// Absolute URLs as a browser's parser judges them, checked against Node's URL class.
const std::vector<std::string> INPUTS = {
    "http://127.0.0.1:8080/path",
    "https://example.test",
    "https://example.test:65535",
    "https://example.test:65536",
    "https://example.test:port",
    "http://",
    "http:///",
    "http://@host",
    "http://user:pass@host:1/",
    "http:host",
    "http:\\\\host\\x",
    "HTTPS://UPPER.test",
    "  http://trim.test  ",
    "http://a\tb.test",
    "http://a b.test",
    "http://a%b.test",
    "http://a<b",
    "http://[::1]:80/",
    "http://[::1",
    "http://[zz::1]",
    "http://1.2.3.4",
    "http://1.2.3.256",
    "http://0x7f.1",
    "http://999999999999",
    "http://4294967295",
    "http://4294967296",
    "http://1.2.3.4.5",
    "http://example.123",
    "http://example.test.",
    "mailto:someone",
    "custom+scheme:x y",
    "a:",
    "1http://x",
    "://x",
    "no scheme",
    "",
    "file:///etc/hosts",
    "ws://socket.test/chat",
    "http://x?q#f",
    "http://x:/",
};

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

TEST(ParseUrl, AgreesWithNodeUrl) {
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
      FAIL() << "node is required under CI to check the URL parser";
    }
    GTEST_SKIP() << "node is not installed: the URL parser is not checked against Node's URL";
  }
  torvo_test_harness::TempDir dir("klt-url");
  {
    std::ofstream in(dir / "inputs.json");
    in << "[";
    for (size_t i = 0; i < INPUTS.size(); ++i) in << (i ? "," : "") << json_string(INPUTS[i]);
    in << "]";
  }
  const std::string cmd =
      "node -e 'const xs = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
      "for (const x of xs) { let ok = 1; try { new URL(x); } catch (e) { ok = 0; }"
      "process.stdout.write(String(ok)); }' " +
      (dir / "inputs.json").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string verdicts;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) verdicts.append(buf, n);
  ASSERT_EQ(::pclose(p), 0);
  ASSERT_EQ(verdicts.size(), INPUTS.size());
  for (size_t i = 0; i < INPUTS.size(); ++i) {
    EXPECT_EQ(klt_config::environment::parse_url(INPUTS[i]).has_value(), verdicts[i] == '1')
        << base::debug(INPUTS[i]);
  }
}

TEST(ParseUrl, KeepsTheTextAndNamesItInTheError) {
  EXPECT_EQ(klt_config::environment::parse_url(" http://x ").value(), " http://x ");
  EXPECT_EQ(klt_config::environment::parse_url("nope").error().display(), "nope is not a valid URL");
}

}  // namespace
