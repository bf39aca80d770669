#pragma once
// Runs a program found on the search path and collects its standard output.

#include <string>
#include <vector>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_util::detail {

struct ProcessOutput {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
};

[[nodiscard]] base::Result<ProcessOutput, base::IoError> run_capture(const std::vector<std::string>& argv);

}  // namespace yeb_util::detail
