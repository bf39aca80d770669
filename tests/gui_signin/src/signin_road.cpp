/*
 * Builds a desktop session out of child processes that share one sandbox environment, then talks
 * to the application through files. open must succeed first: it starts the fakes, learns their
 * port, brings up the bus, keyring and tray host, and puts their addresses into the environment
 * that later children receive. start_app then clears what an earlier start left behind and proves
 * with a ping that the page answers. send exchanges numbered files with that page, while
 * spin_until keeps bus traffic moving. The keyring and the fakes outlive a single start, so a
 * sign-in can be carried over to the next one.
 */
#include "signin_road/signin_road.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "tls_testing/pki.h"
#include "torvo_test_harness/app_run.h"
#include "torvo_test_harness/glib_wait.h"

namespace signin_road {

namespace fs = std::filesystem;
using torvo_test_harness::Child;

namespace {

// A file that cannot be opened reads as an empty string, so callers check for existence first
// where the difference matters.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Written beside and renamed into place, so the page never reads half a request.
void write_whole(const fs::path& p, const std::string& text) {
  const fs::path part = p.string() + ".part";
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // rename.
  std::ofstream(part) << text;
  fs::rename(part, p);
}

std::string which(const std::string& program) { return torvo_test_harness::find_program(program); }

}  // namespace

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The null context stands for the default main context, the one the bus connection made in
  // start_bus delivers to.
  return torvo_test_harness::spin_context_until(nullptr, done, limit, std::chrono::milliseconds(20));
}

Road::Road() = default;

// Takes things down in reverse order of dependence: the application uses everything else, the tray
// host was built on bus_, and the connection is closed before its daemon stops. Each step checks
// its pointer because open may have failed halfway.
Road::~Road() {
  if (app_) app_->stop();
  tray_.reset();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (keyring_) keyring_->stop();
  if (bus_daemon_) bus_daemon_->stop();
  if (fakes_) fakes_->stop();
}

std::string Road::missing() {
  if (!std::getenv("DISPLAY")) return "no display";
  for (const char* program : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"}) {
    if (which(program).empty()) return std::string("no ") + program;
  }
  return {};
}

std::string Road::fake_origin() const { return "https://localhost:" + std::to_string(port_); }

// Needs open to have created pki_, which is null until then.
fs::path Road::ca_pem() const { return pki_->pem("ca"); }

// Reads the whole record afresh at each call, so a caller can compare counts before and after an
// action. No file yet means an empty list.
std::vector<nlohmann::json> Road::recorded() const {
  std::ifstream in(sandbox_.root() / "requests.jsonl");
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

bool Road::start_bus(std::string* why) {
  bus_daemon_ =
      Child::start(which("dbus-daemon"), {"--session", "--nofork", "--print-address=1"}, sandbox_.env(), why);
  if (!bus_daemon_) return false;
  // The daemon prints its address on stdout once it listens, so this line is also the sign that it
  // is ready.
  auto address = bus_daemon_->next_line(std::chrono::seconds(20));
  if (!address) {
    *why = "dbus-daemon gave no address: " + bus_daemon_->err();
    return false;
  }
  bus_address_ = *address;
  // Set before the keyring starts, so that it and all later children built from sandbox_.env()
  // join this bus and not the desktop's own.
  sandbox_.set_env("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  // An inherited address would lead accessibility clients past the private bus.
  sandbox_.unset_env("AT_SPI_BUS_ADDRESS");
  GError* err = nullptr;
  // The message bus flag makes GLib register with the daemon, without which calls to named
  // services would not work. Being a connection of its own, not GLib's shared session one, it can
  // be closed in the destructor without ending this process.
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!bus_) {
    *why = std::string("cannot reach the private bus: ") + (err ? err->message : "");
    if (err) g_error_free(err);
    return false;
  }

  // The keyring creates its login keyring with the password it reads, and stays unlocked.
  const fs::path password = sandbox_.root() / "keyring-password";
  std::ofstream(password) << "test-password";
  // The shell receives the password path as $0, so the path needs no quoting inside the script.
  // exec replaces the shell with the daemon, so stopping this child stops the keyring itself.
  keyring_ =
      Child::start("/bin/sh",
                   {"-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets <\"$0\"",
                    password.string()},
                   sandbox_.env(), why);
  if (!keyring_) return false;
  auto has_owner = [&](const char* name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    // A failed or timed-out call counts as "not owned", and the caller simply asks again.
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    return owned == TRUE;
  };
  // The wait also ends when the daemon exits, to report a failed start without using up the 30
  // seconds. The second ownership check then tells which of the two ended it.
  if (!spin_until([&] { return has_owner("org.freedesktop.secrets") || keyring_->exits_within(0ms); }, 30s) ||
      !has_owner("org.freedesktop.secrets")) {
    *why = "the keyring did not start: " + keyring_->err();
    return false;
  }

  // The popup is enabled only with the desktop's accessibility switch on.
  GVariant* on = g_dbus_connection_call_sync(
      bus_, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err);
  // err is still null when the call above uses it, as GLib requires, because a failed connection
  // has already returned.
  if (!on) {
    *why = std::string("the accessibility switch did not turn on: ") + (err ? err->message : "");
    if (err) g_error_free(err);
    return false;
  }
  g_variant_unref(on);

  tray_ = std::make_unique<TrayHost>(bus_, false);
  if (!spin_until([&] { return tray_->ready(); }, 10s)) {
    *why = "the tray host did not get its name";
    return false;
  }
  return true;
}

bool Road::open(std::string* why, const std::vector<std::string>& fake_args) {
  torvo_test_harness::prepare_app_sandbox(sandbox_, "info");
  pki_ = std::make_unique<tls::test::Pki>();
  pki_->key("ca", "rsa2048");
  pki_->cert("ca", tls::test::Pki::kCa);
  pki_->key("srv", "rsa2048");
  // Signed by "ca", which must therefore exist first, and issued for the host name that
  // fake_origin uses.
  pki_->cert("srv", tls::test::Pki::server("localhost"), "ca");

  std::vector<std::string> env = sandbox_.env();
  // Added to a copy of the environment, so it keeps bytecode files out of the source tree without
  // reaching the application.
  env.push_back("PYTHONDONTWRITEBYTECODE=1");
  std::vector<std::string> args = {
      std::string(SIGNIN_ROAD_SOURCE_DIR) + "/tools/fake_services/fake_services.py",
      "--cert",
      pki_->pem("srv").string(),
      "--key",
      pki_->key_path("srv").string(),
      "--record",
      (sandbox_.root() / "requests.jsonl").string()};
  args.insert(args.end(), fake_args.begin(), fake_args.end());
  fakes_ = Child::start(SIGNIN_ROAD_PYTHON, args, env, why);
  if (!fakes_) return false;
  if (!fakes_->wait_for_line("listening ")) {
    *why = "the fakes did not start: " + fakes_->err();
    return false;
  }
  // The line has the form "listening PORT": from "listening 43210" the first read takes the word
  // and the second sets port_ to 43210.
  std::istringstream out(fakes_->out());
  std::string word;
  out >> word >> port_;

  if (!start_bus(why)) return false;

  // The sign-in service and every other cloud service (telemetry's metrics and identity pool) at the
  // fakes, trusted through the custom certificate setting.
  sandbox_.set_env("KLT_ENDPOINT_URL_SSO_OIDC", fake_origin());
  sandbox_.set_env("KLT_ENDPOINT_URL", fake_origin());
  sandbox_.set_env("Y_CUSTOM_CERT", ca_pem().string());
  sandbox_.set_env("DASHBOARD_URL", "ycliresource://localhost/?drive");
  sandbox_.set_env("AUTOCOMPLETE_URL", "ycliresource://localhost/?enabled-report");
  fs::create_directories(sandbox_.home() / "drive");
  return true;
}

// Call after open, since the port and the CA path are written into the Exec line; the desktop puts
// the address to open in place of %u.
void Road::use_fake_browser() {
  const fs::path apps = sandbox_.home() / ".local" / "share" / "applications";
  fs::create_directories(apps);
  std::ofstream(apps / "torvo-fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake browser\nNoDisplay=true\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
      << "Exec=" << SIGNIN_ROAD_PYTHON << " " << SIGNIN_ROAD_SOURCE_DIR
      << "/tools/fake_services/fake_browser.py --cafile " << ca_pem().string() << " --origin "
      << fake_origin() << " %u\n";
  fs::create_directories(sandbox_.home() / ".config");
  std::ofstream(sandbox_.home() / ".config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=torvo-fake-browser.desktop\n"
      << "x-scheme-handler/https=torvo-fake-browser.desktop\n";
}

bool Road::start_app(std::string* why) {
  if (app_) stop_app();
  // Drops what the tray host knew of the previous start, so that a wait for the menu is not met by
  // old rows.
  tray_->forget();
  // Without this, popup_report could return the previous start's answer.
  fs::remove(sandbox_.home() / "enabled-report.txt");
  // Each start's page counts its requests from 1 again.
  fs::remove_all(sandbox_.home() / "drive");
  fs::create_directories(sandbox_.home() / "drive");
  // Goes together with emptying the folder: a leftover 1.reply would be taken at once as the
  // answer to the ping below, which is sent as 1.req.
  next_request_ = 1;
  app_ = torvo_test_harness::start_app(sandbox_, why);
  if (!app_) return false;
  // A ping answered through the page shows that it drives.
  ::yeb::ClientOriginatedMessage ping;
  ping.set_id(1);
  ping.mutable_ping_request();
  auto pong = send(ping, 160s);
  if (!pong || !pong->has_ping_response()) {
    *why = "the dashboard page does not answer: " + diagnostics();
    return false;
  }
  return true;
}

// app_ stays set after the stop, so its output can still be read, and start_app or the destructor
// may call stop on it again. With no start so far the result is a default status.
torvo_test_harness::ExitStatus Road::stop_app() {
  if (!app_) return {};
  auto status = app_->stop();
  // Kept for the diagnostics of a later failure.
  return status;
}

std::optional<::yeb::ServerOriginatedMessage> Road::send(const ::yeb::ClientOriginatedMessage& request,
                                                         std::chrono::seconds limit) {
  std::string bytes;
  request.SerializeToString(&bytes);
  // The file number pairs request and reply and is separate from the message id: a first test
  // request with id 10 still goes out as 2.req, after the ping.
  const int n = next_request_++;
  const fs::path dir = sandbox_.home() / "drive";
  const fs::path reply = dir / (std::to_string(n) + ".reply");
  write_whole(dir / (std::to_string(n) + ".req"), base::base64::encode(bytes));
  // An application that exits ends the wait early instead of holding the test until the limit.
  if (!spin_until([&] { return fs::exists(reply) || (app_ && app_->exits_within(0ms)); }, limit))
    return std::nullopt;
  // Checked again because the wait may have ended by an exit; a reply written before that exit
  // still counts.
  if (!fs::exists(reply)) return std::nullopt;
  auto decoded = base::base64::decode(read_all(reply));
  if (!decoded) return std::nullopt;
  ::yeb::ServerOriginatedMessage out;
  if (!out.ParseFromString(*decoded)) return std::nullopt;
  return out;
}

std::optional<bool> Road::authed() {
  ::yeb::ClientOriginatedMessage m;
  // Ids run 500000, 500001 and so on, and unlike the file numbers they carry on across starts.
  m.set_id(next_status_id_++);
  m.mutable_auth_status_request();
  auto reply = send(m);
  if (!reply || !reply->has_auth_status_response()) return std::nullopt;
  return reply->auth_status_response().authed();
}

// Runs secret-tool on the private bus. A tool that does not start and one that reports failure
// both give none, as a missing item does.
std::optional<std::string> Road::secret(const std::string& key) {
  std::string why;
  auto tool =
      Child::start(which("secret-tool"), {"lookup", "service", key, "account", ""}, sandbox_.env(), &why);
  if (!tool) return std::nullopt;
  auto status = tool->wait(std::chrono::seconds(30));
  if (!status.success()) return std::nullopt;
  return tool->out();
}

std::vector<std::string> Road::wait_for_menu(const std::function<bool(const std::vector<std::string>&)>& done,
                                             std::chrono::seconds limit) {
  std::vector<std::string> rows;
  // Each look overwrites rows, so after a timeout the caller gets the last menu read and must test
  // it again.
  spin_until([&] { return done(rows = tray_->menu()); }, limit);
  return rows;
}

// Belongs to the current start only because start_app removes the earlier report.
std::optional<std::string> Road::popup_report(std::chrono::seconds limit) {
  const fs::path report = sandbox_.home() / "enabled-report.txt";
  auto lines = torvo_test_harness::wait_for_lines(report, torvo_test_harness::has_lines(1), limit);
  if (!lines) return std::nullopt;
  return lines->at(0);
}

std::string Road::diagnostics() const {
  std::string out;
  if (app_) out += "== stdout\n" + app_->out() + "\n== stderr\n" + app_->err() + "\n";
  return out + torvo_test_harness::app_logs(sandbox_);
}

}  // namespace signin_road
