// The calls of every operation of this client, compiled here once for every table test.

#include "klt_sdk_parvan/client.h"
#include "sends.h"

EVERY_OPERATION_SEND(klt_sdk_parvan::operation::AssumeRole);
EVERY_OPERATION_SEND(klt_sdk_parvan::operation::AssumeRoleWithWebIdentity);
