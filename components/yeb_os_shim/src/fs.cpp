/*
 * Runs file operations against a backing chosen when the handle is made: the real file system, a
 * temporary folder that stands for the root, or an in-memory map. Operations deal with the fake
 * first, then pass their paths through Impl::map, which changes them only for a chroot, and call
 * the system. The fake supports reading, writing and existence checks and answers the rest with
 * "unimplemented".
 */
#include "yeb_os_shim/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/utf8.h"
#include "base/write_all.h"
#include "yeb_os_shim/env.h"

namespace yeb_os_shim::fs {

namespace {

base::IoError from_ec(const std::error_code& ec) { return base::IoError::from_errno(ec.value()); }

base::IoError unimplemented() { return base::IoError(base::IoErrorKind::Other, "unimplemented"); }

// Owns the temporary folder and deletes its whole tree on destruction. Handles share it through
// Impl, so this happens when the last one goes.
struct TempRoot {
  Path root;
  ~TempRoot() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// mu guards files. Folders are not recorded: writing "a/b" does not make "a" exist.
struct FakeFiles {
  std::mutex mu;
  std::map<Path, std::string> files;
};

base::Result<std::string, base::IoError> read_real(const Path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::err(base::IoError::last_os_error());
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so it is tried again.
      if (errno == EINTR) continue;
      // The error is taken before close, which may overwrite errno.
      base::IoError e = base::IoError::last_os_error();
      ::close(fd);
      return base::err(std::move(e));
    }
    // Reading until 0 needs no size up front, so files that report size 0, as many under /proc do,
    // are still read whole.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<void, base::IoError> write_real(const Path& p, std::string_view contents) {
  // O_TRUNC empties an existing file at once, so a failed write leaves it shortened. The umask
  // reduces 0666 for a new file.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::err(base::IoError::last_os_error());
  if (auto wrote = base::write_all(fd, contents); !wrote) {
    ::close(fd);
    return wrote;
  }
  // Some file systems report a delayed write error only on close, so its result counts.
  if (::close(fd) != 0) return base::err(base::IoError::last_os_error());
  return {};
}

base::IoError invalid_utf8() {
  return base::IoError(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
}

}  // namespace

// Removes root as plain text for as long as it leads, then the leading slashes. With root
// "/tmp/r", "/tmp/r/tmp/r/x" shrinks to "/tmp/r/x", "/x" and "x", giving "/tmp/r/x". The match
// ignores component borders, so "/tmp/rx" gives the same result.
Path reroot(const Path& root, const Path& p) {
  const std::string& r = root.native();
  std::string_view rest = p.native();
  // An empty root would match forever without removing anything.
  if (!r.empty()) {
    while (rest.substr(0, r.size()) == r) rest.remove_prefix(r.size());
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // rest must be relative by now: joining an absolute path would discard root.
  return root / Path(std::string(rest));
}

// root is set only for Chroot and fake only for Fake, so kind must be checked before either is
// used.
struct Fs::Impl {
  enum class Kind { Real, Chroot, Fake } kind;
  std::shared_ptr<TempRoot> root;
  std::shared_ptr<FakeFiles> fake;

  Path map(const Path& p) const { return kind == Kind::Chroot ? reroot(root->root, p) : p; }
};

Fs Fs::real() {
  static const auto impl = std::make_shared<Impl>(Impl{Impl::Kind::Real, nullptr, nullptr});
  return Fs(impl);
}

base::Result<Fs, base::IoError> Fs::chroot() {
  const auto tmp = env::Env::real().get_path("TMPDIR");
  std::string tmpl = tmp ? tmp->native() : std::string("/tmp");
  if (tmpl.back() != '/') tmpl += '/';
  // mkdtemp needs the six trailing X characters and replaces them in place, so tmpl then holds the
  // name of the created folder.
  tmpl += "chroot.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return base::err(base::IoError::last_os_error());
  auto root = std::make_shared<TempRoot>();
  root->root = Path(tmpl);
  return Fs(std::make_shared<Impl>(Impl{Impl::Kind::Chroot, std::move(root), nullptr}));
}

Fs Fs::fake(std::map<Path, std::string> files) {
  auto f = std::make_shared<FakeFiles>();
  f->files = std::move(files);
  return Fs(std::make_shared<Impl>(Impl{Impl::Kind::Fake, nullptr, std::move(f)}));
}

bool Fs::is_real() const { return impl_->kind == Impl::Kind::Real; }
bool Fs::is_chroot() const { return impl_->kind == Impl::Kind::Chroot; }
bool Fs::is_fake() const { return impl_->kind == Impl::Kind::Fake; }

base::Result<void, base::IoError> Fs::create_dir(const Path& p) const {
  if (is_fake()) return base::err(unimplemented());
  if (::mkdir(impl_->map(p).c_str(), 0777) != 0) return base::err(base::IoError::last_os_error());
  return {};
}

base::Result<void, base::IoError> Fs::create_dir_all(const Path& p) const {
  if (is_fake()) return base::err(unimplemented());
  std::error_code ec;
  // Unlike create_dir, this succeeds when the folder already exists.
  std::filesystem::create_directories(impl_->map(p), ec);
  if (ec) return base::err(from_ec(ec));
  return {};
}

base::Result<std::string, base::IoError> Fs::read(const Path& p) const {
  if (is_fake()) {
    std::lock_guard lock(impl_->fake->mu);
    auto it = impl_->fake->files.find(p);
    if (it == impl_->fake->files.end())
      return base::err(base::IoError(base::IoErrorKind::NotFound, "not found"));
    // The text is copied out while the lock is still held.
    return it->second;
  }
  return read_real(impl_->map(p));
}

base::Result<std::string, base::IoError> Fs::read_to_string(const Path& p) const {
  auto bytes = BASE_TRY(read(p));
  if (!base::utf8::is_valid(bytes)) return base::err(invalid_utf8());
  return bytes;
}

base::Result<void, base::IoError> Fs::write(const Path& p, std::string_view contents) const {
  if (is_fake()) {
    std::lock_guard lock(impl_->fake->mu);
    impl_->fake->files.insert_or_assign(p, std::string(contents));
    return {};
  }
  return write_real(impl_->map(p), contents);
}

base::Result<void, base::IoError> Fs::remove_file(const Path& p) const {
  if (is_fake()) return base::err(unimplemented());
  if (::unlink(impl_->map(p).c_str()) != 0) return base::err(base::IoError::last_os_error());
  return {};
}

base::Result<uint64_t, base::IoError> Fs::copy(const Path& from, const Path& to) const {
  if (is_fake()) return base::err(unimplemented());
  // The whole source is in memory before the target is truncated, so copying a file onto itself
  // keeps its content.
  auto data = BASE_TRY(read_real(impl_->map(from)));
  BASE_TRY(write_real(impl_->map(to), data));
  struct stat st {};
  // Carries over the permission, set-id and sticky bits; the copy counts as done whether or not
  // this succeeds.
  if (::stat(impl_->map(from).c_str(), &st) == 0) ::chmod(impl_->map(to).c_str(), st.st_mode & 07777);
  return static_cast<uint64_t>(data.size());
}

bool Fs::exists(const Path& p) const {
  if (is_fake()) {
    std::lock_guard lock(impl_->fake->mu);
    return impl_->fake->files.count(p) != 0;
  }
  struct stat st {};
  // stat follows links, so a dangling link does not exist here.
  return ::stat(impl_->map(p).c_str(), &st) == 0;
}

bool Fs::symlink_exists(const Path& p) const {
  if (is_fake()) return exists(p);
  auto md = symlink_metadata(p);
  if (md) return true;
  // A failure other than NotFound, such as a denied search of a parent folder, counts as existing.
  return md.error().kind() != base::IoErrorKind::NotFound;
}

base::Result<void, base::IoError> Fs::symlink(const Path& target, const Path& link) const {
  if (is_fake()) return base::err(unimplemented());
  // The target is mapped too: in a chroot "/etc/app" is stored with the root in front, and
  // read_link returns it in that form.
  if (::symlink(impl_->map(target).c_str(), impl_->map(link).c_str()) != 0) {
    return base::err(base::IoError::last_os_error());
  }
  return {};
}

base::Result<Metadata, base::IoError> Fs::symlink_metadata(const Path& p) const {
  if (is_fake()) return base::err(unimplemented());
  struct stat st {};
  if (::lstat(impl_->map(p).c_str(), &st) != 0) return base::err(base::IoError::last_os_error());
  Metadata md;
  if (S_ISLNK(st.st_mode)) {
    md.type = std::filesystem::file_type::symlink;
  } else if (S_ISDIR(st.st_mode)) {
    md.type = std::filesystem::file_type::directory;
  } else if (S_ISREG(st.st_mode)) {
    md.type = std::filesystem::file_type::regular;
  } else {
    // Sockets, pipes and devices end here.
    md.type = std::filesystem::file_type::unknown;
  }
  md.mode = st.st_mode;
  md.uid = st.st_uid;
  // For a link this is the length of its target text.
  md.len = static_cast<uint64_t>(st.st_size);
  return md;
}

base::Result<Path, base::IoError> Fs::read_link(const Path& p) const {
  if (is_fake()) return base::err(unimplemented());
  std::error_code ec;
  auto t = std::filesystem::read_symlink(impl_->map(p), ec);
  if (ec) return base::err(from_ec(ec));
  return t;
}

Path Fs::chroot_path(const Path& p) const { return impl_->map(p); }

}  // namespace yeb_os_shim::fs
