#include "base/utf8.h"
#include "yeb_desktop_api/page_requests.h"

namespace yeb_desktop_api::util {
namespace {
std::string expand_tilde(const std::string& text, const yeb_os_shim::env::Env& env) {
  if (text != "~" && !text.starts_with("~/")) return text;
  auto home = env.home();
  if (!home) return text;
  std::string h = home->string();
  if (!base::utf8::is_valid(h)) return text;
  return h + text.substr(1);
}
}  // namespace

std::string resolve_filepath(const ::yeb::FilePath& path, const yeb_os_shim::env::Env& env) {
  const bool expand = path.has_expand_tilde_in_path() && path.expand_tilde_in_path();
  std::string p = expand ? expand_tilde(path.path(), env) : path.path();
  if (!path.has_relative_to()) return p;
  if (p.starts_with("/")) return p;
  std::string base = expand ? expand_tilde(path.relative_to(), env) : path.relative_to();
  if (!base.empty() && !base.ends_with("/")) base += "/";
  return base + p;
}

}  // namespace yeb_desktop_api::util
