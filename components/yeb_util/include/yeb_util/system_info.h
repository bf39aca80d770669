#pragma once
// Facts about the machine that do not change while the process runs; each is asked of the system
// once and remembered, failures included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "yeb_util/error.h"

namespace yeb_util::system_info {

struct MacOs {
  int32_t major;
  int32_t minor;
  std::optional<int32_t> patch;
  std::string build;
};
struct OsRelease {
  std::optional<std::string> pretty_name;
  std::optional<std::string> name;
};
struct LinuxOs {
  std::string kernel_version;
  std::optional<OsRelease> os_release;
};
struct WindowsOs {
  std::string name;
  uint32_t build;
};
struct FreeBsdOs {
  std::string version;
};

class OSVersion {
 public:
  using Variant = std::variant<MacOs, LinuxOs, WindowsOs, FreeBsdOs>;
  template <class V>
  requires std::is_constructible_v<Variant, V&&> OSVersion(V&& v) : v_(std::forward<V>(v)) {}
  const Variant& variant() const { return v_; }
  std::string display() const;

 private:
  Variant v_;
};

// The remembered values.
const std::optional<OSVersion>& os_version();
std::optional<std::string> get_system_id();
bool is_hpinit_available();
bool in_ssh();
bool in_vantlet();

// Asked afresh on every call: the machine's platform identifier.
[[nodiscard]] base::Result<std::string, Error> raw_system_id();
std::optional<std::string> which_hpinit();

namespace detail {
// Parsers of the macOS commands' output, kept pure so they can be checked against sample texts.
std::optional<OSVersion> parse_sw_vers(std::string_view output);
[[nodiscard]] base::Result<std::string, Error> parse_ioreg(std::string_view output);
// /etc/os-release: PRETTY_NAME and NAME, unquoted.
OsRelease parse_os_release(std::string_view text);
// The machine identifier: SHA-256 of the platform identifier, lower-case hexadecimal.
std::string system_id_of(std::string_view platform_id);
// The platform identifier of this application on a machine with the given /etc/machine-id text
// (32 hexadecimal digits): a MAC of the id, never the id itself; nothing for a malformed id.
std::optional<std::string> app_specific_id(std::string_view machine_id);
// The first line of `which`'s output, trimmed; nothing when empty.
std::optional<std::string> parse_which(std::string_view output);
}  // namespace detail

}  // namespace yeb_util::system_info
