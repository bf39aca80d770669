#include "yeb_util/system_info.h"

#include <re2/re2.h>
#include <sys/utsname.h>

#include "base/hex.h"
#include "base/numbers.h"
#include "base/rand.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "klt_lc_typed/digest.h"
#include "klt_lc_typed/hmac.h"
#include "process.h"
#include "yeb_os_shim/env.h"
#include "yeb_os_shim/fs.h"

namespace yeb_util::system_info {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A signed 32-bit decimal with one optional leading sign.
std::optional<int32_t> parse_i32(std::string_view s) {
  auto v = base::parse_int<int32_t>(s);
  if (!v) return std::nullopt;
  return *v;
}

std::string unquote(std::string_view v) {
  v = trim(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

std::optional<OSVersion> linux_version() {
  utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  LinuxOs os{u.release, std::nullopt};
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = yeb_os_shim::fs::Fs::real().read(path)) {
      os.os_release = detail::parse_os_release(base::utf8::lossy(*text));
      break;
    }
  }
  return OSVersion(std::move(os));
}

}  // namespace

std::string OSVersion::display() const {
  if (const auto* m = std::get_if<MacOs>(&v_)) {
    return "macOS " + std::to_string(m->major) + "." + std::to_string(m->minor) + "." +
           std::to_string(m->patch.value_or(0)) + " (" + m->build + ")";
  }
  if (const auto* l = std::get_if<LinuxOs>(&v_)) {
    std::string out = "Linux " + l->kernel_version;
    if (l->os_release) {
      const auto& name = l->os_release->pretty_name ? l->os_release->pretty_name : l->os_release->name;
      if (name) out += " - " + *name;
    }
    return out;
  }
  if (const auto* w = std::get_if<WindowsOs>(&v_)) {
    return w->name + " (or newer) - build " + std::to_string(w->build);
  }
  return "FreeBSD " + std::get<FreeBsdOs>(v_).version;
}

namespace detail {

std::optional<OSVersion> parse_sw_vers(std::string_view output) {
  static const RE2 product(R"(ProductVersion:\s*(\S+))");
  static const RE2 build_re(R"(BuildVersion:\s*(\S+))");
  const std::string text(trim(base::utf8::lossy(output)));
  std::string version;
  if (!RE2::PartialMatch(text, product, &version)) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view rest = version;
  while (true) {
    auto dot = rest.find('.');
    pieces.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (pieces.size() < 2) return std::nullopt;
  auto major = parse_i32(pieces[0]);
  auto minor = parse_i32(pieces[1]);
  if (!major || !minor) return std::nullopt;
  std::optional<int32_t> patch = pieces.size() >= 3 ? parse_i32(pieces[2]) : std::nullopt;
  std::string build;
  if (!RE2::PartialMatch(text, build_re, &build)) return std::nullopt;
  return OSVersion(MacOs{*major, *minor, patch, build});
}

base::Result<std::string, Error> parse_ioreg(std::string_view output) {
  const std::string text = base::utf8::lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return base::err(Error::HwidNotFound{});
    std::string_view value = line.substr(eq + 1);
    value = trim(value.substr(0, value.find('=')));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
  }
  return base::err(Error::HwidNotFound{});
}

OsRelease parse_os_release(std::string_view text) {
  OsRelease r;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    if (key == "PRETTY_NAME") r.pretty_name = unquote(line.substr(eq + 1));
    if (key == "NAME") r.name = unquote(line.substr(eq + 1));
  }
  return r;
}

std::string system_id_of(std::string_view platform_id) {
  const auto d = klt_lc_typed::digest(
      klt_lc_typed::SHA256,
      std::span(reinterpret_cast<const uint8_t*>(platform_id.data()), platform_id.size()));
  return base::hex::encode(d.as_bytes());
}

std::optional<std::string> app_specific_id(std::string_view machine_id) {
  // The machine id is a secret of the machine: it is keyed into a MAC over this application's own
  // identifier, so identifiers of different programs cannot be linked back to it or to each other.
  static constexpr uint8_t APP_ID[16] = {0x5b, 0x0e, 0x91, 0x2c, 0x47, 0xd3, 0x4a, 0x8f,
                                         0xa1, 0x66, 0x3d, 0x70, 0xc2, 0x19, 0xe4, 0x58};
  const std::string_view id = trim(machine_id);
  if (id.size() != 32) return std::nullopt;
  uint8_t key[16];
  for (size_t i = 0; i < 16; ++i) {
    const int hi = base::hex::value(id[2 * i]);
    const int lo = base::hex::value(id[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  const auto mac = klt_lc_typed::hmac::sign(klt_lc_typed::SHA256, key, APP_ID);
  base::UuidBytes b;
  std::copy_n(mac.as_bytes().begin(), 16, b.begin());
  // Shaped as a version 4 UUID, the form the platform identifier has elsewhere.
  return base::uuid_to_string(base::rand::shape_v4(b), base::hex::Case::Upper);
}

std::optional<std::string> parse_which(std::string_view output) {
  const std::string text = base::utf8::lossy(output);
  if (text.empty()) return std::nullopt;
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace detail

const std::optional<OSVersion>& os_version() {
  // This build runs on Linux: the kernel and the distribution stand where sw_vers would answer.
  static const std::optional<OSVersion> cell = linux_version();
  return cell;
}

base::Result<std::string, Error> raw_system_id() {
  // The machine's identifier file plays the part of the hardware platform UUID; only an identifier
  // derived from it for this application ever leaves this function.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto text = yeb_os_shim::fs::Fs::real().read(path);
    if (!text) continue;
    if (auto id = detail::app_specific_id(base::utf8::lossy(*text))) return std::move(*id);
  }
  return base::err(Error::HwidNotFound{});
}

std::optional<std::string> get_system_id() {
  static const std::optional<std::string> cell = []() -> std::optional<std::string> {
    auto raw = raw_system_id();
    if (!raw) return std::nullopt;
    return detail::system_id_of(*raw);
  }();
  return cell;
}

std::optional<std::string> which_hpinit() {
  auto out = yeb_util::detail::run_capture({"which", "hpinit"});
  if (!out || out->status != 0) return std::nullopt;
  return detail::parse_which(out->out);
}

bool is_hpinit_available() {
  static const bool cell = which_hpinit().has_value();
  return cell;
}

bool in_ssh() {
  static const bool cell = yeb_os_shim::env::Env::real().in_ssh();
  return cell;
}

bool in_vantlet() {
  static const bool cell = yeb_os_shim::env::Env::real().in_vantlet();
  return cell;
}

}  // namespace yeb_util::system_info
