#include "yeb_install/index.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/percent.h"
#include "klt_tamber_json/deserialize.h"
#include "yeb_settings/settings.h"
#include "yeb_util/manifest.h"
#include "yeb_util/system_info.h"

namespace yeb_install::index {

namespace {

namespace js = klt_tamber_json::deserialize;
using js::Token;
using Kind = Token::Kind;

// ---- the reader ----

// Reads the index with the rules the release server's documents follow: named keys once each,
// unknown keys skipped, enumeration texts taken as written (an escape refuses them), unsigned
// integers only as plain integers.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), tokens_(text) {}

  base::Result<Index, IndexError> document() {
    Index index = BASE_TRY(record<Index>());
    if (auto rest = tokens_.next()) {
      const size_t at = *rest ? (*rest)->offset.value : end_offset_;
      return base::err(fail("trailing characters", at));
    }
    return index;
  }

 private:
  using R = base::Result<void, IndexError>;

  IndexError fail(const std::string& message, size_t offset) const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return IndexError(message + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  base::Result<Token, IndexError> next() {
    auto item = tokens_.next();
    if (!item) return base::err(fail("EOF while parsing a value", text_.size()));
    if (!*item) {
      const auto& e = item->error();
      return base::err(fail(e.display(), e.offset().value_or(text_.size())));
    }
    last_ = (*item)->offset.value;
    return std::move(**item);
  }

  base::Result<Token, IndexError> peek_kind(Kind& kind) {
    const auto& item = tokens_.peek();
    if (!item) return base::err(fail("EOF while parsing a value", text_.size()));
    if (!*item) {
      const auto& e = item->error();
      return base::err(fail(e.display(), e.offset().value_or(text_.size())));
    }
    kind = (*item)->kind;
    return **item;
  }

  // An object of record `name`: `on_key` reads the value of each named key, the others are skipped.
  template <class F>
  R object(std::string_view name, std::vector<std::string_view> required, F on_key,
           std::vector<std::string_view> optional = {}) {
    const Token start = BASE_TRY(next());
    if (start.kind != Kind::StartObject) {
      return base::err(fail("invalid type: expected struct " + std::string(name), start.offset.value));
    }
    std::set<std::string> seen;
    for (;;) {
      const Token t = BASE_TRY(next());
      if (t.kind == Kind::EndObject) break;
      auto key = t.str.to_unescaped();
      if (!key) return base::err(fail(key.error().display(), t.offset.value));
      const std::string k(key->view());
      const bool named = std::find(required.begin(), required.end(), k) != required.end() ||
                         std::find(optional.begin(), optional.end(), k) != optional.end();
      if (!named) {
        if (auto skipped = js::token::skip_inner(0, tokens_); !skipped) {
          return base::err(fail(skipped.error().display(), skipped.error().offset().value_or(last_)));
        }
        continue;
      }
      if (!seen.insert(k).second) return base::err(fail("duplicate field `" + k + "`", t.offset.value));
      BASE_TRY(on_key(k));
    }
    for (auto r : required) {
      if (!seen.count(std::string(r))) {
        return base::err(fail("missing field `" + std::string(r) + "`", last_));
      }
    }
    return {};
  }

  template <class F>
  R array(F each) {
    const Token start = BASE_TRY(next());
    if (start.kind != Kind::StartArray)
      return base::err(fail("invalid type: expected a sequence", start.offset.value));
    for (;;) {
      Kind k{};
      BASE_TRY(peek_kind(k));
      if (k == Kind::EndArray) {
        (void)BASE_TRY(next());
        return {};
      }
      BASE_TRY(each());
    }
  }

  bool null_next() {
    Kind k{};
    if (!peek_kind(k) || k != Kind::ValueNull) return false;
    (void)next();
    return true;
  }

  base::Result<std::string, IndexError> string() {
    const Token t = BASE_TRY(next());
    if (t.kind != Kind::ValueString)
      return base::err(fail("invalid type: expected a string", t.offset.value));
    auto s = t.str.to_unescaped();
    if (!s) return base::err(fail(s.error().display(), t.offset.value));
    return std::move(*s).into_owned();
  }

  base::Result<std::optional<std::string>, IndexError> opt_string() {
    if (null_next()) return std::optional<std::string>();
    return std::optional<std::string>(BASE_TRY(string()));
  }

  base::Result<uint64_t, IndexError> unsigned_int() {
    const Token t = BASE_TRY(next());
    if (t.kind != Kind::ValueNumber || t.number.kind() != klt_tamber_types::Number::Kind::PosInt) {
      return base::err(fail("invalid type: expected u64", t.offset.value));
    }
    return t.number.as_pos_int();
  }

  // The text exactly as written; one that needs unescaping is refused.
  template <class E>
  base::Result<E, IndexError> enum_other() {
    const Token t = BASE_TRY(next());
    if (t.kind != Kind::ValueString || t.str.as_escaped_str().find('\\') != std::string_view::npos) {
      return base::err(fail("invalid type: expected a borrowed string", t.offset.value));
    }
    return E::from_text(t.str.as_escaped_str());
  }

  template <class E>
  base::Result<std::optional<E>, IndexError> opt_enum_other() {
    if (null_next()) return std::optional<E>();
    return std::optional<E>(BASE_TRY(enum_other<E>()));
  }

  base::Result<UpdateCondition, IndexError> update_condition() {
    const Token t = BASE_TRY(next());
    if (t.kind == Kind::ValueString) {
      const bool known = t.str.as_escaped_str() == "allowedAutoUpdateProductNames";
      return base::err(fail(known ? "invalid type: unit variant, expected newtype variant"
                                  : "unknown variant, expected `allowedAutoUpdateProductNames`",
                            t.offset.value));
    }
    if (t.kind != Kind::StartObject) return base::err(fail("expected value", t.offset.value));
    const Token key = BASE_TRY(next());
    if (key.kind != Kind::ObjectKey) return base::err(fail("expected value", key.offset.value));
    auto name = key.str.to_unescaped();
    if (!name || name->view() != "allowedAutoUpdateProductNames") {
      return base::err(fail("unknown variant, expected `allowedAutoUpdateProductNames`", key.offset.value));
    }
    UpdateCondition c;
    BASE_TRY(array([&]() -> R {
      c.allowed_auto_update_product_names.push_back(ProductName::from_text(BASE_TRY(string())));
      return {};
    }));
    const Token end = BASE_TRY(next());
    if (end.kind != Kind::EndObject) return base::err(fail("expected value", end.offset.value));
    return c;
  }

  // A record read by its member list: each named key once, read by its member's type.
  template <class T>
  base::Result<T, IndexError> record() {
    T out{};
    std::vector<std::string_view> required, optional;
    base::members::for_each(
        out, [&](const Key& m, auto&) { (m.required ? required : optional).push_back(m.wire); });
    BASE_TRY(object(
        T::NAME, std::move(required),
        [&](std::string_view key) -> R {
          R read;
          base::members::for_each(out, [&](const Key& m, auto& v) {
            if (m.wire == key) read = value(v);
          });
          return read;
        },
        std::move(optional)));
    return out;
  }

  template <class Tag>
  R value(Choice<Tag>& v) {
    v = BASE_TRY(enum_other<Choice<Tag>>());
    return {};
  }
  template <class Tag>
  R value(std::optional<Choice<Tag>>& v) {
    v = BASE_TRY(opt_enum_other<Choice<Tag>>());
    return {};
  }
  R value(std::string& v) {
    v = BASE_TRY(string());
    return {};
  }
  R value(std::optional<std::string>& v) {
    v = BASE_TRY(opt_string());
    return {};
  }
  R value(uint64_t& v) {
    v = BASE_TRY(unsigned_int());
    return {};
  }
  R value(SemVer& v) {
    const size_t at = last_;
    const std::string text = BASE_TRY(string());
    auto parsed = SemVer::parse(text);
    if (!parsed) return base::err(fail("invalid semantic version `" + text + "`", at));
    v = std::move(*parsed);
    return {};
  }
  R value(std::optional<Rollout>& v) {
    if (!null_next()) v = BASE_TRY(record<Rollout>());
    return {};
  }
  R value(UpdateCondition& v) {
    v = BASE_TRY(update_condition());
    return {};
  }
  template <class T>
  R value(T& v) requires base::Record<T> {
    v = BASE_TRY(record<T>());
    return {};
  }
  template <class T>
  R value(std::vector<T>& v) {
    return array([&]() -> R {
      T item{};
      BASE_TRY(value(item));
      v.push_back(std::move(item));
      return {};
    });
  }

  std::string_view text_;
  js::PeekableTokens tokens_;
  size_t last_ = 0;
  size_t end_offset_ = 0;
};

// ---- the choice ----

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

bool package_matches(const Package& p, const VersionChoice& in) {
  if (!p.target_triple || !(*p.target_triple == in.target_triple)) return false;
  if (!(p.variant == in.variant)) return false;
  if (in.file_type && (!p.file_type || !(*p.file_type == *in.file_type))) return false;
  return true;
}

std::string version_text(const SemVer& v) { return v.text(); }

}  // namespace

base::Result<Index, IndexError> Index::parse(std::string_view text) {
  // Trailing white space is allowed, and the tokenizer wants the document to end with its value.
  const size_t end = text.find_last_not_of(" \t\r\n");
  const std::string_view body = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  Reader reader(body);
  return reader.document();
}

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view message) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  uint64_t v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const size_t n = message.size();
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= uint64_t{p[i + b]} << (8 * b);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  uint64_t last = uint64_t{n & 0xff} << 56;
  for (size_t b = 0; i + b < n; ++b) last |= uint64_t{p[i + b]} << (8 * b);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

uint8_t system_threshold(std::string_view system_id, std::string_view current_version) {
  std::string message;
  message.reserve(system_id.size() + current_version.size() + 2);
  message.append(system_id).push_back('\xff');
  message.append(current_version).push_back('\xff');
  return static_cast<uint8_t>(siphash13(0, 0, message) % 255);
}

uint8_t remote_threshold(uint64_t start, uint64_t end, uint64_t now) {
  const double q = static_cast<double>(now - start) / static_cast<double>(end - start) * 256.0;
  if (std::isnan(q)) return 0;
  const double r = std::clamp(std::round(q), 0.0, 256.0);
  return r >= 255.0 ? 255 : static_cast<uint8_t>(r);
}

base::Result<std::optional<UpdatePackage>, Error> Index::find_next_version(
    const VersionChoice& in, const base::Url& release_url) const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return base::err(Error(Error::Kind::SystemTime));
  const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  return find_next_version_at(in, release_url, now, yeb_util::system_info::get_system_id());
}

base::Result<std::optional<UpdatePackage>, Error> Index::find_next_version_at(
    const VersionChoice& in, const base::Url& release_url, uint64_t now,
    const std::optional<std::string>& system_id) const {
  const bool supported_here = std::any_of(supported.begin(), supported.end(), [&](const Support& s) {
    if (!s.target_triple || !(*s.target_triple == in.target_triple)) return false;
    if (!(s.variant == in.variant)) return false;
    return !in.file_type || (s.file_type && *s.file_type == *in.file_type);
  });
  if (!supported_here) {
    const std::string message = "No support found for: " + in.target_triple.text() + " " + in.variant.text() +
                                " " + base::debug(in.file_type);
    BASE_ERROR(TARGET, message);
    return base::err(Error(Error::Kind::SystemNotOnChannel));
  }

  std::vector<const RemoteVersion*> candidates;
  for (const auto& v : versions) {
    if (std::none_of(v.packages.begin(), v.packages.end(),
                     [&](const Package& p) { return package_matches(p, in); }))
      continue;
    if (v.rollout && v.rollout->start > now) continue;
    if (in.apply_update_conditions) {
      const bool allowed =
          std::all_of(v.update_conditions.begin(), v.update_conditions.end(), [&](const auto& c) {
            const auto& names = c.allowed_auto_update_product_names;
            return std::find(names.begin(), names.end(), in.product_name) != names.end();
          });
      if (!allowed) continue;
    }
    candidates.push_back(&v);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const RemoteVersion* a, const RemoteVersion* b) { return a->version < b->version; });
  std::reverse(candidates.begin(), candidates.end());

  if (!system_id) return base::err(Error(Error::Kind::SystemIdNotFound));
  const uint8_t system = system_threshold(*system_id, in.current_version);
  if (candidates.empty()) return std::optional<UpdatePackage>();

  const RemoteVersion& best = *candidates.front();
  const std::string version = version_text(best.version);
  if (best.rollout) {
    if (in.ignore_rollout) {
      BASE_TRACE(TARGET, "accepted update candidate " + version + " because rollout is ignored");
    } else if (best.rollout->end < now) {
      BASE_TRACE(TARGET, "accepted update candidate " + version + " because rollout is over");
    } else {
      const uint8_t remote = remote_threshold(best.rollout->start, best.rollout->end, now);
      if (remote >= system) {
        BASE_INFO(TARGET, "accepted update candidate " + version + " with remote_threshold " +
                              std::to_string(remote) + " and system_threshold " + std::to_string(system));
      } else {
        BASE_INFO(TARGET, "rejected update candidate " + version + " because remote_threshold " +
                              std::to_string(remote) + " is below system_threshold " +
                              std::to_string(system));
        return std::optional<UpdatePackage>();
      }
    }
  }
  const auto package = std::find_if(best.packages.begin(), best.packages.end(),
                                    [&](const Package& p) { return package_matches(p, in); });
  const auto current = SemVer::parse(in.current_version);
  if (!current) return base::err(Error(Error::Kind::UnclearVersion));
  if (!(best.version > *current)) return std::optional<UpdatePackage>();
  return std::optional<UpdatePackage>(UpdatePackage{
      .version = best.version,
      .download_url = download_url(release_url, package->download),
      .sha256 = package->sha256,
      .size = package->size,
      .cli_path = package->cli_path,
  });
}

// ---- addresses ----

std::string_view default_release_url() { return TORVO_RELEASE_URL; }

namespace detail {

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

base::Result<base::Url, Error> release_url() {
  static const base::Result<base::Url, Error> cell = [] {
    std::optional<std::string> env;
    if (auto v = yeb_os_shim::env::Env::real().get("Y_DESKTOP_RELEASE_URL")) env = std::move(*v);
    std::optional<std::string> setting;
    if (!env) {
      if (auto s = yeb_settings::settings::get_string("install.releaseUrl"); s && *s)
        setting = std::move(**s);
    }
    return detail::release_url_from(env, setting);
  }();
  return cell;
}

std::string_view channel_text(Channel c) {
  static constexpr std::string_view TEXTS[] = {"stable", "beta", "qa", "nightly"};
  return TEXTS[static_cast<size_t>(c)];
}

base::Url index_endpoint(const base::Url& release, Channel) { return release.with_path("/index.json"); }

base::Url download_url(const base::Url& release, std::string_view download) {
  // Existing escapes stay; everything else a path may not hold is escaped.
  std::string path;
  if (download.empty() || download.front() != '/') path.push_back('/');
  base::percent::encode_into(path, download, base::percent::PATH, {.keep_escapes = true});
  // "." and ".." segments resolved; escapes stay as written.
  std::vector<std::string_view> segments;
  std::string_view rest(path);
  rest.remove_prefix(1);
  bool trailing = false;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (seg == ".." || seg == "%2e%2e" || seg == "%2E%2E") {
      if (!segments.empty()) segments.pop_back();
      trailing = last;
    } else if (seg == "." || seg == "%2e" || seg == "%2E") {
      trailing = last;
    } else {
      segments.push_back(seg);
      trailing = false;
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string resolved;
  for (auto seg : segments) resolved.append("/").append(seg);
  if (trailing || resolved.empty()) resolved.push_back('/');
  return release.with_path(resolved);
}

// ---- the installed package ----

base::Result<FileType, Error> get_file_type(const yeb_os_shim::Context& ctx, const Variant& variant) {
  switch (ctx.os()) {
    case yeb_os_shim::Os::Mac:
      return FileType::of(FileTypeTag::Kind::Dmg);
    case yeb_os_shim::Os::Linux:
      break;
    default:
      return base::err(Error(Error::Kind::UnsupportedPlatform));
  }
  if (variant == Variant::of(VariantTag::Kind::Headless)) return FileType::of(FileTypeTag::Kind::TarZst);
  if (!(variant == Variant::of(VariantTag::Kind::Full)))
    return base::err(Error(Error::Kind::UnsupportedPlatform));
  auto text = yeb_util::manifest::bundle_metadata_json(ctx);
  if (!text) return base::err(Error(Error::Kind::Util, text.error()));
  if (!*text) return base::err(Error(Error::Kind::BundleMetadataNotFound));
  const std::string& body = **text;
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && body.compare(first, 4, "null") == 0 &&
      body.find_first_not_of(" \t\r\n", first + 4) == std::string::npos) {
    return base::err(Error(Error::Kind::BundleMetadataNotFound));
  }
  auto metadata = yeb_util::manifest::parse_bundle_metadata(body);
  if (!metadata)
    return base::err(Error(Error::Kind::Util, yeb_util::Error(yeb_util::Error::Json{metadata.error()})));
  const auto& packaged = metadata->packaged_as;
  if (packaged.kind() == yeb_util::manifest::FileType::Kind::Other)
    return FileType::from_text(packaged.other_name());
  return FileType::from_text(packaged.name());
}

}  // namespace yeb_install::index
