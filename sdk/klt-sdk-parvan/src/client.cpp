#include "klt_sdk_parvan/client.h"

namespace klt_sdk_parvan {

const klt_endpoint_lib::partition::DefaultPartitionResolver& Traits::partitions() {
  static const klt_endpoint_lib::partition::DefaultPartitionResolver table("klt_sdk_parvan::endpoint_lib");
  return table;
}

base::Task<base::Result<types::AssumeRoleOutput, SdkError<operation::AssumeRole>>> Client::assume_role(
    types::AssumeRoleInput input) const {
  return klt_client_frame::operation::send<operation::AssumeRole, Traits>(handle(), std::move(input));
}

base::Task<
    base::Result<types::AssumeRoleWithWebIdentityOutput, SdkError<operation::AssumeRoleWithWebIdentity>>>
Client::assume_role_with_web_identity(types::AssumeRoleWithWebIdentityInput input) const {
  return klt_client_frame::operation::send<operation::AssumeRoleWithWebIdentity, Traits>(handle(),
                                                                                         std::move(input));
}

}  // namespace klt_sdk_parvan
