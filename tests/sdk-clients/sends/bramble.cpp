// The calls of every operation of this client, compiled here once for every table test.

#include "blvn_bramble_telemetry_client/client.h"
#include "sends.h"

EVERY_OPERATION_SEND(blvn_bramble_telemetry_client::operation::PostMetrics);
