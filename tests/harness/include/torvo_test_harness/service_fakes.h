#pragma once
// The scripted service fakes of tools/fake_services as a child process over HTTPS on loopback, as
// the process tests run them beside the real binary, and the item files of the fake keychain tool.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace torvo_test_harness {

struct ServiceFakes {
  std::unique_ptr<Child> child;
  int port = 0;
  std::string url() const { return "https://localhost:" + std::to_string(port); }
};

// Starts the fakes with `python` in `sandbox`, serving `cert`/`key` and recording every request to
// `record`, with `args` added; up once they listen. None, with the reason in `error`, when they
// cannot start.
std::optional<ServiceFakes> start_service_fakes(const std::string& python, const Sandbox& sandbox,
                                                const std::filesystem::path& cert,
                                                const std::filesystem::path& key,
                                                const std::filesystem::path& record,
                                                const std::vector<std::string>& args, std::string* error);

// The file under the fake keychain tool's folder that holds the item of `key`.
std::string fake_keychain_item(std::string_view key);

}  // namespace torvo_test_harness
