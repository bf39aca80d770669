#pragma once
// The dashboard's code-assistant service: the profiles the user may choose and the customisations
// of the chosen one, through the bearer-token client of the stored sign-in.

#include <memory>

#include "yeb_desktop_api/services.h"

namespace yeb_desktop::handlers::driftquill {

std::shared_ptr<yeb_desktop_api::services::Driftquill> page_driftquill();

}  // namespace yeb_desktop::handlers::driftquill
