#pragma once
// The user's sign-in road with the real application binary: a sandbox with a test CA, the scripted
// fake services over HTTPS, a private session bus with an unlocked desktop keyring, the
// accessibility switch on and a tray host that reads the menu-bar icon's menu; the binary started
// signed out under the display, its dashboard page sending the requests a test hands it.
//
// The dashboard page runs in its "drive" mode: each request is left in ~/drive/<n>.req (base64)
// and the page's reply read back from ~/drive/<n>.reply. The popup page writes whether its window
// is enabled to ~/enabled-report.txt. Several starts of the binary share one road (its keyring,
// state database and fakes), one at a time.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/tray_host.h"
#include "yeb_proto/messages.h"

namespace tls::test {
class Pki;
}

namespace signin_road {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

using torvo_test_harness::TrayHost;

// Runs the default main context until `done` holds or `limit` passes, so bus replies and calls
// reach this process while a test waits.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

class Road {
 public:
  Road();
  ~Road();
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  // Why the road cannot run on this machine (no display, a missing program); empty when it can.
  static std::string missing();

  // The sandbox, the CA, the fakes (with `fake_args` added to their command line), the bus with
  // its keyring and the tray host; false with the reason in `why`.
  [[nodiscard]] bool open(std::string* why, const std::vector<std::string>& fake_args = {});

  torvo_test_harness::Sandbox& sandbox() { return sandbox_; }
  // The fakes' origin ("https://localhost:PORT") and the CA that signed their certificate.
  std::string fake_origin() const;
  std::filesystem::path ca_pem() const;
  // Every request the fakes received so far, one JSON object each.
  std::vector<nlohmann::json> recorded() const;

  // Makes the fake browser the desktop's handler of web links: it follows the authorisation
  // address on the fakes' origin and every redirect, as a browser does.
  void use_fake_browser();

  // Starts the binary (one instance at a time) and waits until its dashboard page drives.
  [[nodiscard]] bool start_app(std::string* why);
  // Stops it; how it ended.
  torvo_test_harness::ExitStatus stop_app();
  torvo_test_harness::Child* app() { return app_.get(); }

  // Sends `request` from the dashboard page; its reply, or none at the limit.
  std::optional<::yeb::ServerOriginatedMessage> send(const ::yeb::ClientOriginatedMessage& request,
                                                     std::chrono::seconds limit = 120s);

  // The page's view of the signed-in test: the auth status request's answer, or none when the
  // page gave no such answer.
  std::optional<bool> authed();

  // The item under `key` in the desktop keyring, as another program reads it; none when missing.
  std::optional<std::string> secret(const std::string& key);

  TrayHost& tray() { return *tray_; }
  // Waits until the tray menu's rows satisfy `done`; the last rows read.
  std::vector<std::string> wait_for_menu(const std::function<bool(const std::vector<std::string>&)>& done,
                                         std::chrono::seconds limit = 60s);

  // "enabled true" or "enabled false" as the popup page of the current start reported it.
  std::optional<std::string> popup_report(std::chrono::seconds limit = 120s);

  // The application's output and logs, for a failure's message.
  std::string diagnostics() const;

 private:
  bool start_bus(std::string* why);

  torvo_test_harness::Sandbox sandbox_;
  std::unique_ptr<tls::test::Pki> pki_;
  std::unique_ptr<torvo_test_harness::Child> fakes_;
  std::unique_ptr<torvo_test_harness::Child> bus_daemon_;
  std::unique_ptr<torvo_test_harness::Child> keyring_;
  std::unique_ptr<torvo_test_harness::Child> app_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<TrayHost> tray_;
  std::string bus_address_;
  int port_ = 0;
  int next_request_ = 1;
  // Ids of the road's own requests: above the tests', below the page driver's (from 1000000).
  int64_t next_status_id_ = 500'000;
};

}  // namespace signin_road
