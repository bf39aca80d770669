#pragma once
// The dashboard page's sign-in requests served by the sign-in library: the stored tokens, the
// device-code sign-in, the browser sign-in with a proof key, the sign-in portal (with its social
// sign-in) and the external identity provider's sign-in.

#include <memory>

#include "yeb_desktop_api/services.h"

namespace yeb_desktop::handlers::page_sign_in {

std::shared_ptr<yeb_desktop_api::services::SignIn> sign_in();

}  // namespace yeb_desktop::handlers::page_sign_in
