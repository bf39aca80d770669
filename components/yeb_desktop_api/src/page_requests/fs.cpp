// File requests. Writes to a regular file replace it through a synced temporary file in the same
// folder, so a failure never leaves a truncated file; reads and appends refuse FIFOs, devices and
// sockets (which could block the request for ever) and reads are capped in size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/io_error.h"
#include "base/scoped_fd.h"
#include "base/utf8.h"
#include "base/write_all.h"
#include "yeb_desktop_api/page_requests.h"

namespace yeb_desktop_api::page_requests::fs {
namespace {
using base::IoError;
using IoResult = base::Result<std::string, IoError>;
using VoidResult = base::Result<void, IoError>;
using RR = RequestResult;

IoError not_regular() { return IoError(base::IoErrorKind::InvalidInput, "not a regular file"); }

// The path the real or re-rooted file system works on; none for an in-memory one.
std::optional<std::string> os_path(const yeb_os_shim::fs::Fs& fs, const std::string& p) {
  if (fs.is_fake()) return std::nullopt;
  if (fs.is_chroot()) return fs.chroot_path(p).string();
  return p;
}

IoResult read_capped(const std::string& path) {
  base::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return base::err(IoError::last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::err(IoError::last_os_error());
  if (S_ISDIR(st.st_mode)) return base::err(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return base::err(not_regular());
  if (uint64_t(st.st_size) > MAX_READ_BYTES) {
    return base::err(IoError(base::IoErrorKind::InvalidData, "file is larger than the 64 MiB read limit"));
  }
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::err(IoError::last_os_error());
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
    // The file grew after the check.
    if (out.size() > MAX_READ_BYTES) {
      return base::err(IoError(base::IoErrorKind::InvalidData, "file is larger than the 64 MiB read limit"));
    }
  }
  return out;
}

// Replaces `path` with `data` through a hidden temporary file beside it. The target's mode is kept;
// a new file gets 0666 less the umask, as a plain create would.
VoidResult atomic_write(const std::string& path, std::string_view data) {
  std::string target = path;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return base::err(IoError::from_errno(EISDIR));
    return base::err(not_regular());
  }
  // Through a link, the file it names is replaced and the link stays.
  char resolved[PATH_MAX];
  if (exists && ::realpath(path.c_str(), resolved)) target = resolved;
  const mode_t mode = exists ? (st.st_mode & 07777) : base::mode_for_new_file(0666);
  // Only root can give the new file the old one's owner.
  std::optional<base::FileOwner> owner;
  if (exists && ::geteuid() == 0) owner = base::FileOwner{st.st_uid, st.st_gid};
  return base::write_file_atomically(target, data, mode, owner,
                                     {.hidden_temporary = true, .sync_folder = true});
}

VoidResult append_file(const std::string& path, std::string_view data, bool& opened) {
  base::ScopedFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return base::err(IoError::last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::err(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return base::err(not_regular());
  opened = true;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return base::write_all(fd.get(), data);
}

struct Listing {
  std::vector<std::string> names;
};

base::Result<Listing, IoError> list_dir(const std::string& path, bool& opened) {
  Listing out;
  DIR* d = ::opendir(path.c_str());
  if (!d) return base::err(IoError::last_os_error());
  opened = true;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int code = errno;
      ::closedir(d);
      if (code != 0) {
        out.names.clear();
        return base::err(IoError::from_errno(code));
      }
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    out.names.push_back(base::utf8::lossy(n));
  }
  return out;
}

template <class R>
base::Task<R> caught(base::Task<R> running) {
  try {
    co_return co_await std::move(running);
  } catch (const std::exception&) {
    co_return base::err(IoError(base::IoErrorKind::Other, "background task failed"));
  }
}

// `f(args...)` on the blocking pool, with the job's own copies of the arguments: a request that times
// out ends the handler's frame while the file call still runs.
template <class F, class... A>
auto off_thread(F f, A... args) {
  auto job = base::blocking_with(std::move(f), std::move(args)...);
  return caught(std::move(job));
}

using yeb_os_shim::fs::Fs;
using Real = std::optional<std::string>;
}  // namespace

base::Task<RR> read_file(::yeb::ReadFileRequest r, const RequestContext& ctx) {
  if (!r.has_path()) co_return "No path provided";
  const std::string path = util::resolve_filepath(r.path(), ctx.os.env());
  const bool binary = r.has_is_binary_file() && r.is_binary_file();
  auto fs = ctx.os.fs();
  auto real = os_path(fs, path);
  auto reading = off_thread(
      [binary](const Fs& in, const std::string& at, const Real& at_real) -> IoResult {
        if (!at_real) return binary ? in.read(at) : in.read_to_string(at);
        auto bytes = read_capped(*at_real);
        if (bytes && !binary && !base::utf8::is_valid(*bytes)) {
          return base::err(IoError(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
        }
        return bytes;
      },
      fs, path, real);
  IoResult got = co_await std::move(reading);
  if (!got) co_return "Failed reading file at " + path + ": " + got.error().display();
  co_return RequestResultImpl::reply([&](auto& m) {
    if (binary) {
      m.mutable_read_file_response()->set_data(std::move(*got));
    } else {
      m.mutable_read_file_response()->set_text(std::move(*got));
    }
  });
}

base::Task<RR> write_file(::yeb::WriteFileRequest r, const RequestContext& ctx) {
  if (!r.has_path()) co_return "No path provided";
  const std::string path = util::resolve_filepath(r.path(), ctx.os.env());
  if (r.data_case() == ::yeb::WriteFileRequest::DATA_NOT_SET) co_return "No data provided";
  const std::string data = r.data_case() == ::yeb::WriteFileRequest::kText ? r.text() : r.binary();
  auto fs = ctx.os.fs();
  auto real = os_path(fs, path);
  auto writing = off_thread(
      [](const Fs& in, const std::string& at, const Real& at_real, const std::string& bytes) -> VoidResult {
        if (!at_real) return in.write(at, bytes);
        return atomic_write(*at_real, bytes);
      },
      fs, path, real, data);
  VoidResult done = co_await std::move(writing);
  if (!done) co_return "Failed writing to file at " + path + ": " + done.error().display();
  co_return RequestResultImpl::success();
}

base::Task<RR> append_to_file(::yeb::AppendToFileRequest r, const RequestContext& ctx) {
  if (!r.has_path()) co_return "No path provided";
  const std::string path = util::resolve_filepath(r.path(), ctx.os.env());
  const bool has_data = r.data_case() != ::yeb::AppendToFileRequest::DATA_NOT_SET;
  const std::string data = r.data_case() == ::yeb::AppendToFileRequest::kText ? r.text() : r.binary();
  // Set by the job; shared, as the job may outlive this frame.
  auto opened = std::make_shared<bool>(false);
  auto appending =
      off_thread([](const std::string& at, const std::string& bytes,
                    const std::shared_ptr<bool>& was_opened) { return append_file(at, bytes, *was_opened); },
                 path, data, opened);
  VoidResult done = co_await std::move(appending);
  if (!done) {
    co_return (*opened ? "Failed writing to file at " : "Failed opening file at ") + path + ": " +
        done.error().display();
  }
  if (!has_data) co_return "No data provided";
  co_return RequestResultImpl::success();
}

base::Task<RR> contents_of_directory(::yeb::ContentsOfDirectoryRequest r, const RequestContext& ctx) {
  if (!r.has_directory()) co_return "No path provided";
  const std::string path = util::resolve_filepath(r.directory(), ctx.os.env());
  auto opened = std::make_shared<bool>(false);
  auto listing = off_thread([](const std::string& at,
                               const std::shared_ptr<bool>& was_opened) { return list_dir(at, *was_opened); },
                            path, opened);
  auto got = co_await std::move(listing);
  if (!got) {
    co_return (*opened ? "Failed listing directory entries in " : "Failed listing directory in ") + path +
        ": " + got.error().display();
  }
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* resp = m.mutable_contents_of_directory_response();
    for (auto& n : got->names) resp->add_file_names(std::move(n));
  });
}

base::Task<RR> destination_of_symbolic_link(::yeb::DestinationOfSymbolicLinkRequest r,
                                            const RequestContext& ctx) {
  if (!r.has_path()) co_return "No path provided";
  const std::string path = util::resolve_filepath(r.path(), ctx.os.env());
  auto resolving = off_thread(
      [](const std::string& at) -> IoResult {
        char buf[PATH_MAX];
        if (!::realpath(at.c_str(), buf)) return base::err(IoError::last_os_error());
        return std::string(buf);
      },
      path);
  auto got = co_await std::move(resolving);
  if (!got) co_return "Failed resolving symlink at " + path + ": " + got.error().display();
  if (!base::utf8::is_valid(*got)) {
    co_return "Path is not Utf8: PathBuf contains invalid UTF-8: " + base::utf8::lossy(*got);
  }
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* d = m.mutable_destination_of_symbolic_link_response()->mutable_destination();
    d->set_path(*got);
    d->set_expand_tilde_in_path(false);
  });
}

base::Task<RR> create_directory_request(::yeb::CreateDirectoryRequest r, const RequestContext& ctx) {
  if (!r.has_path()) co_return "No path provided";
  const std::string path = util::resolve_filepath(r.path(), ctx.os.env());
  const bool recursive = r.has_recursive() && r.recursive();
  auto fs = ctx.os.fs();
  auto creating = off_thread(
      [recursive](const Fs& in, const std::string& at) -> VoidResult {
        return recursive ? in.create_dir_all(at) : in.create_dir(at);
      },
      fs, path);
  VoidResult done = co_await std::move(creating);
  if (!done) co_return "Failed to create dir: " + done.error().display();
  co_return RequestResultImpl::success();
}

}  // namespace yeb_desktop_api::page_requests::fs
