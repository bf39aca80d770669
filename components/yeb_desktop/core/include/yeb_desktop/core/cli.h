#pragma once
// The command line of the desktop application.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/version.h"

namespace yeb_desktop::core::cli {

inline constexpr std::string_view COMMAND_NAME = "yeb_desktop";
inline constexpr std::string_view VERSION = base::PRODUCT_VERSION;

struct Cli {
  bool no_dashboard = false;
  bool is_startup = false;
  bool kill_old = false;
  bool allow_multiple = false;
  bool ignore_immediate_update = false;
  std::optional<std::string> url_link;

  // Parses the process's arguments. Answers help and version itself (status 0) and bad arguments
  // (usage on stderr, status 2); in those cases it does not return.
  static Cli parse(int argc, const char* const* argv);

  // What parse() would do, without exiting: the parsed line, or the status and texts to end with.
  struct Exit {
    int status;
    std::string out;
    std::string err;
  };
  // `args[0]` is the program path; its file name names the program in messages.
  static std::variant<Cli, Exit> try_parse(const std::vector<std::string>& args);

  void debug_fmt(base::Formatter& f) const;
  friend bool operator==(const Cli&, const Cli&) = default;
};

}  // namespace yeb_desktop::core::cli
