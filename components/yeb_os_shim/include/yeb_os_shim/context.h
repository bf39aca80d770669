#pragma once
// The one handle through which testable code reaches the file system, the environment and the
// platform. Copies share the same parts.

#include <memory>

#include "yeb_os_shim/env.h"
#include "yeb_os_shim/fs.h"
#include "yeb_os_shim/platform.h"

namespace yeb_os_shim {

class Context {
 public:
  // Every part real.
  static Context new_();
  // A handle with the given parts; tests substitute any of them.
  static Context with(fs::Fs fs, env::Env env, Platform platform);

  const fs::Fs& fs() const { return inner_->fs; }
  const env::Env& env() const { return inner_->env; }
  const Platform& platform() const { return inner_->platform; }
  Os os() const { return inner_->platform.os(); }

 private:
  struct Inner {
    fs::Fs fs;
    env::Env env;
    Platform platform;
  };
  explicit Context(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

}  // namespace yeb_os_shim
