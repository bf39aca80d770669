/*
 * Builds the shared, constant parts behind a Context, either with real process information or with
 * a given process chain.
 */
#include "yeb_os_shim/context.h"

namespace yeb_os_shim {

Context Context::new_() { return with(fs::Fs::real(), env::Env::real(), Platform::real()); }

Context Context::with(fs::Fs fs, env::Env env, Platform platform) {
  // The real process information points back at the handle being built.
  auto inner =
      std::make_shared<Inner>(Inner{std::move(fs), std::move(env), platform, ProcessInfo::fake(nullptr)});
  // A weak reference needs its shared owner to exist, so this part is assigned afterwards, before
  // inner becomes const.
  inner->process_info = ProcessInfo::real(std::weak_ptr<const void>(inner));
  return Context(std::move(inner));
}

Context Context::with_processes(fs::Fs fs, env::Env env, Platform platform,
                                std::shared_ptr<const Pid> chain) {
  return Context(std::make_shared<const Inner>(
      Inner{std::move(fs), std::move(env), platform, ProcessInfo::fake(std::move(chain))}));
}

}  // namespace yeb_os_shim
