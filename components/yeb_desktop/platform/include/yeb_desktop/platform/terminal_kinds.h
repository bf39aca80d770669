#pragma once
// How the caret of a terminal kind is found: terminals whose text lives in a web view are walked to
// their terminal widget's text area; those whose caret the product's input method reports get a
// notification; every other application answers the standard text attributes.

#include <optional>

#include "yeb_util/terminal.h"

namespace yeb_desktop::platform {

bool is_web_view_terminal(const yeb_util::terminal::Terminal& t);
bool is_input_method_terminal(const yeb_util::terminal::Terminal& t);

}  // namespace yeb_desktop::platform
