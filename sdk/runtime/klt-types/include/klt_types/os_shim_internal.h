#pragma once
// The process environment and the file system as SDK code sees them: the real ones, or substitutes
// fixed when the handle is made, so configuration loading can run against a controlled world.
// Every environment lookup and file access of the configuration code goes through these two doors.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/env.h"
#include "base/error.h"
#include "base/io_error.h"
#include "base/result.h"

namespace klt_types::os_shim_internal {

// Why a variable could not be read: it is absent, or its value is not UTF-8 text (the raw bytes
// are kept).
using VarError = base::env::VarError;

using VarMap = base::env::VarMap;

class Env {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::os_shim_internal::Env";

  // The default is the process environment, read anew at every lookup. Both are base's
  // environment underneath, so one seam decides what the program sees.
  Env() = default;
  static Env real() { return Env(); }
  static Env from_map(VarMap vars) { return Env(base::env::Env::fake(std::move(vars))); }
  static Env from_pairs(std::initializer_list<std::pair<const std::string, std::string>> vars) {
    return from_map(VarMap(vars));
  }

  [[nodiscard]] base::Result<std::string, VarError> get(std::string_view name) const {
    return env_.get(name);
  }
  bool is_real() const { return env_.is_real(); }

  // Values are never shown: they may hold secrets.
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Env")
        .field_with("0", [&](base::Formatter& ff) { ff.write(is_real() ? "Real" : "Fake"); })
        .finish();
  }

 private:
  explicit Env(base::env::Env env) : env_(std::move(env)) {}
  base::env::Env env_ = base::env::Env::real();
};

using FileMap = std::map<std::string, std::string, std::less<>>;

// The file system. The operations run to their end on the calling thread (they are quick local
// file calls), so they are plain calls rather than tasks.
class Fs {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::os_shim_internal::Fs";

  Fs() = default;
  static Fs real() { return Fs(); }
  // Paths are keys byte for byte: no normalisation and no "~" expansion.
  static Fs from_map(FileMap files);
  static Fs from_pairs(std::initializer_list<std::pair<const std::string, std::string>> files) {
    return from_map(FileMap(files));
  }
  // Paths under `namespaced_to` (compared component by component) are served from `real_path`;
  // every other path does not exist.
  static Fs namespaced(std::string real_path, std::string namespaced_to);

  [[nodiscard]] base::Result<std::string, base::IoError> read_file(std::string_view path) const;
  // On the real file system a file is written whole through a temporary file beside it and a
  // rename, with mode 0600: a crash never leaves a cut file and token caches are never readable by
  // others. Missing parent folders are not created.
  [[nodiscard]] base::Result<void, base::IoError> write_file(std::string_view path,
                                                             std::string_view contents) const;

  void debug_fmt(base::Formatter& f) const;

  struct Fake;

 private:
  explicit Fs(std::shared_ptr<Fake> fake) : fake_(std::move(fake)) {}
  std::shared_ptr<Fake> fake_;
};

}  // namespace klt_types::os_shim_internal
