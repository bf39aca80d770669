/*
 * Reads one response built from the input as the answer to both role operations, success or error.
 */
#include "klt_sdk_parvan/client.h"
#include "responses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace op = klt_sdk_parvan::operation;
  const auto r = fuzz_responses::make(data, size);
  fuzz_responses::read<op::AssumeRole>(r);
  fuzz_responses::read<op::AssumeRoleWithWebIdentity>(r);
  return 0;
}
