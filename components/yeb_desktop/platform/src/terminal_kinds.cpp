#include "yeb_desktop/platform/terminal_kinds.h"

namespace yeb_desktop::platform {

using K = yeb_util::terminal::Terminal::Kind;

bool is_web_view_terminal(const yeb_util::terminal::Terminal& t) {
  switch (t.kind()) {
    case K::Hyper:
    case K::VSCode:
    case K::VSCodeInsiders:
    case K::VSCodium:
    case K::Tabby:
    case K::Cursor:
    case K::CursorNightly:
    case K::Windsurf:
    case K::WindsurfNext:
    case K::Trae:
      return true;
    default:
      return false;
  }
}

bool is_input_method_terminal(const yeb_util::terminal::Terminal& t) {
  switch (t.kind()) {
    case K::Alacritty:
    case K::Kitty:
    case K::Nova:
    case K::WezTerm:
    case K::IntelliJ:
    case K::Zed:
    case K::Rio:
    case K::Ghostty:
      return true;
    default:
      return false;
  }
}

}  // namespace yeb_desktop::platform
