/*
 * Turns an Error into text, either a message for people or a debug form that names the kind. Both
 * methods only read the error: kind_ picks the wording, text_ carries the detail, and
 * payload_debug_ matters to the debug form alone.
 */
#include "yeb_install/error.h"

namespace yeb_install {

std::string Error::display() const {
  switch (kind_) {
    case Kind::UnsupportedPlatform:
      return "unsupported platform";
    case Kind::PathConversionError:
      return "error converting path";
    case Kind::SystemTime:
      return "second time provided was later than self";
    case Kind::EnumParse:
      return "Matching variant not found";
    case Kind::UnclearVersion:
      return "could not determine app version";
    case Kind::PackageManaged:
      return "please update from your package manager";
    // These two kinds read alike here; only kind_ and the debug form tell them apart.
    case Kind::UpdateFailed:
    case Kind::UpdateFailedPermissions:
      return "failed to update: `" + text_ + "`";
    case Kind::SecurityFramework:
      return "failed to update due to auth error: `" + text_ + "`";
    case Kind::SystemNotOnChannel:
      return "your system is not supported on this channel";
    case Kind::ManifestNotFound:
      return "manifest not found";
    case Kind::UpdateInProgress:
      return "Update in progress";
    case Kind::Nul:
      return "could not convert path to cstring";
    case Kind::SystemIdNotFound:
      return "failed to get system id";
    case Kind::BundleMetadataNotFound:
      return "unable to find the bundled metadata";
    case Kind::UnsupportedVariant:
      return "unsupported variant: " + text_;
    case Kind::Io:
    case Kind::Util:
    case Kind::Integration:
    case Kind::Settings:
    case Kind::Http:
    case Kind::VersionParse:
      return text_;
  }
  // Reached only if kind_ holds a value that no case names.
  return text_;
}

void Error::debug_fmt(base::Formatter& f) const {
  // Indexed by the numeric value of kind_, so the order must follow the declaration of Kind, and a
  // new kind needs its entry at the same position.
  static constexpr const char* NAMES[] = {
      "Io",
      "UnsupportedPlatform",
      "Util",
      "Integration",
      "Settings",
      "Http",
      "PathConversionError",
      "VersionParse",
      "SystemTime",
      "EnumParse",
      "UnclearVersion",
      "PackageManaged",
      "UpdateFailed",
      "UpdateFailedPermissions",
      "SecurityFramework",
      "SystemNotOnChannel",
      "ManifestNotFound",
      "UpdateInProgress",
      "Nul",
      "SystemIdNotFound",
      "BundleMetadataNotFound",
      "UnsupportedVariant",
  };
  const char* name = NAMES[static_cast<size_t>(kind_)];
  // A payload wins over text_ and is written as it stands, since it is already in debug form. With
  // both empty the bare name remains, such as `SystemTime`.
  if (!payload_debug_.empty()) {
    f.write(name);
    f.write("(");
    f.write(payload_debug_);
    f.write(")");
  } else if (text_.empty()) {
    f.write(name);
  } else {
    f.debug_tuple(name).field(text_).finish();
  }
}

}  // namespace yeb_install
