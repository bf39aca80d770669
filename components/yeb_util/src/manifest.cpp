#include "yeb_util/manifest.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "yeb_util/directories.h"

namespace yeb_util::manifest {

namespace {

constexpr std::string_view FILE_TYPE_NAMES[] = {"dmg", "tarGz", "tarXz", "tarZst", "zip", "appImage", "deb"};
constexpr std::string_view OS_NAMES[] = {"macos", "linux", "windows"};

JsonError parse_error_at(std::string_view text, size_t byte, std::string message) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return JsonError(std::move(message), line, column);
}

}  // namespace

std::optional<FileType> FileType::from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(FILE_TYPE_NAMES); ++i) {
    if (FILE_TYPE_NAMES[i] == name) return FileType(static_cast<Kind>(i));
  }
  return std::nullopt;
}

std::string_view FileType::name() const {
  return kind_ == Kind::Other ? std::string_view() : FILE_TYPE_NAMES[static_cast<size_t>(kind_)];
}

base::Result<BundleMetadata, JsonError> parse_bundle_metadata(std::string_view text) {
  using nlohmann::json;
  int packaged_as_keys = 0;
  json doc;
  try {
    doc = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
      if (depth == 1 && event == json::parse_event_t::key && parsed == "packaged_as") ++packaged_as_keys;
      return true;
    });
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    if (auto colon = what.rfind(": "); colon != std::string::npos) what = what.substr(colon + 2);
    return base::err(parse_error_at(text, e.byte > 0 ? e.byte - 1 : 0, what));
  } catch (const json::exception& e) {
    // Numbers out of range and the like carry no position.
    std::string what = e.what();
    if (auto bracket = what.find("] "); bracket != std::string::npos) what = what.substr(bracket + 2);
    return base::err(JsonError(what, 0, 0));
  }
  if (!doc.is_object()) return base::err(JsonError("invalid type: expected struct BundleMetadata", 0, 0));
  if (packaged_as_keys > 1) return base::err(JsonError("duplicate field `packaged_as`", 0, 0));
  auto it = doc.find("packaged_as");
  if (it == doc.end()) return base::err(JsonError("missing field `packaged_as`", 0, 0));
  const json& v = *it;
  if (v.is_string()) {
    if (auto ft = FileType::from_name(v.get<std::string>())) return BundleMetadata{*ft};
    return base::err(JsonError("unknown variant `" + v.get<std::string>() + "`", 0, 0));
  }
  if (v.is_object() && v.size() == 1 && v.contains("other") && v["other"].is_string()) {
    return BundleMetadata{FileType::other(v["other"].get<std::string>())};
  }
  return base::err(JsonError("invalid value for `packaged_as`", 0, 0));
}

TargetTriple TargetTriple::from_text(std::string_view text) {
  for (size_t i = 0; i < std::size(TARGET_TRIPLE_TEXTS); ++i) {
    if (TARGET_TRIPLE_TEXTS[i] == text) return TargetTriple(static_cast<Kind>(i), {});
  }
  return TargetTriple(Kind::Other, std::string(text));
}

std::string_view TargetTriple::text() const {
  return kind_ == Kind::Other ? std::string_view(other_) : TARGET_TRIPLE_TEXTS[static_cast<size_t>(kind_)];
}

Os Os::from_text(std::string_view text) {
  for (size_t i = 0; i < std::size(OS_NAMES); ++i) {
    if (OS_NAMES[i] == text) return Os(static_cast<Kind>(i), {});
  }
  return Os(Kind::Other, std::string(text));
}

std::string_view Os::text() const {
  return kind_ == Kind::Other ? std::string_view(other_) : OS_NAMES[static_cast<size_t>(kind_)];
}

base::Result<std::optional<std::string>, Error> bundle_metadata_json(const yeb_os_shim::Context& ctx) {
  // This build carries no embedded metadata, so on Linux the file decides.
  if (ctx.os() != yeb_os_shim::Os::Linux) return std::optional<std::string>();
  const auto path = BASE_TRY(directories::bundle_metadata_path(ctx));
  const std::string message = "Reading metadata at path: " + base::debug(std::string_view(path.native()));
  BASE_DEBUG("yeb_util::manifest", message);
  const auto again = BASE_TRY(directories::bundle_metadata_path(ctx));
  auto text = BASE_TRY(ctx.fs().read_to_string(again));
  return std::optional<std::string>(std::move(text));
}

}  // namespace yeb_util::manifest
