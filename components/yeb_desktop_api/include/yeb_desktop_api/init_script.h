#pragma once
// The script every page runs before its own: it creates `window.yeb` and fills `yeb.constants`
// with what only the native side knows.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/version.h"
#include "yeb_os_shim/context.h"

namespace yeb_desktop_api::init_script {

// The operating system's version, as the platform layer reads it.
struct OsVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};

// The constants as one JSON object (keys in byte order), computed afresh; `remote` says whether
// the application runs on another machine than the user's screen. `macosVersion` is `os` in
// decimal, joined with ".".
nlohmann::json constants(const yeb_os_shim::Context& ctx, bool support_api_proto, bool remote,
                         const OsVersion& os);
// "yeb.constants = " + the compact JSON + ";"
std::string script_line(const nlohmann::json& constants);
// The whole script, around the given constants.
std::string javascript_init(const nlohmann::json& constants);
// The whole script with this process's constants: remote when run over SSH or in a vantlet.
std::string javascript_init(bool support_api_proto, const OsVersion& os);
// Names that look like they hold a secret stay out of `env`: pages are web content.
bool looks_secret(std::string_view name);

inline constexpr std::string_view APP_VERSION = base::PRODUCT_VERSION;

}  // namespace yeb_desktop_api::init_script
