/*
 * Runs a program to its end through base::process and folds the result into a ProcessOutput; a
 * failure of the run itself comes back as an IoError.
 */
#include "yeb_integrations/process.h"

#include <algorithm>

#include "base/process.h"

namespace yeb_integrations {

base::Result<ProcessOutput, base::IoError> run_captured(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        std::optional<std::chrono::milliseconds> timeout,
                                                        std::stop_token stop) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  base::process::Options options{.stop = std::move(stop)};
  // A negative timeout is raised to 0 before the cast, since -1 as uint64_t would be a huge wait.
  if (timeout)
    options.timeout =
        base::Duration::from_millis(static_cast<uint64_t>(std::max<long long>(timeout->count(), 0)));
  // A run ended through the stop token is reported as timed_out too.
  auto out = BASE_TRY(base::process::run(argv, options));
  // A child that cannot be reaped has not been seen to succeed.
  return ProcessOutput{.success = out.success(),
                       .timed_out = out.timed_out || out.stopped,
                       .out = std::move(out.out),
                       .err = std::move(out.err)};
}

}  // namespace yeb_integrations
