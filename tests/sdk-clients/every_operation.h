#pragma once
// Every operation of every generated client, with an input it accepts, the auth scheme it goes out
// with and a success body its reader takes: the rows of the tests that hold a rule across all of
// them.

#include <string>
#include <tuple>

#include "blvn_bramble_telemetry_client/client.h"
#include "blvn_driftquill_client/client.h"
#include "blvn_marwick_client/client.h"
#include "klt_sdk_parvan/client.h"
#include "klt_sdk_sagaroidentity/client.h"
#include "klt_sdk_sso/client.h"
#include "klt_sdk_ssooidc/client.h"
#include "sends/sends.h"

// Defined in sends/: the table tests call these without compiling them again.
extern EVERY_OPERATION_SEND(klt_sdk_ssooidc::operation::RegisterClient);
extern EVERY_OPERATION_SEND(klt_sdk_ssooidc::operation::StartDeviceAuthorization);
extern EVERY_OPERATION_SEND(klt_sdk_ssooidc::operation::CreateToken);
extern EVERY_OPERATION_SEND(klt_sdk_parvan::operation::AssumeRole);
extern EVERY_OPERATION_SEND(klt_sdk_parvan::operation::AssumeRoleWithWebIdentity);
extern EVERY_OPERATION_SEND(klt_sdk_sso::operation::GetRoleCredentials);
extern EVERY_OPERATION_SEND(klt_sdk_sagaroidentity::operation::GetId);
extern EVERY_OPERATION_SEND(klt_sdk_sagaroidentity::operation::GetCredentialsForIdentity);
extern EVERY_OPERATION_SEND(blvn_driftquill_client::operation::ListAvailableProfiles);
extern EVERY_OPERATION_SEND(blvn_driftquill_client::operation::ListAvailableCustomizations);
extern EVERY_OPERATION_SEND(blvn_driftquill_client::operation::SendTelemetryEvent);
extern EVERY_OPERATION_SEND(blvn_marwick_client::operation::ListCustomizations);
extern EVERY_OPERATION_SEND(blvn_bramble_telemetry_client::operation::PostMetrics);

namespace every_operation {

enum class Auth { None, SigV4, Bearer };

// One operation of one client, with an input it accepts and a success body its reader takes.
template <class C, class Op>
struct Row {
  using Client = C;
  using Operation = Op;
  Auth auth;
  typename Op::Input input;
  std::string ok_body = "{}";
};

template <class Op>
inline std::string xml_ok() {
  return "<" + std::string(Op::XML_ROOT) + "><" + std::string(Op::XML_RESULT) + "/></" +
         std::string(Op::XML_ROOT) + ">";
}

inline auto rows() {
  namespace oidc = klt_sdk_ssooidc;
  namespace sts = klt_sdk_parvan;
  namespace sso = klt_sdk_sso;
  namespace pool = klt_sdk_sagaroidentity;
  namespace dq = blvn_driftquill_client;
  namespace mw = blvn_marwick_client;
  namespace bt = blvn_bramble_telemetry_client;
  return std::make_tuple(
      Row<oidc::Client, oidc::operation::RegisterClient>{Auth::None, {}},
      Row<oidc::Client, oidc::operation::StartDeviceAuthorization>{Auth::None, {}},
      Row<oidc::Client, oidc::operation::CreateToken>{Auth::None, {}},
      Row<sts::Client, sts::operation::AssumeRole>{Auth::SigV4, {}, xml_ok<sts::operation::AssumeRole>()},
      Row<sts::Client, sts::operation::AssumeRoleWithWebIdentity>{
          Auth::None, {}, xml_ok<sts::operation::AssumeRoleWithWebIdentity>()},
      Row<sso::Client, sso::operation::GetRoleCredentials>{Auth::None, {.role_name = "r", .account_id = "1"}},
      Row<pool::Client, pool::operation::GetId>{Auth::None, {}},
      Row<pool::Client, pool::operation::GetCredentialsForIdentity>{Auth::None, {}},
      Row<dq::Client, dq::operation::ListAvailableProfiles>{Auth::Bearer, {}},
      Row<dq::Client, dq::operation::ListAvailableCustomizations>{Auth::Bearer, {}},
      Row<dq::Client, dq::operation::SendTelemetryEvent>{Auth::Bearer, {}},
      Row<mw::Client, mw::operation::ListCustomizations>{Auth::SigV4, {}},
      Row<bt::Client, bt::operation::PostMetrics>{Auth::SigV4, {}});
}

// Calls `f(row)` for every row.
template <class F>
inline void each_row(F&& f) {
  const auto all = rows();
  std::apply([&](const auto&... r) { (f(r), ...); }, all);
}

}  // namespace every_operation
