#pragma once
// Runs this test program again, with a test filter, on a private D-Bus session bus of its own (no
// service activation), optionally with an unlocked desktop keyring on it, so tests of the Secret
// Service never reach the user's session. The child finds `flag` set in its environment.

#include <filesystem>
#include <functional>
#include <string>

#include "torvo_test_harness/child.h"

namespace torvo_test_harness {

struct PrivateBus {
  std::string filter;  // the gtest filter the child runs
  std::string flag;    // set to "1" in the child's environment
  bool keyring = true;
  // Called with the sandbox's root and the child's start script once the child ended, before the
  // sandbox goes away.
  std::function<void(const std::filesystem::path& root, const std::filesystem::path& script)> after;
};

// How the child ended; its standard output and error in `output`.
ExitStatus run_on_private_bus(const PrivateBus& run, std::string* output);

}  // namespace torvo_test_harness
