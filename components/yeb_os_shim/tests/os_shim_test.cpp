/*
 * Checks the shim's file system, environment and context handles through their public calls. The
 * fakes run purely in memory, while the chroot and real file system tests work in a fresh
 * temporary folder that goes away with its handle. Tables of cases cover the textual rules, and
 * lifetimes are checked by looking at a folder or a weak pointer after the owning scope has
 * closed. The real environment test changes variables of the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "yeb_os_shim/context.h"

namespace {

using base::IoErrorKind;
using yeb_os_shim::fs::Fs;
using yeb_os_shim::fs::Path;
using yeb_os_shim::fs::reroot;
namespace env = yeb_os_shim::env;

TEST(Reroot, StripsTextPrefixAndLeadingSlashes) {
  const Path root = "/tmp/r";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/home/u", "/tmp/r/home/u"}, {"/tmp/r/x", "/tmp/r/x"}, {"/tmp/r/tmp/r/x", "/tmp/r/x"},
      {"a/b", "/tmp/r/a/b"},        {"/tmp/rx", "/tmp/r/x"},  {"/tmp/r", "/tmp/r/"},
  };
  // Comparing native text shows doubled or missing slashes that Path equality would hide, and the
  // input is printed on failure.
  for (const auto& c : cases) EXPECT_EQ(reroot(root, c.in).native(), c.out) << c.in;
}

TEST(FakeFs, KeysCompareByComponentAndMissesAreNotFound) {
  Fs fs = Fs::fake();
  ASSERT_TRUE(fs.write("a/b", "hello"));
  // Path keys compare by component, so the doubled slash finds the entry written as "a/b".
  auto got = fs.read("a//b");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "hello");

  auto missing = fs.read("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().display(), "not found");

  // The byte 0xFF occurs in no valid UTF-8. write stores it unchecked, and read_to_string is the
  // call that refuses it.
  ASSERT_TRUE(fs.write("bin", std::string("\xFF\xFE")));
  auto text = fs.read_to_string("bin");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), base::IoErrorKind::InvalidData);

  auto mk = fs.create_dir_all("x");
  ASSERT_FALSE(mk);
  EXPECT_EQ(mk.error().kind(), base::IoErrorKind::Other);
  EXPECT_EQ(mk.error().display(), "unimplemented");
}

TEST(ChrootFs, ReRootsEveryPathAndRemovesItsRootWithTheLastHandle) {
  // Declared outside the block so the folder can be looked for after both handles are gone.
  Path root;
  {
    auto fs = Fs::chroot();
    ASSERT_TRUE(fs);
    // "/" loses its slash and maps to the root folder itself.
    root = fs->chroot_path("/");
    ASSERT_TRUE(fs->create_dir_all("/etc/app"));
    ASSERT_TRUE(fs->write("/etc/app/f", "x"));
    // Looks past the handle at the host path, which proves that "/etc/app/f" landed under the
    // root.
    EXPECT_TRUE(std::filesystem::exists(root / "etc/app/f"));
    EXPECT_EQ(*fs->read(fs->chroot_path("/etc/app/f")), "x");  // already under the root: not twice
    // A second handle shares the root, so the folder must outlast the first one destroyed and go
    // with the other.
    Fs copy = *fs;
    (void)copy;
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(RealFs, SymlinkExistsSeesDanglingLinksButExistsDoesNot) {
  auto tmp = Fs::chroot();  // only for a private temporary folder
  ASSERT_TRUE(tmp);
  // Valid only while tmp lives, since its last handle deletes this folder. The paths built from it
  // are absolute, so the real handle can use them.
  const Path dir = tmp->chroot_path("/");
  Fs fs = Fs::real();
  ASSERT_TRUE(fs.write(dir / "file", "x"));
  // The target is never created, which leaves the link dangling. lstat finds the link itself; stat
  // follows it and fails.
  ASSERT_TRUE(fs.symlink(dir / "missing", dir / "dangling"));
  EXPECT_TRUE(fs.symlink_exists(dir / "file"));
  EXPECT_TRUE(fs.symlink_exists(dir / "dangling"));
  EXPECT_FALSE(fs.symlink_exists(dir / "missing"));
  EXPECT_TRUE(fs.exists(dir / "file"));
  EXPECT_FALSE(fs.exists(dir / "dangling"));
  auto md = fs.symlink_metadata(dir / "dangling");
  ASSERT_TRUE(md);
  EXPECT_TRUE(md->is_symlink());
  // The stored target text comes back unresolved, so it need not exist.
  EXPECT_EQ(fs.read_link(dir / "dangling")->native(), (dir / "missing").native());
}

// The name must match whole, ignoring ASCII case, after trimming. One case is wrapped in
// multi-byte white space that an ASCII-only trim would leave in place.
TEST(FakeEnv, ExecutionEnvironmentTests) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  } cases[] = {
      {"vantlet", true},    {" VANTLET\n", true},  {"Vantlet", true}, {"\xC2\xA0vantlet\xE3\x80\x80", true},
      {"vantlet-x", false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    // An absent value leaves the variable out of the map, which differs from setting it to empty
    // text.
    if (c.value) vars["KLT_EXECUTION_ENV"] = *c.value;
    EXPECT_EQ(env::Env::from_fake(vars).in_vantlet(), c.expected) << c.value.value_or("<unset>");
  }
  // Presence alone decides here, so an empty value counts.
  EXPECT_TRUE(env::Env::from_fake({{"SSH_TTY", ""}}).in_ssh());
  EXPECT_FALSE(env::Env::from_fake({}).in_ssh());
  EXPECT_TRUE(env::Env::from_fake({{"APPIMAGE", ""}}).in_appimage());
  EXPECT_FALSE(env::Env::from_fake({}).in_appimage());
}

TEST(FakeEnv, HomeAndCurrentDirComeFromTheFake) {
  auto e = env::Env::from_fake({{"HOME", "/h"}}, "/work/dir");
  ASSERT_TRUE(e.home());
  EXPECT_EQ(e.home()->native(), "/h");
  EXPECT_EQ(e.current_dir()->native(), "/work/dir");
  // Without HOME a fake has no home; it does not fall back to the user database.
  EXPECT_FALSE(env::Env::from_fake({}).home());
}

// A path variable set to nothing names no place: taken as a path it would be the folder the
// process was started in.
TEST(FakeEnv, AnEmptyPathVariableIsUnset) {
  for (const char* name : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "ZDOTDIR"}) {
    auto empty = env::Env::from_fake({{name, ""}});
    EXPECT_FALSE(empty.get_path(name)) << name;
    EXPECT_EQ(empty.get_os(name), "") << name << ": the variable itself is still there";
    EXPECT_EQ(env::Env::from_fake({{name, "/p"}}).get_path(name), std::filesystem::path("/p")) << name;
    EXPECT_FALSE(env::Env::from_fake({}).get_path(name)) << name;
  }
  EXPECT_FALSE(env::Env::from_fake({{"HOME", ""}}).home());
}

// The other two SSH variables are removed because a test run over SSH would otherwise make
// in_ssh() true by itself.
TEST(RealEnv, NonUtf8ValueIsReportedWithItsBytes) {
  ::setenv("YEB_OS_SHIM_TEST_VAR", "f\xFF", 1);
  ::setenv("SSH_CLIENT", "\xFF", 1);
  ::unsetenv("SSH_CONNECTION");
  ::unsetenv("SSH_TTY");
  auto e = env::Env::real();
  auto got = e.get("YEB_OS_SHIM_TEST_VAR");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), env::VarError::Kind::NotUnicode);
  // The error keeps the raw bytes, so a caller can still show or use the value.
  EXPECT_EQ(got.error().raw(), "f\xFF");
  EXPECT_EQ(*e.get_os("YEB_OS_SHIM_TEST_VAR"), "f\xFF");
  EXPECT_EQ(e.get("YEB_OS_SHIM_TEST_UNSET").error().kind(), env::VarError::Kind::NotPresent);
  EXPECT_FALSE(e.in_ssh());  // non-UTF-8 counts as absent
  ::unsetenv("YEB_OS_SHIM_TEST_VAR");
  ::unsetenv("SSH_CLIENT");
}

TEST(Context, RealHandleReportsThisPlatform) {
  auto ctx = yeb_os_shim::Context::new_();
  // Holds on builds where Platform::real takes its last branch.
  EXPECT_EQ(ctx.os(), yeb_os_shim::Os::Linux);
  EXPECT_TRUE(ctx.fs().is_real());
  EXPECT_TRUE(ctx.env().is_real());
  EXPECT_EQ(base::debug(ctx.os()), "Linux");
}

TEST(Context, ProcessInfoPointsWeaklyBackOrHoldsAFakeChain) {
  // A weak pointer does not keep the owner alive, so its expiry shows that nothing else does.
  std::weak_ptr<const void> owner;
  {
    auto ctx = yeb_os_shim::Context::new_();
    EXPECT_FALSE(ctx.process_info().is_fake());
    owner = ctx.process_info().owner();
    EXPECT_FALSE(owner.expired());
  }
  // No reference cycle: the handle's parts go with its last holder.
  EXPECT_TRUE(owner.expired());

  // Built from the top down, as each entry holds its parent: the chain runs 42, 1, then null.
  auto parent = std::make_shared<const yeb_os_shim::Pid>(yeb_os_shim::Pid{1, nullptr});
  auto child = std::make_shared<const yeb_os_shim::Pid>(yeb_os_shim::Pid{42, parent});
  auto fake = yeb_os_shim::Context::with_processes(yeb_os_shim::fs::Fs::real(), yeb_os_shim::env::Env::real(),
                                                   yeb_os_shim::Platform::real(), child);
  ASSERT_TRUE(fake.process_info().is_fake());
  EXPECT_EQ(fake.process_info().chain()->pid, 42u);
  EXPECT_EQ(fake.process_info().chain()->parent->pid, 1u);
}

}  // namespace
