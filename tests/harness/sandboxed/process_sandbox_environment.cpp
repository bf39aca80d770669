// Linked into the process-level and GUI test executables: before the first test the whole process
// enters a sandbox of its own, so two of them running at once share no HOME, TMPDIR or runtime
// folder, and nothing they write stays behind.

#include <gtest/gtest.h>

#include <memory>

#include "torvo_test_harness/sandbox.h"

namespace {

class SandboxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { sandbox_ = std::make_unique<torvo_test_harness::ProcessSandbox>(); }
  void TearDown() override {
    // Helper processes a test left running (a web view's, say) would go on writing into it.
    torvo_test_harness::end_child_processes();
    sandbox_.reset();
  }

 private:
  std::unique_ptr<torvo_test_harness::ProcessSandbox> sandbox_;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

}  // namespace
