#pragma once
// The registry of terminal-shim sessions on the remote socket, and the requests the application
// sends them. Every registry operation takes the one lock for a single short step; closures run
// under it and must neither block nor wait.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/broadcast.h"
#include "base/async/mpsc.h"
#include "base/async/oneshot.h"
#include "base/debug.h"
#include "base/result.h"
#include "base/secret.h"
#include "base/time.h"
#include "yeb_proto/messages.h"

namespace yeb_remote_ipc::yebterm {

// A random version-4 UUID naming one remote-socket connection; written lower-case and hyphenated.
class SessionId {
 public:
  SessionId() = default;
  explicit SessionId(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}
  static SessionId new_v4();
  static std::optional<SessionId> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  std::string to_string() const;
  void debug_fmt(base::Formatter& f) const { f.write(to_string()); }
  void display_fmt(base::Formatter& f) const { f.write(to_string()); }
  friend bool operator==(const SessionId&, const SessionId&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

struct SessionIdHash {
  std::size_t operator()(const SessionId& id) const;
};

struct EditBuffer {
  std::string text;
  std::int64_t cursor = 0;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("EditBuffer").field("text", text).field("cursor", cursor).finish();
  }
};

enum class InterceptMode { Locked = 0, Unlocked = 1 };
std::string_view intercept_mode_name(InterceptMode m);

// A moment with the UTC offset it was taken in.
struct DateTime {
  std::chrono::system_clock::time_point utc;
  std::int32_t offset_secs = 0;
  // Local time, or UTC when the local offset cannot be determined.
  static DateTime now_local();
  // RFC 3339 with the offset, e.g. "2026-01-02T03:04:05.123456789+01:00".
  std::string to_rfc3339() const;
};

struct SessionMetrics {
  DateTime start_time;
  DateTime end_time;
  std::int64_t num_insertions = 0;
  std::int64_t num_popups = 0;
  static SessionMetrics starting_at(DateTime t) { return {t, t, 0, 0}; }
};

using Clientbound = remote::Clientbound;
using Hostbound = remote::Hostbound;
// A shim's answer to a request: its Hostbound response, whose `response` oneof holds the value.
using ResponseValue = Hostbound::Response;
using OutgoingSender = base::mpsc::UnboundedSender<Clientbound>;
using StopSender = base::broadcast::Sender<std::monostate>;

// One request for one session.
struct YebtermCommand {
  struct SetIntercepts {
    bool intercept_bound_keystrokes = false;
    bool intercept_global_keystrokes = false;
    std::vector<::yebterm::Action> actions;
    bool override_actions = false;
  };
  struct SetVisible {
    bool visible = false;
  };
  struct InsertText {
    std::optional<std::string> insertion;
    std::optional<std::uint64_t> deletion;
    std::optional<std::int64_t> offset;
    std::optional<bool> immediate;
    std::optional<std::string> insertion_buffer;
    std::optional<bool> insert_during_command;
  };
  struct SetBuffer {
    std::string text;
    std::optional<std::uint64_t> cursor_position;
  };
  struct RunProcess {
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<std::string> working_directory;
    std::vector<::yeb_common::EnvironmentVariable> env;
    std::optional<base::Duration> timeout;
    base::oneshot::Sender<ResponseValue> response;
  };
  using Variant = std::variant<SetIntercepts, SetVisible, InsertText, SetBuffer, RunProcess>;
  Variant v;

  // A RunProcess command with a new one-shot channel, and the channel's receiving end.
  static std::pair<YebtermCommand, base::oneshot::Receiver<ResponseValue>> run_process(
      std::string executable, std::vector<std::string> arguments,
      std::optional<std::string> working_directory, std::vector<::yeb_common::EnvironmentVariable> env,
      std::optional<base::Duration> timeout);

  // The request this command becomes on the wire (without a nonce).
  Clientbound::Request to_request() const;
};

using CommandSender = base::mpsc::UnboundedSender<YebtermCommand>;

class YebtermSession {
 public:
  YebtermSession(SessionId id, base::SecretString secret, CommandSender command_sender, OutgoingSender writer,
                 StopSender stop_sender);

  SessionId id;
  base::SecretString secret;
  std::optional<::yeb_common::ShellContext> context;
  std::optional<SessionMetrics> current_session_metrics;
  InterceptMode intercept = InterceptMode::Unlocked;
  InterceptMode intercept_global = InterceptMode::Unlocked;
  EditBuffer edit_buffer;
  std::optional<::local::TerminalCursorCoordinates> terminal_cursor_coordinates;
  CommandSender command_sender;
  // The shim's answer for each nonce goes through its sender.
  std::unordered_map<std::uint64_t, base::oneshot::Sender<ResponseValue>> pending_responses;
  std::shared_ptr<std::atomic<std::uint64_t>> nonce_counter;
  StopSender stop_sender;
  std::optional<OutgoingSender> writer;

  // What an edit-buffer hook changes; returns the finished metrics when a new stretch begins.
  std::optional<SessionMetrics> apply_edit_buffer(const ::local::EditBufferHook& hook, DateTime now);
  // What a pre-exec or post-exec hook changes.
  void apply_context(const ::yeb_common::ShellContext* context);
  struct PromptChange {
    bool cwd_changed = false;
    std::optional<std::string> new_cwd;
  };
  // What a prompt hook changes: whether the working directory moved (only when both contexts exist).
  PromptChange apply_prompt(const ::yeb_common::ShellContext* context);
  // Adds to a metric counter by name ("num_insertions", "num_popups"); nothing without metrics.
  base::Result<void, std::string> aggregate_metric(std::string_view field,
                                                   std::optional<std::int64_t> amount);
  // An insert-text request reached the shim's queue.
  void record_insertion(DateTime now);
};

class YebtermState {
  template <class F>
  using Out = std::invoke_result_t<F, YebtermSession&>;
  template <class F>
  using WithResult = std::conditional_t<std::is_void_v<Out<F>>, bool, std::optional<Out<F>>>;

 public:
  // Holds the lock while the most recent session is read; release it at once.
  class Guard {
   public:
    YebtermSession& operator*() const { return *session_; }
    YebtermSession* operator->() const { return session_; }

   private:
    friend class YebtermState;
    Guard(std::unique_lock<std::mutex> lock, YebtermSession* s) : lock_(std::move(lock)), session_(s) {}
    std::unique_lock<std::mutex> lock_;
    YebtermSession* session_;
  };

  // Stores the session as the most recent one; one already stored under its id is dropped.
  void insert(YebtermSession session);
  std::optional<YebtermSession> remove_id(const SessionId& id);
  std::optional<Guard> most_recent();

  // Runs `f` on the session under the lock: its result, or nothing (false for void closures) when
  // the session does not exist.
  template <class F>
  WithResult<F> with(const SessionId& id, F&& f) {
    std::lock_guard lk(mu_);
    return run_on(find(id), std::forward<F>(f));
  }
  // As `with`, and the session becomes the most recent one.
  template <class F>
  WithResult<F> with_update(const SessionId& id, F&& f) {
    std::lock_guard lk(mu_);
    YebtermSession* s = find(id);
    if (s) most_recent_ = id;
    return run_on(s, std::forward<F>(f));
  }
  template <class F>
  WithResult<F> with_most_recent(F&& f) {
    std::lock_guard lk(mu_);
    return run_on(most_recent_ ? find(*most_recent_) : nullptr, std::forward<F>(f));
  }
  template <class F>
  WithResult<F> with_maybe_id(const std::optional<SessionId>& id, F&& f) {
    return id ? with(*id, std::forward<F>(f)) : with_most_recent(std::forward<F>(f));
  }
  // Runs `f` on every session, under the lock.
  template <class F>
  void for_each(F&& f) {
    std::lock_guard lk(mu_);
    for (auto& [id, s] : sessions_) f(s);
  }

  std::size_t len() const;
  std::optional<SessionId> most_recent_id() const;

  // {"linked_sessions": {...}, "most_recent": id or null}; secrets are written redacted.
  nlohmann::ordered_json to_json() const;

 private:
  YebtermSession* find(const SessionId& id);
  template <class F>
  static WithResult<F> run_on(YebtermSession* s, F&& f) {
    if constexpr (std::is_void_v<Out<F>>) {
      if (!s) return false;
      f(*s);
      return true;
    } else {
      if (!s) return std::nullopt;
      return std::optional<Out<F>>(f(*s));
    }
  }

  mutable std::mutex mu_;
  std::unordered_map<SessionId, YebtermSession, SessionIdHash> sessions_;
  std::optional<SessionId> most_recent_;
};

}  // namespace yeb_remote_ipc::yebterm
