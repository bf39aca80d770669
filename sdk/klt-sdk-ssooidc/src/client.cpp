#include "klt_sdk_ssooidc/client.h"

namespace klt_sdk_ssooidc {

const klt_endpoint_lib::partition::DefaultPartitionResolver& Traits::partitions() {
  static const klt_endpoint_lib::partition::DefaultPartitionResolver table("klt_sdk_ssooidc::endpoint_lib");
  return table;
}

base::Task<base::Result<types::RegisterClientOutput, SdkError<operation::RegisterClient>>>
Client::register_client(types::RegisterClientInput input) const {
  return klt_client_frame::operation::send<operation::RegisterClient, Traits>(handle(), std::move(input));
}

base::Task<base::Result<types::StartDeviceAuthorizationOutput, SdkError<operation::StartDeviceAuthorization>>>
Client::start_device_authorization(types::StartDeviceAuthorizationInput input) const {
  return klt_client_frame::operation::send<operation::StartDeviceAuthorization, Traits>(handle(),
                                                                                        std::move(input));
}

base::Task<base::Result<types::CreateTokenOutput, SdkError<operation::CreateToken>>> Client::create_token(
    types::CreateTokenInput input) const {
  return klt_client_frame::operation::send<operation::CreateToken, Traits>(handle(), std::move(input));
}

}  // namespace klt_sdk_ssooidc
