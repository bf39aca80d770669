#include "klt_types/os_shim_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <variant>
#include <vector>

#include "base/atomic_file.h"
#include "base/scoped_fd.h"

namespace klt_types::os_shim_internal {

namespace {

std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    if (!c.empty() && c != ".") out.push_back(c.string());
  }
  return out;
}

base::Result<std::string, base::IoError> read_real(const std::string& path) {
  base::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::err(base::IoError::last_os_error());
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::err(base::IoError::last_os_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

base::Result<void, base::IoError> write_real(const std::string& path, std::string_view contents) {
  // Readable by the user alone, whatever the mask.
  return base::write_file_atomically(path, contents, 0600);
}

}  // namespace

struct Fs::Fake {
  struct Map {
    mutable std::mutex mu;
    FileMap files;
  };
  struct Namespaced {
    std::string real_path;
    std::string namespaced_to;

    // The real path for `path`, or nothing when it lies outside the prefix.
    std::optional<std::string> map(std::string_view path) const {
      const auto prefix = components(namespaced_to);
      const auto parts = components(std::filesystem::path(path));
      const bool absolute_prefix = !namespaced_to.empty() && namespaced_to.front() == '/';
      const bool absolute_path = !path.empty() && path.front() == '/';
      if (absolute_prefix != absolute_path || parts.size() < prefix.size()) return std::nullopt;
      for (size_t i = 0; i < prefix.size(); ++i) {
        if (parts[i] != prefix[i]) return std::nullopt;
      }
      std::filesystem::path out(real_path);
      for (size_t i = prefix.size(); i < parts.size(); ++i) out /= parts[i];
      return out.string();
    }
  };
  std::variant<Map, Namespaced> inner;
};

Fs Fs::from_map(FileMap files) {
  auto fake = std::make_shared<Fake>();
  fake->inner.emplace<Fake::Map>().files = std::move(files);
  return Fs(std::move(fake));
}

Fs Fs::namespaced(std::string real_path, std::string namespaced_to) {
  auto fake = std::make_shared<Fake>();
  fake->inner = Fake::Namespaced{std::move(real_path), std::move(namespaced_to)};
  return Fs(std::move(fake));
}

base::Result<std::string, base::IoError> Fs::read_file(std::string_view path) const {
  if (!fake_) return read_real(std::string(path));
  if (auto* m = std::get_if<Fake::Map>(&fake_->inner)) {
    std::lock_guard lock(m->mu);
    auto it = m->files.find(path);
    if (it == m->files.end()) return base::err(base::IoError(base::IoErrorKind::NotFound));
    return it->second;
  }
  auto real = std::get<Fake::Namespaced>(fake_->inner).map(path);
  if (!real) return base::err(base::IoError(base::IoErrorKind::NotFound));
  return read_real(*real);
}

base::Result<void, base::IoError> Fs::write_file(std::string_view path, std::string_view contents) const {
  if (!fake_) return write_real(std::string(path), contents);
  if (auto* m = std::get_if<Fake::Map>(&fake_->inner)) {
    std::lock_guard lock(m->mu);
    m->files.insert_or_assign(std::string(path), std::string(contents));
    return {};
  }
  auto real = std::get<Fake::Namespaced>(fake_->inner).map(path);
  if (!real) return base::err(base::IoError(base::IoErrorKind::NotFound));
  return write_real(*real, contents);
}

void Fs::debug_fmt(base::Formatter& f) const {
  f.debug_tuple("Fs")
      .field_with([&](base::Formatter& ff) {
        if (!fake_) {
          ff.write("Real");
          return;
        }
        ff.debug_tuple("Fake")
            .field_with([&](base::Formatter& g) {
              if (auto* m = std::get_if<Fake::Map>(&fake_->inner)) {
                std::lock_guard lock(m->mu);
                // File contents may be tokens: only the paths are shown.
                auto list = g.debug_tuple("MapFs");
                list.field_with([&](base::Formatter& h) {
                  auto set = h.debug_set();
                  for (const auto& [p, _] : m->files) set.entry(p);
                  set.finish();
                });
                list.finish();
              } else {
                const auto& n = std::get<Fake::Namespaced>(fake_->inner);
                g.debug_struct("NamespacedFs")
                    .field("real_path", n.real_path)
                    .field("namespaced_to", n.namespaced_to)
                    .finish();
              }
            })
            .finish();
      })
      .finish();
}

}  // namespace klt_types::os_shim_internal
