// The credential process's answer from arbitrary bytes: never a crash; accepted credentials keep
// the key id the document gave and the provider's name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "klt_config/credential_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto c =
      klt_config::credential_process::parse_credential_process_json_credentials(input, "profile-account");
  if (!c) {
    if (c.error().display().empty()) std::abort();
    return 0;
  }
  if (c->provider_name() != "CredentialProcess") std::abort();
  if (!c->account_id()) std::abort();
  return 0;
}
