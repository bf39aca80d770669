#pragma once
// Shared handles to components (see klt_tamber_types/shared.h, where the async sleep and time
// sources below this library find them too).

#include "klt_tamber_types/shared.h"

namespace klt_tamber_runtime_api::shared {
using klt_tamber_types::shared::maybe_shared;
using klt_tamber_types::shared::Shared;
}  // namespace klt_tamber_runtime_api::shared
