/*
 * Hooks the command-line tool into the user's ssh client. A generated include file in the data
 * folder holds the real rule, and a marked block in the user's ssh config pulls it in. Install
 * writes the include file first, because the status check starts with it. The block is found again
 * by a pattern built from the same pieces that write it, so the two must change together.
 */
#include "yeb_integrations/ssh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "fileio.h"
#include "paths.h"
#include "regex.h"
#include "yeb_integrations/backup.h"
#include "yeb_integrations/shell.h"
#include "yeb_util/directories.h"

namespace yeb_integrations {

namespace dirs = yeb_util::directories;
using detail::Regex;

namespace {
// Both written above the block and matched by source_pattern. After a change of wording an older
// block still matches, but its old comment line stays in the user's file.
const std::string COMMENT =
    "# " + std::string(PRODUCT_NAME) + " SSH Integration. Keep at the bottom of this file.";
}

Result<SshIntegration> SshIntegration::new_() {
  Path h = BASE_TRY(dirs::home_dir());
  return SshIntegration(h / ".ssh" / "config");
}

// The data folder must lie under the home folder, or strip_prefix fails. With home /home/u and
// data /home/u/d the result is "~/d/ssh", quotes included.
Result<std::string> SshIntegration::path_text() const {
  Path h = BASE_TRY(dirs::home_dir());
  Path rel = BASE_TRY(detail::strip_prefix(BASE_TRY(dirs::yeb_data_dir()) / "ssh", h));
  return "\"~/" + path_display(rel) + "\"";
}

// The comment line is optional, and up to two line ends after the block go with it. The fixed
// texts are escaped, so a dot in the path matches only a dot.
Result<std::string> SshIntegration::source_pattern() const {
  return "(?:" + detail::escape(COMMENT) + "\\n)?Match all\\n\\s+Include\\s+" +
         detail::escape(BASE_TRY(path_text())) + "\\n{0,2}";
}

Result<FileIntegration> SshIntegration::get_file_integration() const {
  Path data = BASE_TRY(dirs::yeb_data_dir());
  if (yeb_util::check_utf8(data.native())) {
    return base::err(
        Error(DirectoryError(dirs::DirectoryErrorCases::Utf8FromPathBuf{data, yeb_util::Utf8PathError{}})));
  }
  // ssh reads the Include only if the command exits with 0. Without the tool on the PATH, command
  // -v fails and ssh carries on without the inner file.
  std::string contents = "Match exec \"command -v " + std::string(CLI_NAME) + " && " + std::string(CLI_NAME) +
                         " internal generate-ssh --remote-host %h --remote-port %p --remote-username %r\"\n"
                         "    Include \"" +
                         (data / "ssh_inner").string() + "\"\n";
  return FileIntegration(data / "ssh", std::move(contents), 0600);
}

Result<> SshIntegration::is_installed() const {
  BASE_TRY(BASE_TRY(get_file_integration()).is_installed());
  auto text = detail::read_text(config_);
  const std::string q = debug_quoted(path_display(config_));
  if (!text) {
    if (text.error().kind() == base::IoErrorKind::NotFound) {
      return base::err(Error(ErrorCases::NotInstalled{q + " does not exist: " + text.error().display()}));
    }
    return base::err(Error(ErrorCases::NotInstalled{"Error reading " + q + ": " + text.error().display()}));
  }
  // Taking out a comment line does no harm to the search, since source_pattern matches the block
  // without it.
  Regex head = BASE_TRY(Regex::compile("^\\s*(#.*)?\\n"));
  Regex block = BASE_TRY(Regex::compile(BASE_TRY(source_pattern())));
  if (block.is_match(head.remove_all(*text))) return {};
  return base::err(Error(ErrorCases::NotInstalled{q + " does not source Torvo CLI's ssh integration"}));
}

Result<std::string> SshIntegration::cleaned(const std::string& text) const {
  Regex block = BASE_TRY(Regex::compile(BASE_TRY(source_pattern())));
  return detail::trim(block.remove_all(text)) + "\n";
}

Result<> SshIntegration::install() const {
  BASE_TRY(BASE_TRY(get_file_integration()).install());
  if (is_installed()) return {};
  const Path dir = config_.parent_path();
  if (!detail::path_exists(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::err(Error(IoError::from_errno(ec.value())));
    ::chmod(dir.c_str(), 0700);
  }
  // A configuration the product creates is private to the user; an existing one keeps its mode.
  constexpr mode_t NEW_MODE = 0600;
  std::string current;
  if (detail::path_exists(config_)) {
    BASE_TRY(backup_file(config_, utc_backup_dir_or_none()));
    std::string text = BASE_TRY(detail::read_text(config_));
    // Blocks already there go before the new one is appended, so a repeated install does not leave
    // two.
    BASE_TRY(detail::replace_file(config_, BASE_TRY(cleaned(text)), NEW_MODE));
    current = BASE_TRY(detail::read_text(config_));
  }
  if (!current.empty()) current += "\n";
  // Match all ends a Host or Match section above it, so the Include applies to all hosts and not
  // just to the last section's.
  current += COMMENT + "\nMatch all\n  Include " + BASE_TRY(path_text()) + "\n";
  BASE_TRY(detail::replace_file(config_, current, NEW_MODE));
  return {};
}

Result<> SshIntegration::uninstall() const {
  FileIntegration include = BASE_TRY(get_file_integration());
  // Inside the lambda BASE_TRY leaves only the lambda, so a config failure does not stop the
  // removal of the other two files. The first error in step order is returned at the end.
  Result<> config_result = [&]() -> Result<> {
    if (!detail::path_exists(config_)) return {};
    std::string text = BASE_TRY(detail::read_text(config_));
    // A configuration without the product's block is the user's alone: not rewritten.
    Regex block = BASE_TRY(Regex::compile(BASE_TRY(source_pattern())));
    if (!block.is_match(text)) return {};
    BASE_TRY(backup_file(config_, utc_backup_dir_or_none()));
    BASE_TRY(detail::replace_file(config_, BASE_TRY(cleaned(text)), 0600));
    return {};
  }();
  Result<> include_result = include.uninstall();
  Result<> inner_result = [&]() -> Result<> {
    Path data = BASE_TRY(dirs::yeb_data_dir());
    ::unlink((data / "ssh_inner").c_str());  // the command-line tool's file; a failure does not matter
    return {};
  }();
  if (!config_result) return config_result;
  if (!include_result) return include_result;
  return inner_result;
}

Result<> SshIntegration::reinstall() const {
  FileIntegration include = BASE_TRY(get_file_integration());
  // Refreshes an include file that is already there and never creates one; the user's config is
  // not looked at.
  if (!detail::path_exists(include.path())) return {};
  return include.install();
}

}  // namespace yeb_integrations
