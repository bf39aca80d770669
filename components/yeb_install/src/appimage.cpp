#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "appimage_files.h"
#include "base/ascii.h"
#include "base/hex.h"
#include "base/io_error.h"
#include "base/log.h"
#include "base/process.h"
#include "base/scoped_fd.h"
#include "base/utf8.h"
#include "base/write_all.h"
#include "klt_lc_typed/running_digest.h"
#include "yeb_https/shared_client.h"
#include "yeb_install/swap_files.h"
#include "yeb_install/update.h"
#include "yeb_os_shim/env.h"
#include "yeb_settings/settings.h"

namespace yeb_install {

namespace {

constexpr std::string_view TARGET = "yeb_install::appimage";

using index::UpdatePackage;
using VoidResult = base::Result<void, Error>;

using detail::errno_error;
using detail::staging_prefix;

void send_status(base::mpsc::Sender<UpdateStatus>& tx, UpdateStatus status) {
  // A receiver that went away never stops the update.
  (void)tx.blocking_send(std::move(status));
}

// Streams the body into `fd`, hashing and reporting each piece as it arrives, so the file is never
// read back and never held in memory.
base::Result<std::string, Error> download_into(int fd, const std::string& url, uint64_t size,
                                               base::Duration total_timeout,
                                               base::mpsc::Sender<UpdateStatus>& tx) {
  const std::optional<yeb_https::Client> client = yeb_https::shared_client::client();
  if (!client) return base::err(Error(Error::Kind::Http, "Unable to create HTTP client"));
  klt_lc_typed::RunningDigest hash(klt_lc_typed::SHA256);
  uint64_t received = 0;
  int write_errno = 0;
  const yeb_https::ChunkSink sink = [&](std::string_view chunk) {
    received += chunk.size();
    hash.update(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    const float percent = static_cast<float>(received) / static_cast<float>(size) * 100.0f;
    send_status(tx, UpdateStatus{UpdateStatus::Kind::Percent, percent, {}});
    send_status(tx, UpdateStatus{UpdateStatus::Kind::Message, 0, detail::downloading_text(received, size)});
    if (auto wrote = base::write_all(fd, chunk); !wrote) {
      write_errno = wrote.error().raw_os_error() != 0 ? wrote.error().raw_os_error() : EIO;
      return false;
    }
    return true;
  };
  auto got = client->get_streaming(url, sink, total_timeout);
  if (write_errno != 0) return base::err(errno_error(write_errno));
  if (!got) return base::err(Error(Error::Kind::Http, got.error()));
  send_status(tx, UpdateStatus{UpdateStatus::Kind::Percent, 100.0f, {}});
  // The file must be whole on disk before it replaces the running one.
  if (::fsync(fd) != 0) return base::err(errno_error(errno));
  return base::hex::encode(hash.current().as_bytes());
}

// Starts the new file detached (a session of its own) so it outlives this one; it is not waited for.
// The relaunched application opens its dashboard only when the update was asked to.
VoidResult hand_off(const std::filesystem::path& appimage, bool relaunch_dashboard) {
  std::vector<std::string> argv{appimage.native()};
  if (!relaunch_dashboard) argv.emplace_back("--no-dashboard");
  if (auto started = base::process::start_detached(argv); !started)
    return base::err(Error(Error::Kind::Io, started.error()));
  return {};
}

void remove_leftovers(const std::filesystem::path& appimage) {
  const std::string prefix = staging_prefix(appimage);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(appimage.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && it->is_regular_file(ec)) {
      BASE_INFO(TARGET, "removing an unfinished download", base::log::dbg("path", it->path().native()));
      ::unlink(it->path().c_str());
    }
  }
}

// Asks for administrator rights through polkit and has the application's own swap command put
// the verified `download` in the place of `installed`.
base::Task<VoidResult> swap_with_raised_rights(std::string elevate_program, std::string sha256,
                                               std::filesystem::path download,
                                               std::filesystem::path installed) {
  // The command refuses a link anywhere on its paths: the folders are named as they really are,
  // as this user sees them.
  std::error_code ec;
  const auto download_folder = std::filesystem::canonical(download.parent_path(), ec);
  if (ec) co_return base::err(errno_error(ec.value()));
  const auto installed_folder = std::filesystem::canonical(installed.parent_path(), ec);
  if (ec) co_return base::err(errno_error(ec.value()));
  std::vector<std::string> argv{std::move(elevate_program), installed.native()};
  for (auto& word : swap_files::arguments(sha256, download_folder / download.filename(),
                                          installed_folder / installed.filename()))
    argv.push_back(std::move(word));
  // The prompt may come on the terminal the application was started from.
  base::process::Options how;
  how.inherit_stdin = true;
  auto running = base::process::run_async(std::move(argv), std::move(how));
  auto ran = co_await std::move(running);
  if (!ran) co_return base::err(Error(Error::Kind::SecurityFramework, ran.error().display()));
  const std::optional<int> code = ran->exit_code();
  // polkit's own refusals: the prompt dismissed (126), the rights not granted or the program not
  // run (127).
  if (!code || *code == 126 || *code == 127) {
    std::string said(base::utf8::trim_white_space(base::utf8::lossy(ran->err)));
    if (const size_t nl = said.rfind('\n'); nl != std::string::npos) said = said.substr(nl + 1);
    if (said.empty()) said = code ? "error code " + std::to_string(*code) : "ended by a signal";
    co_return base::err(Error(Error::Kind::SecurityFramework, said));
  }
  const std::string out(base::utf8::trim_white_space(base::utf8::lossy(ran->out)));
  if (out != "success") co_return base::err(Error(Error::Kind::UpdateFailed, out));
  co_return VoidResult();
}

// A private folder of the system's temporary folder, for a download that cannot be staged beside
// the installed file; removed with what is in it.
struct PrivateFolder {
  std::filesystem::path path;
  void remove() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
    path.clear();
  }
  ~PrivateFolder() { remove(); }
};

base::Task<VoidResult> run_update(AppImageUpdate options, UpdatePackage package,
                                  base::mpsc::Sender<UpdateStatus> tx, bool interactive,
                                  bool relaunch_dashboard) {
  BASE_DEBUG(TARGET, "starting update");
  if (!detail::download_allowed(package.download_url)) {
    co_return base::err(
        Error(Error::Kind::UpdateFailed, "refusing to download an update from an insecure address: " +
                                             std::string(package.download_url.text())));
  }
  const std::filesystem::path installed = options.appimage;
  const std::filesystem::path folder = installed.parent_path();
  struct stat installed_st {};
  if (::stat(installed.c_str(), &installed_st) != 0) co_return base::err(errno_error(errno));
  detail::remove_update_leftovers(installed);
  base::ScopedFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) co_return base::err(errno_error(errno));

  // Beside the running file, so the swap stays on one file system. A folder that refuses the user
  // leaves the swap to the raised rights an interactive update may ask for; the download then waits
  // in a private folder. A read-only file system refuses root as well: no prompt for that.
  std::optional<Error> refusal;
  PrivateFolder private_folder;
  base::ScopedFd fd;
  std::filesystem::path fresh;
  std::string fresh_name;
  if (auto staged = detail::create_staging(dir.get(), installed)) {
    fd = std::move(staged->fd);
    fresh_name = std::move(staged->name);
    fresh = folder / fresh_name;
  } else {
    const int code = staged.error();
    if (code != EACCES && code != EPERM) co_return base::err(errno_error(code));
    refusal = Error(Error::Kind::UpdateFailedPermissions,
                    "cannot write to the application's folder " + folder.native());
    if (!interactive) co_return base::err(std::move(*refusal));
    const auto tmp = yeb_os_shim::env::Env::real().get_path("TMPDIR");
    std::string tmpl = ((tmp ? *tmp : std::filesystem::path("/tmp")) / "torvo-cli-downloadXXXXXX").native();
    if (::mkdtemp(tmpl.data()) == nullptr) co_return base::err(errno_error(errno));
    private_folder.path = tmpl;
    fresh = private_folder.path / installed.filename();
    fd.reset(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) co_return base::err(errno_error(errno));
  }
  // From here on every failure takes the partial download with it.
  struct Discard {
    const std::filesystem::path& path;
    bool keep = false;
    ~Discard() {
      if (!keep) ::unlink(path.c_str());
    }
  } discard{fresh};

  BASE_DEBUG(TARGET, "downloading update", base::log::dbg("path", fresh.native()));
  const std::string url(package.download_url.text());
  const int raw_fd = fd.get();
  const uint64_t size = package.size;
  const base::Duration limit = options.total_timeout;
  base::mpsc::Sender<UpdateStatus>* sender = &tx;
  auto downloaded = co_await base::blocking(
      [raw_fd, &url, size, limit, sender] { return download_into(raw_fd, url, size, limit, *sender); });
  if (!downloaded) co_return base::err(std::move(downloaded).error());
  if (*downloaded != package.sha256) {
    co_return base::err(Error(Error::Kind::UpdateFailed, "AppImage hash mismatch. Expected: " +
                                                             package.sha256 + ", Actual: " + *downloaded));
  }
  {
    auto sent = tx.send(UpdateStatus{UpdateStatus::Kind::Message, 0, "Unpacking update..."});
    (void)co_await std::move(sent);
  }
  if (!refusal) {
    if (auto kept = detail::take_over_mode(fd.get(), installed_st); !kept)
      co_return base::err(std::move(kept).error());
  }
  fd.reset();

  {
    auto sent = tx.send(UpdateStatus{UpdateStatus::Kind::Message, 0, "Installing update..."});
    (void)co_await std::move(sent);
  }
  if (!refusal) {
    if (auto swapped = detail::swap_into_place(dir.get(), fresh_name, installed.filename().native())) {
      discard.keep = true;
    } else if (!interactive) {
      co_return base::err(std::move(swapped).error());
    } else {
      refusal = std::move(swapped).error();
    }
  }
  if (refusal) {
    BASE_ERROR(TARGET, "failed to swap app bundle, trying to elevate permissions",
               base::log::dbg("err", *refusal));
    auto raising = swap_with_raised_rights(options.elevate_program, package.sha256, fresh, installed);
    if (auto swapped = co_await std::move(raising); !swapped) co_return base::err(std::move(swapped).error());
    // The swap command copied the download into place. The process ends on the exit status,
    // without running destructors, so it goes now.
    ::unlink(fresh.c_str());
    private_folder.remove();
  }
  BASE_DEBUG(TARGET, "swapped app bundle");

  {
    auto sent = tx.send(UpdateStatus{UpdateStatus::Kind::Message, 0, "Relaunching..."});
    (void)co_await std::move(sent);
  }
  BASE_DEBUG(TARGET, "restarting app");
  if (auto started = hand_off(installed, relaunch_dashboard); !started)
    co_return base::err(std::move(started).error());
  {
    auto sent = tx.send(UpdateStatus{UpdateStatus::Kind::Exit, 0, {}});
    (void)co_await std::move(sent);
  }
  // The receiver shows each status before it takes the next and ends the process on the exit
  // status; ending here first would cut off what it has not shown yet.
  const base::Duration grace = options.receiver_grace;
  co_await base::blocking([sender, grace] {
    const auto until = std::chrono::steady_clock::now() + grace.to_chrono();
    while (!sender->is_drained() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  options.exit_process(0);
  co_return VoidResult();
}

}  // namespace

namespace detail {

bool download_allowed(const base::Url& url) {
  const std::string scheme = url.scheme();
  if (scheme == "https") return url.has_host();
  if (scheme != "http") return false;
  // The host as the address spells it: the parsed host reads "127.0.0.1.example" as 127.0.0.1.
  std::string_view rest = url.text();
  rest.remove_prefix(std::min(rest.size(), rest.find("//") + 2));
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string host;
  if (rest.starts_with('[')) {
    host = std::string(rest.substr(0, rest.find(']') + 1));
  } else {
    host = base::ascii::lowercase(rest.substr(0, rest.find(':')));
  }
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string downloading_text(uint64_t received, uint64_t declared) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Downloading (%.2f/%.2f MB)", static_cast<float>(received) / 1'000'000.0f,
                static_cast<float>(declared) / 1'000'000.0f);
  return buf;
}

}  // namespace detail

PlatformUpdate appimage_update(AppImageUpdate options) {
  if (!options.exit_process) {
    options.exit_process = [](int status) {
      // The new version is running; nothing of this process may outlive the hand-off.
      base::log::flush();
      std::fflush(nullptr);
      std::_Exit(status);
    };
  }
  return [options](UpdatePackage package, base::mpsc::Sender<UpdateStatus> tx, bool interactive,
                   bool relaunch_dashboard) -> base::Task<VoidResult> {
    return run_update(options, std::move(package), std::move(tx), interactive, relaunch_dashboard);
  };
}

namespace detail {

std::optional<std::filesystem::path> running_appimage() {
  const auto named = yeb_os_shim::env::Env::real().get_os("APPIMAGE");
  struct stat st {};
  if (named && named->starts_with('/') && ::stat(named->c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return std::filesystem::path(*named);
  return std::nullopt;
}

void remove_update_leftovers(const std::filesystem::path& appimage) { remove_leftovers(appimage); }

}  // namespace detail

PlatformUpdate default_platform_update() {
  // Only an AppImage can be swapped in place; other installations have no in-place update.
  const auto running = detail::running_appimage();
  if (!running) return {};
  AppImageUpdate options;
  options.appimage = *running;
  if (auto program = yeb_settings::settings::get_string_opt(ELEVATE_PROGRAM_SETTING);
      program && !program->empty())
    options.elevate_program = *program;
  return appimage_update(std::move(options));
}

}  // namespace yeb_install
