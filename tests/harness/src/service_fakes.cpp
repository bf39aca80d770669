/*
 * Starts the Python service fakes as a child process and learns their port from what they print.
 * The returned object holds the child, so the fakes run while it is kept.
 */
#include "torvo_test_harness/service_fakes.h"

#include <sstream>

namespace torvo_test_harness {

std::optional<ServiceFakes> start_service_fakes(const std::string& python, const Sandbox& sandbox,
                                                const std::filesystem::path& cert,
                                                const std::filesystem::path& key,
                                                const std::filesystem::path& record,
                                                const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> env = sandbox.env();
  env.push_back("PYTHONDONTWRITEBYTECODE=1");
  std::vector<std::string> argv = {std::string(TORVO_SOURCE_DIR) + "/tools/fake_services/fake_services.py",
                                   "--cert",
                                   cert.string(),
                                   "--key",
                                   key.string(),
                                   "--record",
                                   record.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ServiceFakes fakes;
  fakes.child = Child::start(python, argv, env, error);
  if (!fakes.child) return std::nullopt;
  // Only a complete line matches, so the port number after the word has fully arrived.
  if (!fakes.child->wait_for_line("listening ")) {
    if (error) *error = "the fakes did not start: " + fakes.child->err();
    return std::nullopt;
  }
  std::istringstream out(fakes.child->out());
  std::string word;
  // The line has to be the first thing on standard output: "listening 4100" gives port 4100.
  out >> word >> fakes.port;
  return fakes;
}

// Writes each byte as two lowercase hex digits: "Az" becomes "417a". The unsigned char keeps bytes
// above 127 from giving a negative index.
std::string fake_keychain_item(std::string_view key) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace torvo_test_harness
