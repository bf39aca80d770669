/*
 * One response built from the input passes through the registration, device authorization and
 * token readers, so all see the same bytes.
 */
#include "klt_sdk_ssooidc/client.h"
#include "responses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace op = klt_sdk_ssooidc::operation;
  const auto r = fuzz_responses::make(data, size);
  fuzz_responses::read<op::RegisterClient>(r);
  fuzz_responses::read<op::StartDeviceAuthorization>(r);
  fuzz_responses::read<op::CreateToken>(r);
  return 0;
}
