#include "process.h"

#include "base/process.h"

namespace yeb_util::detail {

base::Result<ProcessOutput, base::IoError> run_capture(const std::vector<std::string>& argv) {
  auto out = BASE_TRY(base::process::run(argv, {.inherit_stderr = true, .search_path = true}));
  return ProcessOutput{.status = out.exit_code().value_or(-1), .out = std::move(out.out)};
}

}  // namespace yeb_util::detail
