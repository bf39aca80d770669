#pragma once
// One run of the keychain tool: arguments as given (no shell), an optional standard input, both
// output streams captured whole. Blocking: callers run it on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_auth::secret_store::detail {

struct ToolOutput {
  bool success = false;  // exited with status 0; any other status or a signal is a failure
  std::string out;
  std::string err;
};

[[nodiscard]] base::Result<ToolOutput, base::IoError> run_tool(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args,
                                                               std::string_view input = {});

}  // namespace yeb_auth::secret_store::detail
