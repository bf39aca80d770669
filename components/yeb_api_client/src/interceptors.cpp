#include "yeb_api_client/interceptors.h"

#include <atomic>

namespace yeb_api_client::interceptor {

namespace {
// -1 until a read succeeds; then 0 (shares) or 1 (opted out).
std::atomic<int> last_read{-1};
}  // namespace

void OptOutInterceptor::debug_fmt(base::Formatter& f) const {
  f.debug_struct("OptOutInterceptor")
      .field("override_value", override_value_)
      .field_with("_inner", [](base::Formatter& g) { g.write("()"); })
      .finish();
}

bool OptOutInterceptor::opted_out() const {
  if (override_value_) return *override_value_;
  auto v = settings_("driftQuill.shareDriftquillContentWithKLT");
  if (!v) {
    const int last = last_read.load();
    return last == 1;
  }
  const bool share = *v && (*v)->is_boolean() ? (*v)->get<bool>() : true;
  last_read.store(share ? 0 : 1);
  return !share;
}

ic::HookResult OptOutInterceptor::modify_before_signing(ic::context::RequestViewMut& view,
                                                        const ic::RuntimeComponents&, ic::ConfigBag&) const {
  view.request_mut().headers().insert(
      "x-blvn-driftquill-optout",
      klt_tamber_runtime_api::http::HeaderValue::from_static(opted_out() ? "true" : "false"));
  return {};
}

void TokenTypeInterceptor::debug_fmt(base::Formatter& f) const {
  f.debug_struct("TokenTypeInterceptor").field("is_external_idp", is_external_idp_).finish();
}

ic::HookResult TokenTypeInterceptor::modify_before_signing(ic::context::RequestViewMut& view,
                                                           const ic::RuntimeComponents&,
                                                           ic::ConfigBag&) const {
  if (is_external_idp_)
    view.request_mut().headers().insert(
        "TokenType", klt_tamber_runtime_api::http::HeaderValue::from_static("EXTERNAL_IDP"));
  return {};
}

}  // namespace yeb_api_client::interceptor
