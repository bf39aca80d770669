#include "klt_config/sensitive_command.h"

#include "base/utf8.h"

namespace klt_config::sensitive_command {

std::string CommandWithSensitiveArgs::redacted() const {
  for (size_t i = 0; i < command_.size();) {
    if (base::utf8::white_space_at(command_, i) > 0)
      return command_.substr(0, i) + " ** arguments redacted **";
    size_t n = base::utf8::sequence_length(command_, i);
    i += n == 0 ? 1 : n;
  }
  return command_;
}

}  // namespace klt_config::sensitive_command
