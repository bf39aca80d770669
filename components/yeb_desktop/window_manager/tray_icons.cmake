# The attention dot of the menu-bar icon's menu, compiled into the program from resources/icons.
set(attention_dot ${CMAKE_SOURCE_DIR}/resources/icons/attention-dot.png)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${attention_dot})
png_array(${attention_dot} attention_dot array)
set(tray_icons_src ${CMAKE_CURRENT_BINARY_DIR}/generated/tray_icons.cpp)
file(CONFIGURE OUTPUT ${tray_icons_src} CONTENT
"// Generated at configure time from resources/icons.
#include <string_view>
namespace yeb_desktop::window_manager::tray::detail {
namespace {
${array}}  // namespace
extern const std::string_view ATTENTION_DOT_PNG(reinterpret_cast<const char*>(attention_dot_png),
                                                sizeof attention_dot_png);
}  // namespace yeb_desktop::window_manager::tray::detail
")
target_sources(yeb_desktop_window_manager PRIVATE ${tray_icons_src})
