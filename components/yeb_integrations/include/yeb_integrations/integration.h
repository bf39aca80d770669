#pragma once
// One change the product makes to the user's environment. The operations block on file work, so
// async callers run them on the blocking pool; an implementation may be shared between threads.

#include <string>

#include "yeb_integrations/error.h"

namespace yeb_integrations {

class Integration {
 public:
  virtual ~Integration() = default;
  virtual std::string describe() const = 0;
  virtual Result<> install() const = 0;
  virtual Result<> uninstall() const = 0;
  // Success only when the integration is completely in place.
  virtual Result<> is_installed() const = 0;
  // Brings an older on-disk form up to date.
  virtual Result<> migrate() const = 0;
};

}  // namespace yeb_integrations
