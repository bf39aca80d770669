#pragma once
// The dashboard page's sign-in requests served by the sign-in library: the stored tokens, the
// device-code sign-in and the browser sign-in with a proof key.

#include <memory>

#include "yeb_desktop_api/services.h"

namespace yeb_desktop::request::page_sign_in {

std::shared_ptr<yeb_desktop_api::services::SignIn> sign_in();

}  // namespace yeb_desktop::request::page_sign_in
