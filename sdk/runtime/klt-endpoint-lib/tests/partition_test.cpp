/*
 * Tests the partition table from JSON text to lookup. The first tests use the built-in table and
 * small documents made by partition(), checking which partition a region lands in and which
 * message a malformed document gives. The later ones load a table through an environment variable
 * that names a file. That variable belongs to the whole process, so the fixture clears it after
 * each test and the tests must not run on parallel threads.
 */
#include "klt_endpoint_lib/partition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "klt_endpoint_lib/names.h"

namespace {

namespace pt = klt_endpoint_lib::partition;
using klt_endpoint_lib::diagnostic::DiagnosticCollector;

// Parsed on first use and then shared by the tests as a const reference. The Result is
// dereferenced unchecked, so the built-in JSON has to load.
const pt::PartitionResolver& built_in() {
  static const pt::PartitionResolver r =
      *pt::PartitionResolver::new_from_json(pt::built_in_partitions_json());
  return r;
}

// Regions nobody lists or matches, such as xx-none-1, land in klt. So do the upper-case and
// trailing-space spellings of us-east-1, which shows that odd input gives a partition instead of
// an error at this level.
TEST(Partitions, BuiltInTableResolvesByListThenPatternThenFallback) {
  struct Case {
    std::string region;
    std::string partition;
  };
  const Case cases[] = {
      {"us-east-1", "klt"},
      {"klt-global", "klt"},
      {"klt-us-gov-global", "klt-us-gov"},
      {"us-gov-central-7", "klt-us-gov"},
      {"eu-central-9", "klt"},
      {"xx-none-1", "klt"},
      {"US-EAST-1", "klt"},
      {"us-east-1 ", "klt"},
      {"cn-north-1", "klt-cn"},
      {"eusc-de-east-7", "klt-eusc"},
      {"us-isob-east-3", "klt-iso-b"},
      {"us-isof-south-1", "klt-iso-f"},
      {"eu-isoe-west-2", "klt-iso-e"},
      {"us-iso-west-1", "klt-iso"},
  };
  // Pins the table's size; adding a partition means changing this number and the one in the
  // custom-file test.
  ASSERT_EQ(built_in().partitions().size(), 8u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    DiagnosticCollector diag;
    auto p = built_in().resolve_partition(c.region, diag);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->name, c.partition);
    EXPECT_TRUE(p->supports_fips);
    EXPECT_TRUE(p->supports_dual_stack);
    // Falling back to klt counts as a success, so it must leave no diagnostic behind.
    EXPECT_FALSE(diag.take_last_error());
  }
  DiagnosticCollector diag;
  auto klt = built_in().resolve_partition("us-east-1", diag);
  EXPECT_EQ(klt->dns_suffix, klt_endpoint_lib::names::MAIN_DNS_SUFFIX);
  EXPECT_EQ(klt->implicit_global_region, "us-east-1");
  // The government partition shares both suffixes with klt, so the two differ by name and not by
  // host suffix.
  auto gov = built_in().resolve_partition("us-gov-west-1", diag);
  EXPECT_EQ(gov->dns_suffix, klt->dns_suffix);
  EXPECT_EQ(gov->dual_stack_dns_suffix, klt->dual_stack_dns_suffix);
}

// Builds one partition whose values derive from its id: "late" gives the suffixes late.test and
// ds.late.test, with FIPS on and dual stack off. The regex is pasted into a JSON string as it is,
// so its backslashes must come already doubled: ^aa\\-\\d+$ in the argument is read as ^aa\-\d+$.
std::string partition(std::string id, std::string regex, std::string regions = "{}",
                      std::string outputs_extra = "") {
  return R"({"id":")" + id + R"(","regionRegex":")" + regex + R"(","regions":)" + regions +
         R"(,"outputs":{"name":")" + id + R"(","dnsSuffix":")" + id + R"(.test","dualStackDnsSuffix":"ds.)" +
         id + R"(.test","supportsFIPS":true,"supportsDualStack":false,"implicitGlobalRegion":"g-1")" +
         outputs_extra + "}}";
}

TEST(Partitions, CustomTablesListsBeatPatternsAndOverridesMergeByField) {
  // aa-1 matches the pattern of "early", which comes first, but is listed by name in "late". The
  // lists of all partitions therefore have to be searched before any pattern. The nested value
  // under "x" is an unknown key the loader must step over.
  const std::string doc = R"({"partitions":[)" + partition("early", R"(^aa\\-\\d+$)") + "," +
                          partition("late", "^zz$", R"({"aa-1":{"dnsSuffix":"over.test","x":[[{}]]}})") +
                          "]}";
  auto r = pt::PartitionResolver::new_from_json(doc);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  DiagnosticCollector diag;
  auto p = r->resolve_partition("aa-1", diag);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "late");
  EXPECT_EQ(p->dns_suffix, "over.test");
  // Only dnsSuffix was overridden for aa-1, so the other outputs still come from "late" itself.
  EXPECT_EQ(p->dual_stack_dns_suffix, "ds.late.test");
  EXPECT_FALSE(p->supports_dual_stack);
  EXPECT_EQ(r->resolve_partition("aa-2", diag)->name, "early");
  // No "klt" to fall back on.
  EXPECT_FALSE(r->resolve_partition("bb-1", diag));
  EXPECT_EQ(diag.take_last_error().display(), "no KLT partition!");

  // An empty array is a valid table; it is the lookup that fails, not the load.
  auto empty = pt::PartitionResolver::new_from_json(R"({"partitions":[]})");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->resolve_partition("us-east-1", diag));
  EXPECT_EQ(diag.take_last_error().display(), "no KLT partition!");
}

TEST(Partitions, LoaderErrorsAreExact) {
  struct Case {
    std::string doc;
    std::string message;
    // Left empty in rows where the error's source isn't checked.
    std::string cause;
  };
  const std::string ok = partition("klt", "^a$");
  // Some rows hold more than one mistake and so fix which is reported. {"version":"1.1"}{} has no
  // partitions array, yet the trailing tokens are named; outputs with just name and dnsSuffix lack
  // several fields, yet the cause names the dual-stack suffix. A null id counts as a missing one,
  // while a null partitions array is a type error.
  const Case cases[] = {
      {R"({"version":"1.1"})", "did not find partitions array", ""},
      {R"({"version":"1.1"}{})", "found more JSON tokens after completing parsing", ""},
      {R"({"partitions":[]} x)", "found more JSON tokens after completing parsing", ""},
      {R"({"partitions":null})", "expected start array", ""},
      {R"({"partitions":[null]})", "expected start object", ""},
      {R"({"partitions":[{"id":"a","regionRegex":"^a$","outputs":null}]})", "expected start object", ""},
      {R"({"partitions":[{"id":null,"regionRegex":"^a$","outputs":{}}]})", "id must be defined", ""},
      {R"({"partitions":[{"id":"a","outputs":{}}]})", "region regex must be defined", ""},
      {R"({"partitions":[{"id":"a","regionRegex":"^a$"}]})", "outputs must be defined", ""},
      {R"({"partitions":[{"id":"a","regionRegex":"^a$","outputs":{"name":"a","dnsSuffix":"s","dualStackDnsSuffix":"d","supportsFIPS":true,"supportsDualStack":true}}]})",
       "missing fields on outputs", "missing implicitGlobalRegion"},
      {R"({"partitions":[{"id":"a","regionRegex":"^a$","outputs":{"name":"a","dnsSuffix":"s"}}]})",
       "missing fields on outputs", "missing dual_stackDnsSuffix"},
      {R"({"partitions":[{"id":"a","regionRegex":"^a$","outputs":{"supportsFIPS":"yes"}}]})",
       "expected ValueBool or ValueNull", ""},
      {R"({"partitions":[{"id":"a","regionRegex":"(","outputs":{}}]})", "invalid regex", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto r = pt::PartitionResolver::new_from_json(c.doc);
    ASSERT_FALSE(r.has_value());
    // Matched as a part of the text, because the display may add to the message; the cause below
    // is compared whole.
    EXPECT_NE(r.error().display().find(c.message), std::string::npos) << r.error().display();
    if (!c.cause.empty()) {
      ASSERT_NE(r.error().source(), nullptr);
      EXPECT_EQ(r.error().source()->display(), c.cause);
    }
  }
  auto top = pt::PartitionResolver::new_from_json("[]");
  ASSERT_FALSE(top);
  EXPECT_NE(top.error().display().find("expected StartObject"), std::string::npos) << top.error().display();
}

TEST(Partitions, SkipsDeeplyNestedUnknownValuesWithoutRecursion) {
  // A million open brackets would overflow the stack if each level cost a call, so the skipper has
  // to track depth without recursion.
  const size_t depth = 1000000;
  std::string doc =
      R"({"version":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"partitions":[]})";
  auto r = pt::PartitionResolver::new_from_json(doc);
  EXPECT_TRUE(r.has_value()) << r.error().display();
  // Cut off inside the nesting: refused, not a crash.
  std::string cut = R"({"version":)" + std::string(depth, '[');
  EXPECT_FALSE(pt::PartitionResolver::new_from_json(cut).has_value());
}

// The loader reads the variable at each load; `load` runs what a library's first client runs.
class CustomPartitionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running at the same time out of each
    // other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("partition-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv("TAMBER_CLIENT_SDK_CUSTOM_PARTITION");
    std::filesystem::remove_all(dir_);
  }
  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before the path is returned. Binary mode keeps the bytes as given.
  std::string write(std::string_view name, std::string_view text) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

TEST_F(CustomPartitionFile, ReplacesTheBuiltInTableOrFailsWithoutEndingTheProcess) {
  ::setenv("TAMBER_CLIENT_SDK_CUSTOM_PARTITION",
           write("good.json", R"({"partitions":[)" + partition("klt", "^only$") + "]}").c_str(), 1);
  auto good = pt::DefaultPartitionResolver::load("test");
  ASSERT_TRUE(good) << good.error().display();
  // One partition and not nine: the file replaces the built-in table and isn't merged into it.
  ASSERT_EQ(good->partitions().size(), 1u);
  EXPECT_EQ(good->partitions()[0].outputs.dns_suffix, "klt.test");

  ::setenv("TAMBER_CLIENT_SDK_CUSTOM_PARTITION", (dir_ / "missing.json").c_str(), 1);
  auto missing = pt::DefaultPartitionResolver::load("test");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "should be able to read a custom partition JSON");

  ::setenv("TAMBER_CLIENT_SDK_CUSTOM_PARTITION", write("bad.json", R"({"version":1})").c_str(), 1);
  auto bad = pt::DefaultPartitionResolver::load("test");
  ASSERT_FALSE(bad);
  // The outer message is general; the loader's own message travels as the source.
  EXPECT_EQ(bad.error().display(), "valid JSON");
  EXPECT_NE(bad.error().source()->display().find("did not find partitions array"), std::string::npos);

  ::setenv("TAMBER_CLIENT_SDK_CUSTOM_PARTITION", "\xff\xfe", 1);
  // The bytes 0xff and 0xfe can't occur in UTF-8. Such a value is passed over, and the built-in
  // table loads instead of an error.
  auto not_utf8 = pt::DefaultPartitionResolver::load("test");
  ASSERT_TRUE(not_utf8);
  EXPECT_EQ(not_utf8->partitions().size(), 8u);

  // The kept instance hands the same failure to every caller.
  ::setenv("TAMBER_CLIENT_SDK_CUSTOM_PARTITION", (dir_ / "missing.json").c_str(), 1);
  pt::DefaultPartitionResolver once("test");
  EXPECT_FALSE(once.get());
  ::unsetenv("TAMBER_CLIENT_SDK_CUSTOM_PARTITION");
  // With the variable gone a fresh load would succeed, so a failure here proves that the first
  // result was kept.
  EXPECT_FALSE(once.get());
}

}  // namespace
