/*
 * Chooses the update an installation should take from a release index, and works out which package
 * type is installed. The search first gathers the versions that fit the system, then judges the
 * newest of them by its rollout and by the current version. An empty optional means there is
 * nothing to install now, while an error means the question could not be answered. Clock and
 * system id are read in one thin method and passed on, so the choice itself depends on its
 * arguments and the index.
 */
#include "yeb_install/index.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "yeb_util/manifest.h"
#include "yeb_util/system_info.h"

namespace yeb_install::index {

namespace {

// A package without a target triple never matches. The file type counts only when the caller gives
// one, and then a package that states none is refused.
bool package_matches(const Package& p, const VersionChoice& in) {
  if (!p.target_triple || !(*p.target_triple == in.target_triple)) return false;
  if (!(p.variant == in.variant)) return false;
  if (in.file_type && (!p.file_type || !(*p.file_type == *in.file_type))) return false;
  return true;
}

std::string version_text(const SemVer& v) { return v.text(); }

}  // namespace

base::Result<std::optional<UpdatePackage>, Error> Index::find_next_version(
    const VersionChoice& in, const base::Url& release_url) const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Must come before the cast: a negative time would wrap to a huge unsigned one, and every
  // rollout would look finished.
  if (since.count() < 0) return base::err(Error(Error::Kind::SystemTime));
  const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  return find_next_version_at(in, release_url, now, yeb_util::system_info::get_system_id());
}

base::Result<std::optional<UpdatePackage>, Error> Index::find_next_version_at(
    const VersionChoice& in, const base::Url& release_url, uint64_t now,
    const std::optional<std::string>& system_id) const {
  // Asked before any version is looked at, so an unsupported system gets an error and not the
  // answer that no update exists.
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

  // Points into `versions`, which stays unchanged during this const call.
  std::vector<const RemoteVersion*> candidates;
  for (const auto& v : versions) {
    if (std::none_of(v.packages.begin(), v.packages.end(),
                     [&](const Package& p) { return package_matches(p, in); }))
      continue;
    // A rollout that has yet to start drops the version here, so an older one can still be chosen.
    // A start equal to `now` counts as started.
    if (v.rollout && v.rollout->start > now) continue;
    if (in.apply_update_conditions) {
      // Every condition must name the product. A version without conditions passes, but a
      // condition with an empty list lets no product through.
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

  // Checked before the empty list, so a missing id is an error even when no candidate exists or
  // the rollout is ignored.
  if (!system_id) return base::err(Error(Error::Kind::SystemIdNotFound));
  const uint8_t system = system_threshold(*system_id, in.current_version);
  if (candidates.empty()) return std::optional<UpdatePackage>();

  // Only the newest candidate is judged. If its rollout holds this system back, the answer is no
  // update, not the next older version.
  const RemoteVersion& best = *candidates.front();
  const std::string version = version_text(best.version);
  if (best.rollout) {
    if (in.ignore_rollout) {
      BASE_TRACE(TARGET, "accepted update candidate " + version + " because rollout is ignored");
    } else if (best.rollout->end < now) {
      BASE_TRACE(TARGET, "accepted update candidate " + version + " because rollout is over");
    } else {
      const uint8_t remote = remote_threshold(best.rollout->start, best.rollout->end, now);
      // Equality accepts: with a system threshold of 40, a remote threshold of 40 passes and 39
      // does not.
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
  // Always finds one, because a version became a candidate only by having a matching package. The
  // first match in the list wins.
  const auto package = std::find_if(best.packages.begin(), best.packages.end(),
                                    [&](const Package& p) { return package_matches(p, in); });
  const auto current = SemVer::parse(in.current_version);
  if (!current) return base::err(Error(Error::Kind::UnclearVersion));
  // The same or an older version is no update: 1.2.0 installed and 1.2.0 offered gives an empty
  // optional.
  if (!(best.version > *current)) return std::optional<UpdatePackage>();
  return std::optional<UpdatePackage>(UpdatePackage{
      .version = best.version,
      .download_url = download_url(release_url, package->download),
      .sha256 = package->sha256,
      .size = package->size,
      .cli_path = package->cli_path,
  });
}

// The installed package.

base::Result<FileType, Error> get_file_type(const yeb_os_shim::Context& ctx, const Variant& variant) {
  // On Mac the answer is the same for every variant; on Linux the variant decides, and only Full
  // needs the bundle metadata.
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
  // A document holding just `null`, with or without whitespace around it, counts as absent
  // metadata. Text such as `nullx` goes on to the parser and fails there.
  if (first != std::string::npos && body.compare(first, 4, "null") == 0 &&
      body.find_first_not_of(" \t\r\n", first + 4) == std::string::npos) {
    return base::err(Error(Error::Kind::BundleMetadataNotFound));
  }
  auto metadata = yeb_util::manifest::parse_bundle_metadata(body);
  if (!metadata)
    return base::err(Error(Error::Kind::Util, yeb_util::Error(yeb_util::Error::Json{metadata.error()})));
  const auto& packaged = metadata->packaged_as;
  // The manifest's file type and the index's are separate types, so the value crosses over as
  // text, and a kind of Other hands on its own name.
  if (packaged.kind() == yeb_util::manifest::FileType::Kind::Other)
    return FileType::from_text(packaged.other_name());
  return FileType::from_text(packaged.name());
}

}  // namespace yeb_install::index
