#pragma once

#include <memory>

#include "base/async/runtime.h"
#include "klt_config/provider_config.h"

namespace klt_config_test {

inline base::Runtime& rt() {
  static auto r = base::Runtime::build({.worker_threads = 4}).value();
  return *r;
}

template <class T>
T run(base::Task<T> task) {
  return base::block_on(rt(), std::move(task));
}

inline klt_config::provider_config::ProviderConfig config(klt_types::os_shim_internal::VarMap vars,
                                                          klt_types::os_shim_internal::FileMap files = {}) {
  return klt_config::provider_config::ProviderConfig()
      .with_env(klt_types::os_shim_internal::Env::from_map(std::move(vars)))
      .with_fs(klt_types::os_shim_internal::Fs::from_map(std::move(files)));
}

}  // namespace klt_config_test
