#include "yeb_util/shell.h"

namespace yeb_util::shell {

std::string_view shell_name(Shell s) {
  switch (s) {
    case Shell::Bash:
      return "bash";
    case Shell::Zsh:
      return "zsh";
    case Shell::Fish:
      return "fish";
    case Shell::Nu:
      return "nu";
  }
  return "bash";
}

void debug_fmt(base::Formatter& f, Shell s) {
  switch (s) {
    case Shell::Bash:
      f.write("Bash");
      return;
    case Shell::Zsh:
      f.write("Zsh");
      return;
    case Shell::Fish:
      f.write("Fish");
      return;
    case Shell::Nu:
      f.write("Nu");
      return;
  }
}

}  // namespace yeb_util::shell
