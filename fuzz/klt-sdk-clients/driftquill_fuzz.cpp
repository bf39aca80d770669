#include "blvn_bramble_telemetry_client/client.h"
#include "blvn_driftquill_client/client.h"
#include "responses.h"

// The listing readers (profiles with every nested setting and the identity union, customisations)
// on success bodies; the shared error reading (metadata, code, exception body) on error bodies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace op = blvn_driftquill_client::operation;
  const auto r = fuzz_responses::make(data, size);
  fuzz_responses::read<op::ListAvailableProfiles>(r);
  fuzz_responses::read<op::ListAvailableCustomizations>(r);
  fuzz_responses::read<blvn_bramble_telemetry_client::operation::PostMetrics>(r);
  return 0;
}
