/*
 * Builds the clients that trust a combined set of root certificates. The roots come from the
 * built-in PEM text, the system bundle and an optional custom file; they are joined into an
 * in-memory file, opened as a TLS database and handed to a Session together with a cookie jar and
 * a user agent. client() keeps its first result for the life of the process, so set_state_reader
 * and the environment must be in place before the first call to affect it.
 */
#include "yeb_https/shared_client.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/log.h"
#include "base/write_all.h"
#include "session.h"
#include "tls/pem.h"
#include "tls/x509.h"
#include "yeb_os_shim/env.h"
#include "yeb_os_shim/fs.h"
#include "yeb_util/location.h"

namespace yeb_https::shared_client {

namespace detail {
extern const std::string_view BUILTIN_ROOTS_PEM;
}

namespace {

constexpr std::string_view TARGET = "yeb_request::shared_client";

// `mu` guards `reader`, which one thread may replace while another is building a client.
struct StateSlot {
  std::mutex mu;
  StateReader reader;
};
// A local static is built on first use, so the slot is ready even if called while other globals
// are still being initialised.
StateSlot& state_slot() {
  static StateSlot s;
  return s;
}

// Adds a certificate if it parses as one; returns the reason when it does not.
std::optional<std::string> add_certificate(RootStore& store, tls::ByteView der) {
  // The certificate is encoded again from its DER bytes, so the store holds one clean block per
  // certificate without any text that surrounded it in the source. The GIO object serves only to
  // prove that it parses and is dropped at once.
  std::string pem = tls::pem::encode("CERTIFICATE", der);
  GError* err = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &err);
  if (cert == nullptr) {
    std::string reason = err ? err->message : "invalid certificate";
    if (err) g_error_free(err);
    return reason;
  }
  g_object_unref(cert);
  store.certificates_pem.push_back(std::move(pem));
  return std::nullopt;
}

// An entry that does not parse is skipped, and the rest of the bundle still counts.
void add_pem_silently(RootStore& store, std::string_view text) {
  for (const auto& der : tls::pem::decode(text, "CERTIFICATE")) (void)add_certificate(store, der);
}

// The environment comes first, and the state reader is asked only if it has no value.
std::optional<std::string> custom_cert_path() {
  auto env = yeb_os_shim::env::Env::real().get("Y_CUSTOM_CERT");
  if (env) return std::move(*env);
  StateReader reader;
  {
    // The reader is copied under the lock and called after it is released, so a slow reader blocks
    // nobody and one that calls set_state_reader does not deadlock.
    std::lock_guard lock(state_slot().mu);
    reader = state_slot().reader;
  }
  if (!reader) return std::nullopt;
  auto v = reader("Y_CUSTOM_CERT");
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Problems are logged and never returned: a bad custom file costs its own certificates, not the
// client.
void add_custom_file(RootStore& store, const std::string& path) {
  auto log_err = [&](std::string_view message, const std::string& err) {
    BASE_ERROR(TARGET, message, base::log::disp("path", path), base::log::disp("err", err));
  };
  // open() would stop at the NUL and could open a different, shorter path.
  if (path.find('\0') != std::string::npos) {
    log_err("Failed to open cert at", "file name contained an unexpected NUL byte");
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log_err("Failed to open cert at", base::IoError::last_os_error().display());
    return;
  }
  std::string text;
  std::optional<std::string> read_error;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error = base::IoError::last_os_error().display();
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Text read before a read error is still parsed. Malformed sections are logged, while
  // well-formed ones with other labels, such as a private key, are passed over silently.
  for (const auto& s : tls::pem::read(text)) {
    if (s.kind == tls::pem::Section::Kind::Malformed) {
      log_err("Failed to parse cert", s.error);
    } else if (s.label == "CERTIFICATE") {
      if (auto reason = add_certificate(store, s.der)) log_err("Failed to add custom cert", *reason);
    }
  }
  // A file that cannot be read (a folder, for one) ends the reading with one message.
  if (read_error) log_err("Failed to parse cert", *read_error);
}

std::string_view os_word() {
#if defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

std::string_view arch_word() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

}  // namespace yeb_https::shared_client

namespace yeb_https::detail {

// Builds the TLS database from the store. GIO reads anchors from a file, and again at later
// handshakes, so the file is an anonymous memory file that lives as long as the session.
GTlsDatabase* tls_database_from(const shared_client::RootStore& store, int& fd_out, std::string& error) {
  // Close-on-exec keeps the descriptor out of programs started by this process.
  int fd = ::memfd_create("yeb-roots", MFD_CLOEXEC);
  if (fd < 0) {
    error = base::IoError::last_os_error().display();
    return nullptr;
  }
  std::string all;
  for (const auto& pem : store.certificates_pem) all += pem;
  const bool written = base::write_all(fd, all).has_value();
  GError* err = nullptr;
  // Opening this path gives a new file position at the start, so the descriptor's own position,
  // left at the end by the write, does not matter. Descriptor 7 becomes "/proc/self/fd/7".
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  GTlsDatabase* db = written ? g_tls_file_database_new(path.c_str(), &err) : nullptr;
  if (db == nullptr) {
    error = err ? err->message : "could not write the root store";
    if (err) g_error_free(err);
    ::close(fd);
    return nullptr;
  }
  // Set only on success, when the caller becomes responsible for closing it; on failure it has
  // been closed here and `fd_out` is unchanged.
  fd_out = fd;
  return db;
}

}  // namespace yeb_https::detail

namespace yeb_https::shared_client {

void set_state_reader(StateReader reader) {
  std::lock_guard lock(state_slot().mu);
  state_slot().reader = std::move(reader);
}

// Cannot fail: a source that is missing or unreadable adds nothing. Certificates found in more
// than one source are kept more than once.
RootStore create_default_root_cert_store() {
  RootStore store;
  add_pem_silently(store, detail::BUILTIN_ROOTS_PEM);
  if (auto system = yeb_os_shim::fs::Fs::real().read(std::string(tls::x509::SYSTEM_BUNDLE))) {
    add_pem_silently(store, *system);
  }
  if (auto path = custom_cert_path()) add_custom_file(store, *path);
  return store;
}

namespace detail {
// The name is the last path part without its final extension: "/opt/my.tool.exe" gives "my.tool",
// while ".tool" stays whole because its only dot comes first. Without a usable name the fallback
// stays. The system, processor and product version follow, joined by hyphens.
std::string user_agent_for(const std::optional<std::string>& exe_path) {
  std::string name = "unknown-rust-client";
  if (exe_path) {
    std::string_view p = *exe_path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string_view file = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
    if (!file.empty() && file != "." && file != "..") {
      const auto dot = file.rfind('.');
      std::string_view stem = (dot == std::string_view::npos || dot == 0) ? file : file.substr(0, dot);
      if (!yeb_util::check_utf8(stem)) name = std::string(stem);
    }
  }
  return name + "-" + std::string(os_word()) + "-" + std::string(arch_word()) + "-" +
         std::string(PRODUCT_VERSION);
}
}  // namespace detail

const std::string& user_agent() {
  static const std::string ua = [] {
    auto exe = yeb_util::current_exe_origin();
    return detail::user_agent_for(exe ? std::optional<std::string>(exe->native()) : std::nullopt);
  }();
  return ua;
}

// Keeps only visible ASCII, so spaces, line breaks and bytes above 0x7E cannot get into the
// header: "my tool-linux" becomes "mytool-linux".
std::string clean_user_agent(std::string_view ua) {
  std::string out;
  for (char c : ua) {
    if (c >= 0x21 && c <= 0x7E) out += c;
  }
  return out;
}

base::Result<Client, error::Error> build_client(const ClientOptions& options) {
  const RootStore store = create_default_root_cert_store();
  std::string why;
  int anchors_fd = -1;
  GTlsDatabase* db = yeb_https::detail::tls_database_from(store, anchors_fd, why);
  if (db == nullptr) return base::err(error::HttpError(error::HttpError::Kind::Tls, why));
  yeb_https::detail::SessionOptions so;
  so.user_agent = clean_user_agent(user_agent());
  so.tls_database = db;
  so.owned_fd = anchors_fd;
  SoupCookieJar* jar = soup_cookie_jar_new();
  so.cookie_jar = jar;
  // libsoup takes 0 as no time-out at all, so the value is raised to at least one second.
  so.io_timeout_secs = static_cast<unsigned>(std::max<uint64_t>(1, options.io_timeout.as_secs()));
  auto session = std::make_shared<yeb_https::detail::Session>(std::move(so));
  // The session holds its own references by now, so the ones from creation are dropped. The
  // descriptor is different: it now belongs to the session and must not be closed here.
  g_object_unref(jar);
  g_object_unref(db);
  return Client(std::move(session));
}

// Built once, even with several threads calling. A failed build is remembered too, so later calls
// return nullopt without trying again. Each caller gets a copy of the same Client.
std::optional<Client> client() {
  static const std::optional<Client> cell = []() -> std::optional<Client> {
    auto c = build_client(ClientOptions{});
    if (!c) return std::nullopt;
    return std::move(*c);
  }();
  return cell;
}

}  // namespace yeb_https::shared_client
