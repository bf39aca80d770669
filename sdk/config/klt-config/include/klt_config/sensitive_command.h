#pragma once
// A command line from a profile: logs and debug forms show only its first word, the program.

#include <string>
#include <string_view>

#include "base/debug.h"

namespace klt_config::sensitive_command {

class CommandWithSensitiveArgs {
 public:
  explicit CommandWithSensitiveArgs(std::string command) : command_(std::move(command)) {}
  // The whole command line, for starting the child only.
  const std::string& unredacted() const { return command_; }
  std::string redacted() const;
  void display_fmt(base::Formatter& f) const { f.write(redacted()); }
  void debug_fmt(base::Formatter& f) const { f.debug_str(redacted()); }

 private:
  std::string command_;
};

}  // namespace klt_config::sensitive_command
