#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_util.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop_api/page_requests.h"

namespace {
using namespace yeb_desktop_api;
using yeb_desktop_api::testing::Runner;
namespace fsr = yeb_desktop_api::page_requests::fs;

::yeb::FilePath fp(std::string path, std::optional<std::string> rel = std::nullopt, bool tilde = false) {
  ::yeb::FilePath p;
  p.set_path(std::move(path));
  if (rel) p.set_relative_to(*rel);
  if (tilde) p.set_expand_tilde_in_path(true);
  return p;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ResolveFilepath, TildeOnlyWhenAskedAndJoinWithoutNormalising) {
  auto env = yeb_os_shim::env::Env::from_fake({{"HOME", "/Users/ann"}});
  struct Case {
    ::yeb::FilePath in;
    const char* want;
  } cases[] = {
      {fp("~/a.txt", std::nullopt, true), "/Users/ann/a.txt"},
      {fp("~/a.txt"), "~/a.txt"},
      {fp("~", std::nullopt, true), "/Users/ann"},
      {fp("~bob/x", std::nullopt, true), "~bob/x"},
      {fp("~x", std::nullopt, true), "~x"},
      {fp("a/~/b", std::nullopt, true), "a/~/b"},
      {fp("b.txt", "/srv/x"), "/srv/x/b.txt"},
      {fp("b.txt", "/srv/x/"), "/srv/x/b.txt"},
      {fp("b.txt", ""), "b.txt"},
      {fp("/etc/hosts", "/srv/x"), "/etc/hosts"},
      {fp("c", "~/d", true), "/Users/ann/d/c"},
      {fp("c", "~/d"), "~/d/c"},
      {fp("../c", "/a/./b"), "/a/./b/../c"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::resolve_filepath(c.in, env), c.want) << c.in.ShortDebugString();
  EXPECT_EQ(util::resolve_filepath(fp("~/a", std::nullopt, true), yeb_os_shim::env::Env::from_fake({})),
            "~/a");
}

class FileRequests : public ::testing::Test {
 protected:
  Runner r;
  torvo_test_harness::TempDir dir{"api-fs"};
  RequestContext ctx;
  std::string at(const char* name) const { return (dir.path() / name).string(); }

  std::string answer(base::Task<RequestResult> t) {
    auto reply = reply_of(1, r.run(std::move(t)));
    reply.clear_id();
    return yeb_desktop_api::testing::reply_text(reply);
  }
  std::string read(const std::string& path, bool binary = false) {
    ::yeb::ReadFileRequest q;
    *q.mutable_path() = fp(path);
    if (binary) q.set_is_binary_file(true);
    return answer(fsr::read_file(q, ctx));
  }
  std::string write(const std::string& path, const std::string& text) {
    ::yeb::WriteFileRequest q;
    *q.mutable_path() = fp(path);
    q.set_text(text);
    return answer(fsr::write_file(q, ctx));
  }
  std::string append(const std::string& path, const std::string& text) {
    ::yeb::AppendToFileRequest q;
    *q.mutable_path() = fp(path);
    q.set_text(text);
    return answer(fsr::append_to_file(q, ctx));
  }
};

TEST_F(FileRequests, WriteReadAppendAndTheirErrors) {
  const std::string f = at("a.txt");
  EXPECT_EQ(write(f, "one"), "success: true");
  EXPECT_EQ(read(f), "read_file_response { text: \"one\" }");
  EXPECT_EQ(append(f, "+two"), "success: true");
  EXPECT_EQ(slurp(f), "one+two");
  EXPECT_EQ(write(f, ""), "success: true");
  EXPECT_EQ(slurp(f), "");

  EXPECT_EQ(read(at("missing")),
            "error: Failed reading file at " + at("missing") + ": No such file or directory (os error 2)");
  EXPECT_EQ(write(at("no/dir/x"), "x"), "error: Failed writing to file at " + at("no/dir/x") +
                                            ": No such file or directory (os error 2)");
  EXPECT_EQ(append(at("missing"), "x"),
            "error: Failed opening file at " + at("missing") + ": No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(at("missing")));

  std::ofstream(at("bin")) << std::string("\xff\x01", 2);
  EXPECT_EQ(read(at("bin")),
            "error: Failed reading file at " + at("bin") + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read(at("bin"), true), "read_file_response { data: \"\\377\\001\" }");
  ::yeb::ReadFileRequest nopath;
  EXPECT_EQ(answer(fsr::read_file(nopath, ctx)), "error: No path provided");
}

TEST_F(FileRequests, WriteReplacesTheFileKeepingItsModeAndLeavesNoTemporaryFile) {
  const std::string f = at("keep.sh");
  std::ofstream(f) << "old";
  ASSERT_EQ(::chmod(f.c_str(), 0750), 0);
  std::filesystem::create_symlink(f, at("link"));
  EXPECT_EQ(write(at("link"), "new"), "success: true");
  EXPECT_TRUE(std::filesystem::is_symlink(at("link")));  // the link stays, its target changes
  EXPECT_EQ(slurp(f), "new");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

TEST_F(FileRequests, ReadsAndAppendsRefuseFifosAndOversizedFiles) {
  const std::string fifo = at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Neither may block on a FIFO nobody writes to or reads from.
  EXPECT_EQ(read(fifo), "error: Failed reading file at " + fifo + ": not a regular file");
  EXPECT_EQ(append(fifo, "x"),
            "error: Failed opening file at " + fifo + ": No such device or address (os error 6)");
  const std::string big = at("big");
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp(std::streamoff(fsr::MAX_READ_BYTES));
    out.put('x');
  }
  EXPECT_EQ(read(big),
            "error: Failed reading file at " + big + ": file is larger than the 64 MiB read limit");
  EXPECT_EQ(read("/dev/zero", true), "error: Failed reading file at /dev/zero: not a regular file");
}

TEST_F(FileRequests, ListingLinksAndDirectories) {
  std::ofstream(at("f")) << "x";
  std::filesystem::create_directory(at("sub"));
  std::filesystem::create_symlink("f", at("l"));
  ::yeb::ContentsOfDirectoryRequest list;
  *list.mutable_directory() = fp(dir.path().string());
  auto got = r.run(fsr::contents_of_directory(list, ctx));
  ASSERT_FALSE(got.is_error());
  auto names = got.reply().contents_of_directory_response().file_names();
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"f", "l", "sub"}));
  *list.mutable_directory() = fp(at("f"));
  EXPECT_EQ(answer(fsr::contents_of_directory(list, ctx)),
            "error: Failed listing directory in " + at("f") + ": Not a directory (os error 20)");

  ::yeb::DestinationOfSymbolicLinkRequest link;
  *link.mutable_path() = fp("l", dir.path().string());
  const std::string real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(answer(fsr::destination_of_symbolic_link(link, ctx)),
            "destination_of_symbolic_link_response { destination { path: \"" + real +
                "/f\" expand_tilde_in_path: false } }");
  std::filesystem::create_symlink("nowhere", at("dangling"));
  *link.mutable_path() = fp(at("dangling"));
  EXPECT_TRUE(answer(fsr::destination_of_symbolic_link(link, ctx))
                  .starts_with("error: Failed resolving symlink at " + at("dangling") + ": "));

  ::yeb::CreateDirectoryRequest mk;
  *mk.mutable_path() = fp(at("sub"));
  EXPECT_EQ(answer(fsr::create_directory_request(mk, ctx)),
            "error: Failed to create dir: File exists (os error 17)");
  mk.set_recursive(true);
  EXPECT_EQ(answer(fsr::create_directory_request(mk, ctx)), "success: true");
  *mk.mutable_path() = fp(at("x/y/z"));
  EXPECT_EQ(answer(fsr::create_directory_request(mk, ctx)), "success: true");
  EXPECT_TRUE(std::filesystem::is_directory(at("x/y/z")));
}

}  // namespace
