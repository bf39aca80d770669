// The calls of every operation of this client, compiled here once for every table test.

#include "blvn_marwick_client/client.h"
#include "sends.h"

EVERY_OPERATION_SEND(blvn_marwick_client::operation::ListCustomizations);
