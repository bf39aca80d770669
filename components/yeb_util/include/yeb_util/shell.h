#pragma once
// The shells the product integrates with.

#include <string_view>

#include "base/debug.h"

namespace yeb_util::shell {

enum class Shell { Bash, Zsh, Fish, Nu };

// "bash", "zsh", "fish", "nu"
std::string_view shell_name(Shell s);
inline void display_fmt(base::Formatter& f, Shell s) { f.write(shell_name(s)); }
void debug_fmt(base::Formatter& f, Shell s);

}  // namespace yeb_util::shell
