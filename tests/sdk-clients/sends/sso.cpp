// The calls of every operation of this client, compiled here once for every table test.

#include "klt_sdk_sso/client.h"
#include "sends.h"

EVERY_OPERATION_SEND(klt_sdk_sso::operation::GetRoleCredentials);
