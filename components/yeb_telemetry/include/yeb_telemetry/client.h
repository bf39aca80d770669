#pragma once
// The one telemetry client of the process, the routes that send through it, and the pending
// background sends.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/async/runtime.h"
#include "base/time.h"
#include "base/uuid.h"
#include "klt_tamber_async/once_cell.h"
#include "yeb_telemetry/event.h"
#include "yeb_telemetry/senders.h"

namespace yeb_telemetry {

// How long the process waits at exit for sends still in flight before it drops them.
inline constexpr base::Duration DRAIN_CAP = base::Duration::from_secs(2);

class Client {
 public:
  // Null when the code-assistant handle could not be built: the four interaction kinds then go
  // to the metrics route only.
  std::shared_ptr<const CodeAssistantSender> code_assistant_client;
  base::UuidBytes client_id{};
  std::shared_ptr<const MetricsSender> metrics_client;
  // The state store's atomic "read the flag, store it OR'd with this, give the old value".
  std::function<base::Result<bool, base::BoxError>(std::string_view key, bool flag)> state_atomic_bool_or;
  // The id earlier versions kept in the settings file.
  std::function<std::optional<base::UuidBytes>()> old_client_id;
  // The opt-out rule, asked at every send.
  std::function<bool()> telemetry_is_disabled;

  // Migrate step, then the code-assistant route for its four kinds, then the metrics route.
  static base::Task<void> send_event(std::shared_ptr<const Client> self, event::AppTelemetryEvent e);
  static base::Task<void> send_migrate(std::shared_ptr<const Client> self);

  base::Task<void> send_telemetry_bramble_metric(event::AppTelemetryEvent e) const;
  blvn_driftquill_client::types::UserContext user_context() const;
  base::Task<void> send_code_assistant(code_assistant::TelemetryEvent e) const;
};

// Builds the client. The application installs one that plugs in the real service clients; until
// then events reach no service.
using ClientFactory = std::function<base::Task<Client>()>;
void set_client_factory(ClientFactory factory);
// The client id, the state store and the opt-out rule of this installation, with no services.
Client local_client();

// A client built once by the first caller; a build that is cancelled leaves the cell empty and
// the next caller builds anew.
class ClientCell {
 public:
  base::Task<std::shared_ptr<const Client>> get(ClientFactory factory);
  bool initialized() const { return cell_.initialized(); }

 private:
  klt_tamber_async::once_cell::OnceCell<std::shared_ptr<const Client>> cell_;
};

// The process's client, built with the installed factory on first use.
base::Task<std::shared_ptr<const Client>> client();

// The stored sign-in changed: the region decision is made again before the next event.
void invalidate_telemetry_cache();
// Waits for the background sends started so far, at most `cap`; what is still pending then is
// dropped and logged, so quitting never hangs on a slow service.
base::Task<void> finish_telemetry(base::Duration cap = DRAIN_CAP);
// Sends started and not yet reaped.
size_t pending_sends();
// How many sends the exit drain dropped at its cap. Their requests are still open, so the process
// ends without waiting for them.
size_t dropped_at_exit();

namespace detail {
void spawn_send(base::Task<void> send);
}

}  // namespace yeb_telemetry
