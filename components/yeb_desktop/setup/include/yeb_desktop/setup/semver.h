#pragma once
// The install module orders versions with the update code's semantic versions.

#include "yeb_install/semver.h"

namespace yeb_desktop::setup::install {
using yeb_install::SemVer;
}  // namespace yeb_desktop::setup::install
