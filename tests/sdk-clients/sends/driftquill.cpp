// The calls of every operation of this client, compiled here once for every table test.

#include "blvn_driftquill_client/client.h"
#include "sends.h"

EVERY_OPERATION_SEND(blvn_driftquill_client::operation::ListAvailableProfiles);
EVERY_OPERATION_SEND(blvn_driftquill_client::operation::ListAvailableCustomizations);
EVERY_OPERATION_SEND(blvn_driftquill_client::operation::SendTelemetryEvent);
