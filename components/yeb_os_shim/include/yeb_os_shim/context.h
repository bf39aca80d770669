#pragma once
// The one handle through which testable code reaches the file system, the environment and the
// platform. Copies share the same parts.

#include <cstdint>
#include <memory>

#include "yeb_os_shim/env.h"
#include "yeb_os_shim/fs.h"
#include "yeb_os_shim/platform.h"

namespace yeb_os_shim {

// One record of a fake process chain: a process id and, optionally, its parent's record.
struct Pid {
  uint32_t pid = 0;
  std::shared_ptr<const Pid> parent;
};

// The process-information part. The real form refers weakly back to the handle that holds it (so
// the handle and its part never keep each other alive); the fake form is a chain of records.
class ProcessInfo {
 public:
  static ProcessInfo real(std::weak_ptr<const void> owner) { return ProcessInfo(std::move(owner), nullptr); }
  static ProcessInfo fake(std::shared_ptr<const Pid> chain) { return ProcessInfo({}, std::move(chain)); }

  bool is_fake() const { return chain_ != nullptr; }
  // The handle that holds the real form, while it lives.
  std::shared_ptr<const void> owner() const { return owner_.lock(); }
  const Pid* chain() const { return chain_.get(); }

 private:
  ProcessInfo(std::weak_ptr<const void> owner, std::shared_ptr<const Pid> chain)
      : owner_(std::move(owner)), chain_(std::move(chain)) {}
  std::weak_ptr<const void> owner_;
  std::shared_ptr<const Pid> chain_;
};

class Context {
 public:
  // Every part real.
  static Context new_();
  // A handle with the given parts; tests substitute any of them.
  static Context with(fs::Fs fs, env::Env env, Platform platform);
  // The same with a fake process chain in place of the real process information.
  static Context with_processes(fs::Fs fs, env::Env env, Platform platform, std::shared_ptr<const Pid> chain);

  const fs::Fs& fs() const { return inner_->fs; }
  const env::Env& env() const { return inner_->env; }
  const Platform& platform() const { return inner_->platform; }
  Os os() const { return inner_->platform.os(); }
  const ProcessInfo& process_info() const { return inner_->process_info; }

 private:
  struct Inner {
    fs::Fs fs;
    env::Env env;
    Platform platform;
    ProcessInfo process_info;
  };
  explicit Context(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

}  // namespace yeb_os_shim
