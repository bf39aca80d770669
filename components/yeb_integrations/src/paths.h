#pragma once

#include "yeb_integrations/error.h"

namespace yeb_integrations::detail {

// `p` with the leading components `base` removed.
Result<Path> strip_prefix(const Path& p, const Path& base);

}  // namespace yeb_integrations::detail
