#include "klt_config/credential_process.h"

// g++ 12 misreads moves of the token stream's optional results as reads of uninitialised storage.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/ascii.h"
#include "base/async/oneshot.h"
#include "base/child_process.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/utf8.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/date_time/format.h"

extern char** environ;

namespace klt_config::credential_process {

namespace asio = boost::asio;
using json_credentials::InvalidJsonCredentials;
using klt_credential_types::provider::credentials::CredentialsResult;
using klt_credential_types::provider::error::CredentialsError;

namespace {

constexpr std::string_view TARGET = "klt_config::credential_process";

std::string os_error_text(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

struct Captured {
  std::string bytes;
  bool overflow = false;
};

// Reads to the end, keeping at most `cap` bytes: the rest is drained so the child never blocks on
// a full pipe.
base::Task<Captured> drain(int fd, size_t cap) {
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor sd(ex, fd);
  Captured c;
  std::array<char, 16384> buf;
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await sd.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    size_t room = cap - std::min(cap, c.bytes.size());
    c.bytes.append(buf.data(), std::min(n, room));
    if (n > room) c.overflow = true;
    if (ec) break;
  }
  co_return c;
}

base::Task<void> drain_into(int fd, size_t cap, base::oneshot::Sender<Captured> tx) {
  auto c = co_await drain(fd, cap);
  (void)tx.send(std::move(c));
}

// The child's process group, ended when the caller gives up on it. The group stays ours until the
// child is reaped, so the kill is done only before that, under the same lock.
class ChildGroup {
 public:
  explicit ChildGroup(pid_t pid) : pid_(pid) {}
  void kill_unless_reaped() {
    std::lock_guard lk(mu_);
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }
  void mark_reaped() {
    std::lock_guard lk(mu_);
    reaped_ = true;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  std::mutex mu_;
  bool reaped_ = false;
};

// Ends the child when the waiting call is abandoned (a deadline, a cancelled request) rather than
// leaving a helper that never exits running for the life of the application.
struct EndChildUnlessSettled {
  std::shared_ptr<ChildGroup> group;
  bool settled = false;
  ~EndChildUnlessSettled() {
    if (!settled) group->kill_unless_reaped();
  }
};

base::Task<void> reap(std::shared_ptr<ChildGroup> group,
                      base::oneshot::Sender<base::Result<int, std::string>> tx) {
  auto wait = base::blocking([g = group.get()] {
    // Waits for the end without reaping, so a kill can never reach a reused process group.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(g->pid()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    g->mark_reaped();
    return base::wait_for_child(g->pid());
  });
  auto st = co_await std::move(wait);
  if (st) {
    (void)tx.send(*st);
  } else {
    (void)tx.send(base::err(st.error().display()));
  }
}

struct ChildOutcome {
  int status = 0;
  Captured out;
  Captured err;
};

// Runs detached from the caller: when a caller gives up, its child is ended, then still read to
// its end and reaped.
base::Task<void> supervise(std::shared_ptr<ChildGroup> group, int out_fd, int err_fd,
                           base::oneshot::Sender<base::Result<ChildOutcome, std::string>> tx) {
  auto ex = co_await asio::this_coro::executor;
  auto [wtx, wrx] = base::oneshot::channel<base::Result<int, std::string>>();
  base::spawn(ex, reap(std::move(group), std::move(wtx)));
  auto [etx, erx] = base::oneshot::channel<Captured>();
  base::spawn(ex, drain_into(err_fd, MAX_STDERR_BYTES, std::move(etx)));
  ChildOutcome o;
  o.out = co_await drain(out_fd, MAX_STDOUT_BYTES);
  auto err = co_await erx.recv();
  if (err) o.err = std::move(*err);
  auto status = co_await wrx.recv();
  if (!status) {
    (void)tx.send(base::err(std::string("the child's wait was lost")));
    co_return;
  }
  if (!*status) {
    (void)tx.send(base::err(std::move(status->error())));
    co_return;
  }
  o.status = **status;
  (void)tx.send(std::move(o));
}

base::Result<pid_t, int> start_child(const std::string& command, int* out_fd, int* err_fd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return base::err(errno);
  if (pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close(out[0]);
    close(out[1]);
    return base::err(e);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  // A group of its own, so that ending it also ends what the shell started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string sh = "sh", dash_c = "-c", cmd = command;
  char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return base::err(rc);
  }
  *out_fd = out[0];
  *err_fd = err[0];
  return pid;
}

CredentialsError fail(std::string text) { return CredentialsError::provider_error(std::move(text)); }

}  // namespace

std::string exit_status_text(int ws) {
  if (WIFEXITED(ws)) return "exit status: " + std::to_string(WEXITSTATUS(ws));
  if (WIFSIGNALED(ws)) {
    int sig = WTERMSIG(ws);
    std::string s = "signal: " + std::to_string(sig);
    if (const char* abbrev = sigabbrev_np(sig)) s += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(ws)) s += " (core dumped)";
    return s;
  }
  return "wait status: " + std::to_string(ws);
}

CredentialProcessProvider CredentialProcessProvider::Builder::build() && {
  if (!command_) base::fatal("command is required");
  return CredentialProcessProvider(sensitive_command::CommandWithSensitiveArgs(*std::move(command_)),
                                   std::move(account_id_));
}

void CredentialProcessProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CredentialProcessProvider")
      .field("command", command_)
      .field("profile_account_id", profile_account_id_)
      .finish();
}

klt_credential_types::provider::future::ProvideCredentials CredentialProcessProvider::provide_credentials()
    const {
  return klt_credential_types::provider::future::ProvideCredentials::pending(
      [this] { return credentials(); });
}

base::Task<CredentialsResult> CredentialProcessProvider::credentials() const {
  BASE_DEBUG(TARGET, "loading credentials from external process", base::log::disp("command", command_));
  int out_fd = -1, err_fd = -1;
  auto pid = start_child(command_.unredacted(), &out_fd, &err_fd);
  if (!pid)
    co_return base::err(
        fail("Error retrieving credentials from external process: " + os_error_text(pid.error())));

  auto group = std::make_shared<ChildGroup>(*pid);
  EndChildUnlessSettled end_on_abandon{group};
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = base::oneshot::channel<base::Result<ChildOutcome, std::string>>();
  base::spawn(ex, supervise(group, out_fd, err_fd, std::move(tx)));
  auto got = co_await rx.recv();
  end_on_abandon.settled = true;
  if (!got)
    co_return base::err(fail("Error retrieving credentials from external process: the child was lost"));
  if (!*got) co_return base::err(fail("Error retrieving credentials from external process: " + got->error()));
  ChildOutcome& o = **got;

  BASE_TRACE(TARGET, "executed command (unredacted)", base::log::dbg("command", command_),
             base::log::disp("status", exit_status_text(o.status)));
  if (o.status != 0) {
    std::string err_text;
    if (base::utf8::is_valid(o.err.bytes)) {
      err_text = base::utf8::clip_for_log(std::move(o.err.bytes), STDERR_BYTES_IN_ERROR);
    } else if (o.err.overflow && base::utf8::check(o.err.bytes) &&
               !base::utf8::check(o.err.bytes)->error_len) {
      // Cut inside a character at the capture limit: still text.
      err_text = base::utf8::clip_for_log(std::move(o.err.bytes), STDERR_BYTES_IN_ERROR);
    } else {
      err_text = "could not decode stderr as UTF-8";
    }
    co_return base::err(fail("Error retrieving credentials: external process exited with code " +
                             exit_status_text(o.status) + ". Stderr: " + err_text));
  }
  if (o.out.overflow) {
    co_return base::err(fail("Error retrieving credentials from external process: output larger than " +
                             std::to_string(MAX_STDOUT_BYTES) + " bytes"));
  }
  if (auto bad = base::utf8::check(o.out.bytes)) {
    std::string why = bad->error_len
                          ? "invalid utf-8 sequence of " + std::to_string(*bad->error_len) +
                                " bytes from index " + std::to_string(bad->valid_up_to)
                          : "incomplete utf-8 byte sequence from index " + std::to_string(bad->valid_up_to);
    co_return base::err(
        fail("Error retrieving credentials from external process: could not decode output as UTF-8: " + why));
  }
  std::optional<std::string_view> account;
  if (profile_account_id_) account = *profile_account_id_;
  auto c = parse_credential_process_json_credentials(o.out.bytes, account);
  base::secure_wipe(o.out.bytes.data(), o.out.bytes.capacity());
  if (!c) {
    co_return base::err(
        fail("Error retrieving credentials from external process, could not parse response: " +
             c.error().display()));
  }
  c->record_feature(klt_credential_types::credential_feature::KltCredentialFeature::CredentialsProcess);
  co_return std::move(*c);
}

base::Result<base::SystemTime, InvalidJsonCredentials> parse_expiration(std::string_view text) {
  auto dt = klt_tamber_types::date_time::format::rfc3339::parse(text, true);
  if (!dt) return base::err(InvalidJsonCredentials::invalid_field("Expiration", base::BoxError(dt.error())));
  auto st = dt->to_system_time();
  if (!st)
    return base::err(
        InvalidJsonCredentials::other("credential expiration time cannot be represented by a SystemTime"));
  return *st;
}

base::Result<klt_credential_types::Credentials, InvalidJsonCredentials>
parse_credential_process_json_credentials(std::string_view text,
                                          std::optional<std::string_view> profile_account_id) {
  std::optional<int32_t> version;
  std::optional<std::string> access_key_id, secret, token, expiration, account_id;
  if (profile_account_id) account_id = std::string(*profile_account_id);
  const json_credentials::StringSlot slots[] = {{"AccessKeyId", &access_key_id},
                                                {"SecretAccessKey", &secret},
                                                {"SessionToken", &token},
                                                {"Expiration", &expiration},
                                                {"AccountId", &account_id}};
  using json_credentials::Token;
  auto loop = json_credentials::json_parse_loop(
      text, [&](std::string_view key, const Token& value) -> base::Result<void, InvalidJsonCredentials> {
        if (base::ascii::iequals(key, "Version") && value.kind == Token::Kind::ValueNumber) {
          auto v = value.number.to_i32();
          if (!v)
            return base::err(InvalidJsonCredentials::invalid_field("Version", base::BoxError(v.error())));
          version = *v;
          return {};
        }
        return json_credentials::fill_string_slot(slots, key, value);
      });
  base::SecretString secret_box(secret ? std::move(*secret) : std::string());
  base::SecretString token_box(token ? std::move(*token) : std::string());
  if (!loop) return base::err(std::move(loop.error()));
  if (!version) return base::err(InvalidJsonCredentials::missing_field("Version"));
  if (*version != 1) {
    return base::err(InvalidJsonCredentials::invalid_field(
        "version", "unknown version number: " + std::to_string(*version)));
  }
  if (!access_key_id) return base::err(InvalidJsonCredentials::missing_field("AccessKeyId"));
  if (!secret) return base::err(InvalidJsonCredentials::missing_field("SecretAccessKey"));
  std::optional<base::SystemTime> expiry;
  if (expiration) {
    auto e = parse_expiration(*expiration);
    if (!e) return base::err(std::move(e.error()));
    expiry = *e;
  } else {
    BASE_DEBUG(TARGET,
               "no expiration provided for credentials provider credentials. these credentials will never be "
               "refreshed.");
  }
  auto b = klt_credential_types::CredentialsBuilder()
               .access_key_id(*std::move(access_key_id))
               .secret_access_key(secret_box.expose_secret())
               .account_id(std::move(account_id))
               .expiry(expiry)
               .provider_name("CredentialProcess");
  if (token) b.set_session_token(token_box.expose_secret());
  return std::move(b).build();
}

}  // namespace klt_config::credential_process
