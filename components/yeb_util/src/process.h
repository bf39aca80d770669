#pragma once
// Runs a program found on the search path and collects its standard output.

#include <string>
#include <vector>

#include "base/result.h"
#include "yeb_os_shim/io.h"

namespace yeb_util::detail {

struct ProcessOutput {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
};

[[nodiscard]] base::Result<ProcessOutput, yeb_os_shim::IoError> run_capture(
    const std::vector<std::string>& argv);

}  // namespace yeb_util::detail
