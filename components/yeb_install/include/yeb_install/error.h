#pragma once
// The one error of the update and uninstall code. Variants that wrap a lower layer's error show
// that error's text unchanged; the others have fixed texts.

#include <string>

#include "base/debug.h"
#include "base/error.h"

namespace yeb_install {

class Error : public base::Error {
 public:
  enum class Kind {
    Io,
    UnsupportedPlatform,
    Util,
    Integration,
    Settings,
    Http,
    PathConversionError,
    VersionParse,
    SystemTime,
    EnumParse,
    UnclearVersion,
    PackageManaged,
    UpdateFailed,
    UpdateFailedPermissions,
    SecurityFramework,
    SystemNotOnChannel,
    ManifestNotFound,
    UpdateInProgress,
    Nul,
    SystemIdNotFound,
    BundleMetadataNotFound,
    UnsupportedVariant,
    // Older names some callers still use.
    Request = Http,
    Semver = VersionParse,
    ParseEnum = EnumParse,
  };
  // `text`: the wrapped error's text, or the variant's own payload text where it carries one.
  explicit Error(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  // Wraps a lower layer's error: its display text is shown, its Debug form is the payload's.
  Error(Kind kind, const base::Error& cause)
      : kind_(kind), text_(cause.display()), payload_debug_(cause.debug()) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
  std::string text_;
  std::string payload_debug_;
};

}  // namespace yeb_install
