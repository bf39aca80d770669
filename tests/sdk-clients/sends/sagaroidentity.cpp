// The calls of every operation of this client, compiled here once for every table test.

#include "klt_sdk_sagaroidentity/client.h"
#include "sends.h"

EVERY_OPERATION_SEND(klt_sdk_sagaroidentity::operation::GetId);
EVERY_OPERATION_SEND(klt_sdk_sagaroidentity::operation::GetCredentialsForIdentity);
