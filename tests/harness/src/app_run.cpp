/*
 * Prepares a sandbox for the desktop program, starts it there and follows it through the files it
 * writes. prepare_app_sandbox has to come before start_app, which passes on the sandbox's
 * environment as it is at that moment. Tests then poll a file with wait_for_lines and can collect
 * the logs to explain a failure.
 */
#include "torvo_test_harness/app_run.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace torvo_test_harness {

namespace fs = std::filesystem;

void prepare_app_sandbox(Sandbox& sandbox, const std::string& log_level, const std::string& settings_json) {
  sandbox.set_env("GDK_BACKEND", "x11");
  sandbox.set_env("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  if (::getuid() == 0) sandbox.set_env("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
  sandbox.set_env("Y_LOG_LEVEL", log_level);
  sandbox.set_env("NO_COLOR", "1");
  fs::create_directories(sandbox.home() / ".torvo" / "settings");
  std::ofstream(sandbox.home() / ".torvo" / "settings" / "cli.json") << settings_json;
}

std::unique_ptr<Child> start_app(const Sandbox& sandbox, std::string* error) {
  return Child::start(binary_path("torvo_cli_desktop"), {"--allow-multiple"}, sandbox.env(), error);
}

// A last line without a newline counts, and a closing newline adds no empty line: "a\n\nb" gives
// "a", "", "b", and "a\n" gives just "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reads the whole file again every 50 ms, and a file that is not there yet is simply waited for.
// The check may see a half-written last line: has_lines(2) accepts "a\nb".
std::optional<std::vector<std::string>> wait_for_lines(const fs::path& file, const LinesDone& done,
                                                       std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::exists(file, ec)) {
      std::ifstream in(file);
      auto lines = lines_of(std::string(std::istreambuf_iterator<char>(in), {}));
      if (done(lines)) return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

LinesDone has_lines(std::size_t n) {
  return [n](const std::vector<std::string>& l) { return l.size() >= n; };
}

std::string app_logs(const Sandbox& sandbox) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(sandbox.root(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".log") continue;
    std::ifstream in(it->path());
    std::string text(std::istreambuf_iterator<char>(in), {});
    // Keeps the end, where the latest entries are: of 10000 bytes the first 2000 are dropped.
    if (text.size() > 8000) text = "..." + text.substr(text.size() - 8000);
    out += "== " + it->path().filename().string() + "\n" + text;
  }
  return out;
}

}  // namespace torvo_test_harness
