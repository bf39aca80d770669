#include "keychain_tool.h"

#include "base/process.h"

namespace yeb_auth::secret_store::detail {

base::Result<ToolOutput, base::IoError> run_tool(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 std::string_view input) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The input goes through a pipe even when empty: the tool sees its end at once, as it would
  // from a closed pipe, not a terminal or /dev/null of its own.
  auto out = BASE_TRY(base::process::run(argv, {.stdin_data = std::string(input)}));
  return ToolOutput{.success = out.success(), .out = std::move(out.out), .err = std::move(out.err)};
}

}  // namespace yeb_auth::secret_store::detail
