#include "yeb_install/swap_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

#include "appimage_files.h"
#include "base/hex.h"
#include "base/result.h"
#include "base/scoped_fd.h"
#include "base/write_all.h"
#include "klt_lc_typed/running_digest.h"
#include "yeb_install/error.h"

namespace yeb_install::swap_files {

namespace {

using VoidResult = base::Result<void, Error>;

Error refused(std::string text) { return Error(Error::Kind::UpdateFailed, std::move(text)); }

bool is_sha256_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Absolute, without "." or ".." and without a trailing separator: the path names exactly one file.
bool plain_absolute(const std::filesystem::path& p) {
  return p.is_absolute() && p.has_filename() && p == p.lexically_normal();
}

// Copies `from` into `to` while hashing it; the digest of what was written.
base::Result<std::string, Error> copy_hashing(int from, int to) {
  klt_lc_typed::RunningDigest hash(klt_lc_typed::SHA256);
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::err(detail::errno_error(errno));
    if (n == 0) break;
    hash.update(std::span(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n)));
    if (auto wrote = base::write_all(to, std::string_view(buf.data(), static_cast<size_t>(n))); !wrote) {
      const int code = wrote.error().raw_os_error();
      return base::err(detail::errno_error(code != 0 ? code : EIO));
    }
  }
  if (::fsync(to) != 0) return base::err(detail::errno_error(errno));
  return base::hex::encode(hash.current().as_bytes());
}

// The user who asked for the raised rights: polkit names them; run without it, this process's own.
uid_t asking_user(const yeb_os_shim::env::Env& env) {
  if (const auto named = env.get_os("PKEXEC_UID")) {
    uid_t uid = 0;
    const std::string_view text(*named);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (ec == std::errc() && end == text.data() + text.size()) return uid;
  }
  return ::getuid();
}

// The download open for reading, once it is known to be a regular file of `owner`: opening a FIFO
// for reading would block for ever, and a device must never be read with root's rights.
base::Result<base::ScopedFd, Error> open_download(const std::filesystem::path& download, uid_t owner) {
  auto at = detail::open_without_links(download, O_PATH);
  if (!at) return base::err(refused("cannot open the download: " + at.error().display()));
  struct stat st {};
  if (::fstat(at->get(), &st) != 0) return base::err(detail::errno_error(errno));
  if (!S_ISREG(st.st_mode)) return base::err(refused("the download is not a regular file"));
  if (st.st_uid != owner) return base::err(refused("the download belongs to another user"));
  // Through the descriptor, so what is read is the file just checked, whatever its name is now.
  const std::string checked = "/proc/self/fd/" + std::to_string(at->get());
  base::ScopedFd fd(::open(checked.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd) return base::err(refused("cannot open the download: " + detail::errno_error(errno).display()));
  return fd;
}

// Copies `download` beside `appimage`, checks the copy's digest, gives it the AppImage's mode and
// owner and swaps it in. `owner` is the user the download must belong to.
VoidResult swap(std::string_view sha256, const std::filesystem::path& download,
                const std::filesystem::path& appimage, uid_t owner) {
  if (!is_sha256_hex(sha256)) return base::err(refused("the expected digest is not a SHA-256 digest"));
  if (!plain_absolute(download) || !plain_absolute(appimage))
    return base::err(refused("the download and the AppImage must be named by absolute paths"));

  auto source = open_download(download, owner);
  if (!source) return base::err(std::move(source).error());

  auto dir = detail::open_without_links(appimage.parent_path(), O_PATH | O_DIRECTORY);
  if (!dir) return base::err(refused("cannot open the AppImage's folder: " + dir.error().display()));
  const std::string name = appimage.filename().native();
  struct stat installed_st {};
  if (::fstatat(dir->get(), name.c_str(), &installed_st, AT_SYMLINK_NOFOLLOW) != 0)
    return base::err(refused("cannot find the AppImage: " + detail::errno_error(errno).display()));
  if (!S_ISREG(installed_st.st_mode)) return base::err(refused("the AppImage is not a regular file"));
  // An AppImage the update installed has one name and no set-id bit; anything else is some other
  // file that happens to be run as one.
  if (installed_st.st_nlink > 1) return base::err(refused("the AppImage has more than one name"));
  if ((installed_st.st_mode & (S_ISUID | S_ISGID)) != 0)
    return base::err(refused("the AppImage has a set-user-ID or set-group-ID bit"));

  auto staged = detail::create_staging(dir->get(), appimage);
  if (!staged) return base::err(detail::errno_error(staged.error()));
  struct Discard {
    int dir;
    const std::string& name;
    bool keep = false;
    ~Discard() {
      if (!keep) ::unlinkat(dir, name.c_str(), 0);
    }
  } discard{dir->get(), staged->name};

  auto copied = copy_hashing(source->get(), staged->fd.get());
  if (!copied) return base::err(std::move(copied).error());
  if (*copied != sha256) {
    return base::err(refused("the download does not match its digest. Expected: " + std::string(sha256) +
                             ", Actual: " + *copied));
  }
  if (auto kept = detail::take_over_mode(staged->fd.get(), installed_st); !kept)
    return base::err(std::move(kept).error());
  if (staged->fd.close() != 0) return base::err(detail::errno_error(errno));
  if (auto swapped = detail::swap_into_place(dir->get(), staged->name, name); !swapped)
    return base::err(std::move(swapped).error());
  discard.keep = true;
  return {};
}

// Only the AppImage this process runs from: its runtime names that file in APPIMAGE, and pkexec
// passes none of the caller's environment on.
VoidResult swap_running(std::string_view sha256, const std::filesystem::path& download,
                        const std::filesystem::path& appimage, const yeb_os_shim::env::Env& env) {
  const auto running = env.get_os("APPIMAGE");
  if (!running) return base::err(refused("the swap runs only from an AppImage, and APPIMAGE is not set"));
  if (appimage.native() != *running)
    return base::err(refused("only the AppImage this command runs from can be replaced"));
  return swap(sha256, download, appimage, asking_user(env));
}

}  // namespace

std::vector<std::string> arguments(std::string_view sha256, const std::filesystem::path& download,
                                   const std::filesystem::path& appimage) {
  return {std::string(INTERNAL), std::string(COMMAND), "--sha256",
          std::string(sha256),   download.native(),    appimage.native()};
}

int run_internal_command(std::span<const std::string> words, const yeb_os_shim::env::Env& env) {
  if (words.size() == 5 && words[0] == COMMAND && words[1] == "--sha256") {
    auto done = swap_running(words[2], words[3], words[4], env);
    if (done) {
      std::fputs("success\n", stdout);
      return 0;
    }
    const Error& e = done.error();
    const bool texted =
        e.kind() == Error::Kind::UpdateFailed || e.kind() == Error::Kind::UpdateFailedPermissions;
    std::fprintf(stdout, "%s\n", (texted ? e.text() : e.display()).c_str());
    return 1;
  }
  std::fputs("unknown internal command\n", stdout);
  return 2;
}

}  // namespace yeb_install::swap_files
