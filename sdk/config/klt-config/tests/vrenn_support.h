#pragma once
// A provider configuration over a fixed environment, and the scripted loopback server.

#include <memory>

#include "klt_config/provider_config.h"
#include "klt_tamber_http_client_testing/servers.h"

namespace vrenn_test {

inline klt_config::provider_config::ProviderConfig config(klt_types::os_shim_internal::VarMap vars = {}) {
  return klt_config::provider_config::ProviderConfig()
      .with_env(klt_types::os_shim_internal::Env::from_map(std::move(vars)))
      .with_fs(klt_types::os_shim_internal::Fs::from_map({}));
}

inline std::string reply(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

inline std::string token_reply(const std::string& token = "TOKEN-1", const std::string& ttl = "21600") {
  return reply(200, token, "x-klt-vexa-metadata-token-ttl-seconds: " + ttl + "\r\n");
}

}  // namespace vrenn_test
