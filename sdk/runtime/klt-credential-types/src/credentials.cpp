/*
 * Writes the expiry and feature-list parts of the Debug text, called back from debug_fmt.
 */
#include "klt_credential_types/credentials.h"

#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/date_time/format.h"

namespace klt_credential_types {

void Credentials::expires_after_fmt(base::Formatter& f) const {
  const auto& at = inner_->expires_after;
  if (!at) {
    f.debug(std::string_view("never"));
    return;
  }
  if (auto since = at->since_epoch()) {
    // Only whole seconds are kept, so a fraction never reaches the text.
    const auto whole = klt_tamber_types::DateTime::from_parts(static_cast<int64_t>(since->as_secs()), 0);
    if (auto text = klt_tamber_types::date_time::format::rfc3339::format(whole)) {
      f.debug(std::string_view(*text));
      return;
    }
  }
  f.debug(*at);
}

// Dereferences features_ unchecked; debug_fmt calls it only when the list exists.
void Credentials::property_fmt(base::Formatter& f) const {
  f.write("TypeErasedBox[Clone]:");
  f.debug(*features_);
}

}  // namespace klt_credential_types
