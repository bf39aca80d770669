// The calls of every operation of this client, compiled here once for every table test.

#include "klt_sdk_ssooidc/client.h"
#include "sends.h"

EVERY_OPERATION_SEND(klt_sdk_ssooidc::operation::RegisterClient);
EVERY_OPERATION_SEND(klt_sdk_ssooidc::operation::StartDeviceAuthorization);
EVERY_OPERATION_SEND(klt_sdk_ssooidc::operation::CreateToken);
