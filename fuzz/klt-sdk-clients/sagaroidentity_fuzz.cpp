/*
 * Tries one response built from the input against the id and credentials readers; its status
 * selects output or error reading.
 */
#include "klt_sdk_sagaroidentity/client.h"
#include "responses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace op = klt_sdk_sagaroidentity::operation;
  const auto r = fuzz_responses::make(data, size);
  fuzz_responses::read<op::GetId>(r);
  fuzz_responses::read<op::GetCredentialsForIdentity>(r);
  return 0;
}
