// The release host's addresses: its base address, the index on it and the packages it names.

#include <string>
#include <vector>

#include "base/percent.h"
#include "yeb_install/index.h"
#include "yeb_os_shim/env.h"
#include "yeb_settings/settings.h"

namespace yeb_install::index {

std::string_view default_release_url() { return TORVO_RELEASE_URL; }

namespace detail {

// The environment value comes before the setting, and the setting before the fallback. Presence
// decides, not content: an empty environment value is still the one parsed, and a bad value is an
// error, never a reason to try the next source.
base::Result<base::Url, Error> release_url_from(const std::optional<std::string>& env_value,
                                                const std::optional<std::string>& setting,
                                                std::string_view fallback) {
  if (!env_value && !setting && fallback.empty()) {
    return base::err(Error(Error::Kind::Http, "builder error: no release address is configured"));
  }
  const std::string text = env_value ? *env_value : setting ? *setting : std::string(fallback);
  auto url = base::Url::parse(text);
  if (!url || !url->has_host()) {
    return base::err(Error(Error::Kind::Http, "builder error: invalid release address " + base::debug(text)));
  }
  return std::move(*url);
}

}  // namespace detail

namespace {
// `configured` is kept beside the result because an address can be configured and still be
// invalid.
struct ReleaseAddress {
  bool configured;
  base::Result<base::Url, Error> url;
};

const ReleaseAddress& release_address() {
  // Worked out once, on the first call, and kept for the life of the process; later changes to the
  // variable or the setting are not seen.
  static const ReleaseAddress cell = [] {
    std::optional<std::string> env;
    if (auto v = yeb_os_shim::env::Env::real().get("Y_DESKTOP_RELEASE_URL")) env = std::move(*v);
    std::optional<std::string> setting;
    if (!env) {
      // A setting that cannot be read is treated like one that is not set.
      if (auto s = yeb_settings::settings::get_string("install.releaseUrl"); s && *s)
        setting = std::move(**s);
    }
    const bool configured = env || setting || !default_release_url().empty();
    return ReleaseAddress{configured, detail::release_url_from(env, setting)};
  }();
  return cell;
}
}  // namespace

base::Result<base::Url, Error> release_url() { return release_address().url; }

bool release_url_configured() { return release_address().configured; }

std::string_view channel_text(Channel c) {
  // Indexed by the numeric value of Channel, so the order must follow its declaration.
  static constexpr std::string_view TEXTS[] = {"stable", "beta", "qa", "nightly"};
  return TEXTS[static_cast<size_t>(c)];
}

base::Url index_endpoint(const base::Url& release, Channel) { return release.with_path("/index.json"); }

base::Url download_url(const base::Url& release, std::string_view download) {
  // Existing escapes stay; everything else a path may not hold is escaped.
  std::string path;
  // The leading slash is what remove_prefix(1) takes off below, so it must be there even for an
  // empty `download`.
  if (download.empty() || download.front() != '/') path.push_back('/');
  base::percent::encode_into(path, download, base::percent::PATH, {.keep_escapes = true});
  // "." and ".." segments resolved; escapes stay as written.
  std::vector<std::string_view> segments;
  // The segments are views into `path`, which must not change until they are joined. For example,
  // `/a/../b/.` drops `a`, keeps `b` and ends as `/b/`.
  std::string_view rest(path);
  rest.remove_prefix(1);
  bool trailing = false;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (seg == ".." || seg == "%2e%2e" || seg == "%2E%2E") {
      // A step up from the top is ignored, so `/../x` becomes `/x`.
      if (!segments.empty()) segments.pop_back();
      trailing = last;
    } else if (seg == "." || seg == "%2e" || seg == "%2E") {
      trailing = last;
    } else {
      // Empty segments are kept, so `/a//b` stays as it is and `/a/` keeps its final slash.
      segments.push_back(seg);
      trailing = false;
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string resolved;
  for (auto seg : segments) resolved.append("/").append(seg);
  // A path ending in a dot segment names a folder and keeps its slash; with no segments left the
  // result is `/`.
  if (trailing || resolved.empty()) resolved.push_back('/');
  return release.with_path(resolved);
}
}  // namespace yeb_install::index
