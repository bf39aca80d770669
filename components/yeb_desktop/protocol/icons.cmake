# The built-in icons and the window icon, compiled into the program from resources/icons.

# png_array(<png> <name> <out-var>): the PNG's bytes as the C++ definition of the array `<name>_png`.
function(png_array png name out)
  file(READ ${png} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "const unsigned char ${name}_png[] = {${bytes}};\n" PARENT_SCOPE)
endfunction()

file(GLOB builtin_icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/icons/builtin/*.png)
list(SORT builtin_icons)
set(window_icon ${CMAKE_SOURCE_DIR}/resources/icons/window.png)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${builtin_icons} ${window_icon})
set(icon_arrays "")
set(icon_entries "")
foreach(png ${builtin_icons} ${window_icon})
  get_filename_component(name ${png} NAME_WE)
  png_array(${png} ${name} array)
  string(APPEND icon_arrays "${array}")
  if(NOT png STREQUAL window_icon)
    string(APPEND icon_entries "    {\"${name}\", as_text(${name}_png, sizeof ${name}_png)},\n")
  endif()
endforeach()
set(icons_src ${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_icons.cpp)
file(CONFIGURE OUTPUT ${icons_src} CONTENT
"// Generated at configure time from resources/icons.
#include <string_view>
#include <utility>
#include <vector>
namespace yeb_desktop::protocol::icons::detail {
namespace {
${icon_arrays}
std::string_view as_text(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }
}  // namespace
extern const std::vector<std::pair<std::string_view, std::string_view>> BUILTIN_ICONS = {
${icon_entries}};
extern const std::string_view WINDOW_ICON_PNG = as_text(window_png, sizeof window_png);
}  // namespace yeb_desktop::protocol::icons::detail
")
target_sources(yeb_desktop_protocol PRIVATE ${icons_src})
