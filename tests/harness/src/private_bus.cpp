/*
 * Runs chosen tests of the current executable again under a D-Bus session of their own. It writes
 * a bus configuration and a shell script into a fresh sandbox, then dbus-run-session starts the
 * bus and the script. The script's exit status is that of the tests.
 */
#include "torvo_test_harness/private_bus.h"

#include <fstream>

#include "torvo_test_harness/sandbox.h"

namespace torvo_test_harness {

namespace fs = std::filesystem;

ExitStatus run_on_private_bus(const PrivateBus& run, std::string* output) {
  Sandbox sandbox;
  const auto config = sandbox.root() / "bus.conf";
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:tmpdir="
      << sandbox.tmp().string()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
  const auto script = sandbox.root() / "run.sh";
  std::ofstream out(script);
  out << "set -u\n";
  if (run.keyring) {
    // The keyring reads its unlock password on its input and creates the login keyring with it.
    out << "printf 'test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets "
           ">/dev/null 2>&1 &\nkeyring=$!\n"
           "until gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus "
           "-m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do\n"
           "  kill -0 $keyring 2>/dev/null || exit 90\n  sleep 0.05\ndone\n";
  }
  // "$1" is the path of this test executable, passed last on the command line below. Its status is
  // saved at once because stopping the keyring would overwrite $?.
  out << "\"$1\" --gtest_filter='" << run.filter << "'\nstatus=$?\n";
  if (run.keyring) out << "kill $keyring; wait $keyring\n";
  out << "exit $status\n";
  // Flushes the script to disk before the shell reads it.
  out.close();
  // Present in the second run's environment, so the tests can tell it from the first.
  sandbox.set_env(run.flag, "1");
  std::string why;
  auto child = Child::start("/usr/bin/dbus-run-session",
                            {"--config-file=" + config.string(), "--", "sh", script.string(),
                             fs::read_symlink("/proc/self/exe").string()},
                            sandbox.env(), &why);
  if (!child) {
    *output = why;
    return {};
  }
  auto status = child->wait(std::chrono::milliseconds(240'000));
  *output = child->out() + child->err();
  // Called while the sandbox still exists; its folder goes when this function returns.
  if (run.after) run.after(sandbox.root(), script);
  return status;
}

}  // namespace torvo_test_harness
