/*
 * Keeps the registry of live terminal sessions and the state each one gathers, and turns commands
 * for a session into wire requests. A command is built with its arguments, travels through the
 * session's command channel and becomes a protobuf request in to_request. Hook data flows the
 * other way, into the session's edit buffer, shell context and metrics. The registry guards its
 * map and its most recent id with one mutex, while the session methods lock nothing, so a
 * registered session must be changed under the registry's lock.
 */
#include "yeb_remote_ipc/yebterm.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "base/overload.h"
#include "base/rand.h"
#include "base/secret.h"
#include "base/time.h"
#include "base/uuid.h"

namespace yeb_remote_ipc::yebterm {
namespace {

// The flag decides, not the value: a protobuf getter returns a default for an unset field, so
// without it a missing pid would read as 0 instead of null.
template <class T>
nlohmann::ordered_json opt(bool has, const T& v) {
  return has ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

// Unset fields stay in the output as null, so the set of keys is the same for every context. With
// no environment variables the list is an empty array, not null.
nlohmann::ordered_json context_json(const ::yeb_common::ShellContext& c) {
  nlohmann::ordered_json env = nlohmann::ordered_json::array();
  for (const auto& e : c.environment_variables()) {
    // A variable without a value is still listed, for example as key "A" with value null.
    env.push_back({{"key", e.key()}, {"value", opt(e.has_value(), e.value())}});
  }
  nlohmann::ordered_json j;
  j["pid"] = opt(c.has_pid(), c.pid());
  j["ttys"] = opt(c.has_ttys(), c.ttys());
  j["process_name"] = opt(c.has_process_name(), c.process_name());
  j["current_working_directory"] = opt(c.has_current_working_directory(), c.current_working_directory());
  j["session_id"] = opt(c.has_session_id(), c.session_id());
  j["terminal"] = opt(c.has_terminal(), c.terminal());
  j["hostname"] = opt(c.has_hostname(), c.hostname());
  j["shell_path"] = opt(c.has_shell_path(), c.shell_path());
  j["wsl_distro"] = opt(c.has_wsl_distro(), c.wsl_distro());
  j["environment_variables"] = std::move(env);
  j["yterm_version"] = opt(c.has_yterm_version(), c.yterm_version());
  j["preexec"] = opt(c.has_preexec(), c.preexec());
  j["osc_lock"] = opt(c.has_osc_lock(), c.osc_lock());
  j["alias"] = opt(c.has_alias(), c.alias());
  return j;
}

}  // namespace

SessionId SessionId::new_v4() { return SessionId(base::rand::uuid_v4()); }

std::optional<SessionId> SessionId::parse(std::string_view text) {
  auto bytes = base::parse_uuid(text);
  if (!bytes) return std::nullopt;
  return SessionId(*bytes);
}

std::string SessionId::to_string() const { return base::uuid_to_string(bytes_); }

// Folds the bytes in one at a time, xor then multiply, with unsigned wraparound. Equal ids give
// equal hashes; where size_t is 32 bits, the cast keeps the low half.
std::size_t SessionIdHash::operator()(const SessionId& id) const {
  std::uint64_t h = 1469598103934665603ull;
  for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
  return static_cast<std::size_t>(h);
}

std::string_view intercept_mode_name(InterceptMode m) {
  return m == InterceptMode::Locked ? "Locked" : "Unlocked";
}

DateTime DateTime::now_local() {
  DateTime d;
  d.utc = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(d.utc);
  std::tm tm{};
  // The offset only affects how the time is written, since utc already fixes the instant; one hour
  // east of UTC gives 3600. If the conversion fails, the offset keeps its default.
  if (::localtime_r(&t, &tm) != nullptr) d.offset_secs = static_cast<std::int32_t>(tm.tm_gmtoff);
  return d;
}

std::string DateTime::to_rfc3339() const {
  return base::format_rfc3339(base::SystemTime::from_chrono(utc), 9, offset_secs);
}

// Splits a one-shot channel: the sender rides inside the command and the receiver goes back to the
// caller, who waits on it for the process result.
std::pair<YebtermCommand, base::oneshot::Receiver<ResponseValue>> YebtermCommand::run_process(
    std::string executable, std::vector<std::string> arguments, std::optional<std::string> working_directory,
    std::vector<::yeb_common::EnvironmentVariable> env, std::optional<base::Duration> timeout) {
  auto [tx, rx] = base::oneshot::channel<ResponseValue>();
  YebtermCommand c{RunProcess{std::move(executable), std::move(arguments), std::move(working_directory),
                              std::move(env), timeout, std::move(tx)}};
  return {std::move(c), std::move(rx)};
}

// Copies from the command and leaves it whole, because handle_commands still moves the response
// sender out of it afterwards. No nonce is set here; handle_commands adds it once the pending
// entry exists.
Clientbound::Request YebtermCommand::to_request() const {
  Clientbound::Request r;
  std::visit(base::Overload{
                 [&](const SetIntercepts& c) {
                   auto* s = r.mutable_intercept()->mutable_set_yebjs_intercepts();
                   s->set_intercept_bound_keystrokes(c.intercept_bound_keystrokes);
                   s->set_intercept_global_keystrokes(c.intercept_global_keystrokes);
                   for (const auto& a : c.actions) *s->add_actions() = a;
                   s->set_override_actions(c.override_actions);
                 },
                 [&](const SetVisible& c) {
                   r.mutable_intercept()->mutable_set_yebjs_visible()->set_visible(c.visible);
                 },
                 [&](const InsertText& c) {
                   // Selecting the field comes first, so even a command with no options set counts
                   // as an insert_text request. Options the caller left out stay unset.
                   auto* s = r.mutable_insert_text();
                   if (c.insertion) s->set_insertion(*c.insertion);
                   if (c.deletion) s->set_deletion(*c.deletion);
                   if (c.offset) s->set_offset(*c.offset);
                   if (c.immediate) s->set_immediate(*c.immediate);
                   if (c.insertion_buffer) s->set_insertion_buffer(*c.insertion_buffer);
                   if (c.insert_during_command) s->set_insert_during_command(*c.insert_during_command);
                 },
                 [&](const SetBuffer& c) {
                   auto* s = r.mutable_set_buffer();
                   s->set_text(c.text);
                   if (c.cursor_position) s->set_cursor_position(*c.cursor_position);
                 },
                 [&](const RunProcess& c) {
                   auto* s = r.mutable_run_process();
                   s->set_executable(c.executable);
                   for (const auto& a : c.arguments) s->add_arguments(a);
                   if (c.working_directory) s->set_working_directory(*c.working_directory);
                   for (const auto& e : c.env) *s->add_env() = e;
                   if (c.timeout) {
                     // Whole seconds and the remainder go separately: 1.5 s is sent as secs 1 and
                     // nanos 500000000.
                     s->mutable_timeout()->set_secs(c.timeout->as_secs());
                     s->mutable_timeout()->set_nanos(c.timeout->subsec_nanos());
                   }
                 },
             },
             v);
  return r;
}

// The counter sits behind a pointer because an atomic cannot be moved, and sessions are moved in
// and out of the registry. The first nonce handed out is 0.
YebtermSession::YebtermSession(SessionId id_, base::SecretString secret_, CommandSender command_sender_,
                               OutgoingSender writer_, StopSender stop_sender_)
    : id(id_),
      secret(std::move(secret_)),
      command_sender(std::move(command_sender_)),
      nonce_counter(std::make_shared<std::atomic<std::uint64_t>>(0)),
      stop_sender(std::move(stop_sender_)),
      writer(std::move(writer_)) {}

// Replaces the buffer state and extends the current metrics, or returns them as finished after a
// long enough pause. Without current metrics nothing is started here.
std::optional<SessionMetrics> YebtermSession::apply_edit_buffer(const ::local::EditBufferHook& hook,
                                                                DateTime now) {
  edit_buffer.text = hook.text();
  edit_buffer.cursor = hook.cursor();
  if (hook.has_terminal_cursor_coordinates()) {
    terminal_cursor_coordinates = hook.terminal_cursor_coordinates();
  } else {
    // Clears the old position so it is not paired with the new text.
    terminal_cursor_coordinates.reset();
  }
  apply_context(hook.has_context() ? &hook.context() : nullptr);
  if (!current_session_metrics) return std::nullopt;
  auto& m = *current_session_metrics;
  // A pause of exactly 5 seconds still extends the run; 6 seconds ends it. The copy is taken
  // before m, a reference, is overwritten, and it keeps the last activity as its end time, not
  // now.
  if (now.utc > m.end_time.utc + std::chrono::seconds(5)) {
    auto finished = m;
    m = SessionMetrics::starting_at(now);
    return finished;
  }
  m.end_time = now;
  return std::nullopt;
}

void YebtermSession::apply_context(const ::yeb_common::ShellContext* c) {
  if (c) {
    context = *c;
  } else {
    context.reset();
  }
}

// Compares the directories before apply_context overwrites the old one. With no earlier or no new
// context, no change is reported. Going from "/a" to a context without a directory counts as a
// change with an empty new_cwd.
YebtermSession::PromptChange YebtermSession::apply_prompt(const ::yeb_common::ShellContext* c) {
  PromptChange change;
  if (context && c) {
    auto cwd = [](const ::yeb_common::ShellContext& x) {
      return x.has_current_working_directory() ? std::optional<std::string>(x.current_working_directory())
                                               : std::nullopt;
    };
    change.cwd_changed = cwd(*context) != cwd(*c);
    change.new_cwd = cwd(*c);
  }
  apply_context(c);
  return change;
}

// A missing amount counts as 1, and negative amounts subtract. With no current metrics the call
// succeeds before the field name is checked, so even an unknown name passes.
base::Result<void, std::string> YebtermSession::aggregate_metric(std::string_view field,
                                                                 std::optional<std::int64_t> amount) {
  if (!current_session_metrics) return {};
  const std::int64_t n = amount.value_or(1);
  // The page's amount is any 64-bit number: a sum past either end stays at that end.
  auto add = [n](std::int64_t& total) {
    // The builtin stores the wrapped sum when it reports overflow, so the limit must replace it. A
    // sum can only overflow in the direction of n, so its sign picks the end: the maximum plus 5
    // stays the maximum.
    if (__builtin_add_overflow(total, n, &total))
      total = n > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  };
  if (field == "num_insertions") {
    add(current_session_metrics->num_insertions);
  } else if (field == "num_popups") {
    add(current_session_metrics->num_popups);
  } else {
    return base::err("Unknown field: " + std::string(field));
  }
  return {};
}

// Moving the end time makes the insertion count as activity, which delays the cut in
// apply_edit_buffer. aggregate_metric leaves that time alone.
void YebtermSession::record_insertion(DateTime now) {
  if (!current_session_metrics) return;
  current_session_metrics->num_insertions += 1;
  current_session_metrics->end_time = now;
}

void YebtermState::insert(YebtermSession session) {
  std::optional<YebtermSession> replaced;  // dropped after the lock is released
  {
    std::lock_guard lk(mu_);
    // Copied first, because the session is moved into the map below.
    const SessionId id = session.id;
    most_recent_ = id;
    auto it = sessions_.find(id);
    if (it != sessions_.end()) {
      replaced.emplace(std::move(it->second));
      // The old entry has to go, since emplace would keep it and drop the new session.
      sessions_.erase(it);
    }
    sessions_.emplace(id, std::move(session));
  }
}

// Moves the session out so that the caller destroys it after the lock is released. Removing the
// most recent session does not promote an older one: after inserting A then B, removing B leaves
// none. An unknown id gives nullopt.
std::optional<YebtermSession> YebtermState::remove_id(const SessionId& id) {
  std::lock_guard lk(mu_);
  if (most_recent_ == id) most_recent_.reset();
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  std::optional<YebtermSession> out(std::move(it->second));
  sessions_.erase(it);
  return out;
}

// The guard takes over the lock along with the pointer, so the session cannot be removed while the
// guard lives. Other threads block in the registry's methods until then, so hold it briefly.
std::optional<YebtermState::Guard> YebtermState::most_recent() {
  std::unique_lock lk(mu_);
  if (!most_recent_) return std::nullopt;
  YebtermSession* s = find(*most_recent_);
  if (!s) return std::nullopt;
  return Guard(std::move(lk), s);
}

std::size_t YebtermState::len() const {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

// Only the id is returned, so its session may already be gone when the caller looks it up.
std::optional<SessionId> YebtermState::most_recent_id() const {
  std::lock_guard lk(mu_);
  return most_recent_;
}

// Takes no lock: the caller must hold mu_, and for as long as it uses the pointer.
YebtermSession* YebtermState::find(const SessionId& id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

// One lock covers the whole walk, so the sessions and the most recent id belong to the same
// moment.
nlohmann::ordered_json YebtermState::to_json() const {
  std::lock_guard lk(mu_);
  nlohmann::ordered_json linked = nlohmann::ordered_json::object();
  for (const auto& [id, s] : sessions_) {
    nlohmann::ordered_json j;
    j["id"] = id.to_string();
    // The key is kept for readers of the output, but the real secret must not leave the session
    // through it.
    j["secret"] = std::string(base::REDACTED);
    j["context"] = s.context ? context_json(*s.context) : nlohmann::ordered_json(nullptr);
    if (s.current_session_metrics) {
      const auto& m = *s.current_session_metrics;
      j["current_session_metrics"] = {{"start_time", m.start_time.to_rfc3339()},
                                      {"end_time", m.end_time.to_rfc3339()},
                                      {"num_insertions", m.num_insertions},
                                      {"num_popups", m.num_popups}};
    } else {
      j["current_session_metrics"] = nullptr;
    }
    j["intercept"] = std::string(intercept_mode_name(s.intercept));
    j["intercept_global"] = std::string(intercept_mode_name(s.intercept_global));
    linked[id.to_string()] = std::move(j);
  }
  nlohmann::ordered_json out;
  out["linked_sessions"] = std::move(linked);
  out["most_recent"] =
      most_recent_ ? nlohmann::ordered_json(most_recent_->to_string()) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace yeb_remote_ipc::yebterm
