#include "yeb_install/swap_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "appimage_files.h"
#include "base/hex.h"
#include "base/write_all.h"
#include "klt_lc_typed/running_digest.h"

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
uid_t asking_user() {
  if (const char* named = std::getenv("PKEXEC_UID")) {
    uid_t uid = 0;
    const std::string_view text(named);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (ec == std::errc() && end == text.data() + text.size()) return uid;
  }
  return ::getuid();
}

}  // namespace

std::vector<std::string> arguments(std::string_view sha256, const std::filesystem::path& download,
                                   const std::filesystem::path& appimage) {
  return {std::string(INTERNAL), std::string(COMMAND), "--sha256",
          std::string(sha256),   download.native(),    appimage.native()};
}

VoidResult swap(std::string_view sha256, const std::filesystem::path& download,
                const std::filesystem::path& appimage, uid_t owner) {
  if (!is_sha256_hex(sha256)) return base::err(refused("the expected digest is not a SHA-256 digest"));
  if (!plain_absolute(download) || !plain_absolute(appimage))
    return base::err(refused("the download and the AppImage must be named by absolute paths"));

  auto source = detail::open_without_links(download, O_RDONLY);
  if (!source) return base::err(refused("cannot open the download: " + source.error().display()));
  struct stat source_st {};
  if (::fstat(source->get(), &source_st) != 0) return base::err(detail::errno_error(errno));
  if (!S_ISREG(source_st.st_mode)) return base::err(refused("the download is not a regular file"));
  if (source_st.st_uid != owner) return base::err(refused("the download belongs to another user"));

  auto dir = detail::open_without_links(appimage.parent_path(), O_PATH | O_DIRECTORY);
  if (!dir) return base::err(refused("cannot open the AppImage's folder: " + dir.error().display()));
  const std::string name = appimage.filename().native();
  struct stat installed_st {};
  if (::fstatat(dir->get(), name.c_str(), &installed_st, AT_SYMLINK_NOFOLLOW) != 0)
    return base::err(refused("cannot find the AppImage: " + detail::errno_error(errno).display()));
  if (!S_ISREG(installed_st.st_mode)) return base::err(refused("the AppImage is not a regular file"));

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

int run_internal_command(std::span<const std::string> words) {
  if (words.size() == 5 && words[0] == COMMAND && words[1] == "--sha256") {
    auto done = swap(words[2], words[3], words[4], asking_user());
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
