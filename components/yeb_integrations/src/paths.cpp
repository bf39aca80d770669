/*
 * Compares whole path components, so base /a/b turns /a/b/c into c but fails on /a/bc; equal paths
 * give an empty path.
 */
#include "paths.h"

namespace yeb_integrations::detail {

Result<Path> strip_prefix(const Path& p, const Path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    if (bi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return base::err(Error(StripPrefixError{}));
    ++pi;
  }
  Path rest;
  for (; pi != p.end(); ++pi) rest /= *pi;
  return rest;
}

}  // namespace yeb_integrations::detail
