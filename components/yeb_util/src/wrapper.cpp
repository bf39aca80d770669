#include "yeb_util/wrapper.h"

#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/utf8.h"

namespace yeb_util::wrapper {

namespace detail {
std::string script_text(const std::filesystem::path& dir, bool chat) {
  std::string quoted;
  for (char c : base::utf8::lossy(dir.native())) {
    // The characters the shell still interprets inside double quotes.
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return "#!/bin/sh\n\"" + quoted + "/torvo-cli\" --show-legacy-warning " + (chat ? "chat " : "") +
         "\"$@\"\n";
}
}  // namespace detail

namespace {
base::Result<void, Error> create_wrapper(const std::filesystem::path& dir, std::string_view name, bool chat) {
  struct stat st {};
  if (::stat((dir / "torvo-cli").c_str(), &st) != 0) return {};
  // Renaming over the old script replaces it whole, a symbolic link included.
  BASE_TRY(
      base::write_file_atomically(dir / name, detail::script_text(dir, chat), base::mode_for_new_file(0755)));
  if (::chmod((dir / name).c_str(), 0755) != 0) return base::err(base::IoError::last_os_error());
  return {};
}
}  // namespace

base::Result<void, Error> create_y_wrapper(const std::filesystem::path& dir) {
  return create_wrapper(dir, "y", false);
}

base::Result<void, Error> create_ychat_wrapper(const std::filesystem::path& dir) {
  return create_wrapper(dir, "ychat", true);
}

}  // namespace yeb_util::wrapper
