#include "yeb_os_shim/context.h"

namespace yeb_os_shim {

Context Context::new_() { return with(fs::Fs::real(), env::Env::real(), Platform::real()); }

Context Context::with(fs::Fs fs, env::Env env, Platform platform) {
  return Context(std::make_shared<const Inner>(Inner{std::move(fs), std::move(env), platform}));
}

}  // namespace yeb_os_shim
