/*
 * Installs, checks and removes the lines in shell start-up files that load the product's hooks,
 * and the script files those lines source. get_shell_integrations picks the integrations for a
 * shell; a DotfileShellIntegration edits the user's file and builds a ShellScriptShellIntegration
 * for its pre or post script when it needs one. The text install writes and the patterns that
 * checks and removal search for come from the same helpers, marker and source_text. An edit of an
 * existing file runs in a fixed order: backup, removal of old blocks, then the new text.
 */
#include "yeb_integrations/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/log.h"
#include "fileio.h"
#include "paths.h"
#include "regex.h"
#include "yeb_integrations/backup.h"
#include "yeb_util/directories.h"

namespace yeb_integrations {

namespace dirs = yeb_util::directories;
namespace stdfs = std::filesystem;
using detail::escape;
using detail::Regex;

std::string_view when_name(When w) { return w == When::Pre ? "pre" : "post"; }

std::string ShellIntegration::display() const {
  return std::string(yeb_util::shell::shell_name(get_shell())) + " (" + path_display(path()) + ")";
}

// Drops one leading dot, so .bashrc with Pre gives "bashrc.pre." followed by the shell's name.
std::string integration_file_name(std::string_view name, When when, Shell shell) {
  if (!name.empty() && name[0] == '.') name.remove_prefix(1);
  return std::string(name) + "." + std::string(when_name(when)) + "." +
         std::string(yeb_util::shell::shell_name(shell));
}

namespace {

// The last component when it is a UTF-8 name.
std::optional<std::string> utf8_file_name(const Path& p) {
  Path name = p.filename();
  // A path that ends in a separator has an empty filename, and "." or ".." names no file of its
  // own.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (yeb_util::check_utf8(name.native())) return std::nullopt;
  return name.native();
}

}  // namespace

std::string ShellScriptShellIntegration::file_name() const {
  return utf8_file_name(path_).value_or("unknown_script");
}

std::string ShellScriptShellIntegration::describe() const {
  return std::string(yeb_util::shell::shell_name(shell_)) + " " + std::string(when_name(when_));
}

// The script goes first so that conf.d can turn out empty; the folder above it is tried just when
// conf.d itself could be removed. A failed rmdir is no error.
Result<> ShellScriptShellIntegration::uninstall() const {
  BASE_TRY(get_file_integration().uninstall());
  if (shell_ == Shell::Fish && path_.parent_path().filename() == "conf.d") {
    // rmdir takes only an empty folder, so nothing of the user's goes with it.
    if (::rmdir(path_.parent_path().c_str()) == 0) (void)::rmdir(path_.parent_path().parent_path().c_str());
  }
  return {};
}

FileIntegration ShellScriptShellIntegration::get_file_integration() const {
  std::string rc;
  // The name is cut at its first dot, so a script bashrc.pre.bash passes --rcfile bashrc. A name
  // that is not UTF-8 leaves the option out.
  if (auto name = utf8_file_name(path_)) rc = " --rcfile " + name->substr(0, name->find('.'));
  const std::string cli(CLI_NAME);
  const std::string args =
      std::string(yeb_util::shell::shell_name(shell_)) + " " + std::string(when_name(when_)) + rc;
  std::string text;
  switch (shell_) {
    case Shell::Bash:
    case Shell::Zsh:
      text = "[ -x ~/.local/bin/" + cli + " ] && eval \"$(~/.local/bin/" + cli + " init " + args + ")\"";
      break;
    // fish splits a command's output at line ends and eval would join the pieces with spaces;
    // split0 keeps the output in one piece.
    case Shell::Fish:
      text = "test -x ~/.local/bin/" + cli + "; and eval (~/.local/bin/" + cli + " init " + args +
             " | string split0)";
      break;
    case Shell::Nu:
      break;
  }
  return FileIntegration(path_, std::move(text));
}

// Both views point into text, which must outlive them, and joined they give it back whole.
// "#!/bin/sh\nls" splits after the LF; a shebang line without an LF counts as ordinary text and
// the first view is empty.
std::pair<std::string_view, std::string_view> split_shebang(std::string_view text) {
  if (text.size() >= 2 && text.substr(0, 2) == "#!") {
    size_t lf = text.find('\n');
    if (lf != std::string_view::npos) return {text.substr(0, lf + 1), text.substr(lf + 1)};
  }
  return {text.substr(0, 0), text};
}

namespace {

// This wording is also what source_pattern looks for, so after a change here the comment lines
// already in users' files would no longer be removed with their blocks.
std::string marker(std::string_view who, When w) {
  return "# " + std::string(who) +
         (w == When::Pre ? " pre block. Keep at the top of this file."
                         : " post block. Keep at the bottom of this file.");
}

Result<Path> home() { return BASE_TRY(dirs::home_dir()); }

// The sourcing line bash and zsh read, for the quoted script path `p`.
std::string bash_source_text(const std::string& p) { return "[[ -f " + p + " ]] && builtin source " + p; }

// The pattern of a text of whole lines, whose line ends may also be CRLF.
std::string lines(std::string_view text) {
  std::string out;
  for (char c : escape(text)) {
    // escape leaves line feeds bare, so they can still be found here and given an optional CR in
    // front.
    if (c == '\n') out += "\\r?";
    out += c;
  }
  return out;
}

Result<Regex> compile(const std::string& pattern) { return BASE_TRY(Regex::compile(pattern)); }

Result<std::string> remove_pattern(std::string_view text, const std::string& pattern) {
  Regex r = BASE_TRY(compile(pattern));
  return r.remove_all(text);
}

}  // namespace

// The script's name follows from the dotfile's name, so .bashrc and .profile load separate
// scripts. get_script_integrations builds its paths the same way and must stay in step.
Result<ShellScriptShellIntegration> DotfileShellIntegration::script_integration(When w) const {
  Path data = BASE_TRY(dirs::yeb_data_dir());
  return ShellScriptShellIntegration(data / "shell" / integration_file_name(name_, w, shell_), w, shell_);
}

// The data folder has to lie below the home folder, else strip_prefix fails and takes the check,
// install and block removal with it. ${HOME} is written as it stands, for the shell to expand.
Result<std::string> DotfileShellIntegration::source_text(When w) const {
  Path h = BASE_TRY(home());
  ShellScriptShellIntegration s = BASE_TRY(script_integration(w));
  Path rel = BASE_TRY(detail::strip_prefix(s.path(), h));
  const std::string p = "\"${HOME}/" + path_display(rel) + "\"";
  if (shell_ == Shell::Fish) return "test -f " + p + "; and builtin source " + p;
  // A POSIX sh (dash on many systems) reads this file at login and knows neither [[ nor builtin.
  if (read_by_sh()) return "[ -f " + p + " ] && . " + p;
  return bash_source_text(p);
}

bool DotfileShellIntegration::read_by_sh() const { return shell_ != Shell::Fish && name_ == ".profile"; }

// With constrain, a pre block must open the text and a post block must close it; without it the
// block may stand anywhere, as removal needs. The marker is optional because is_installed strips
// comment lines before matching, and because a user may have deleted it.
Result<std::string> DotfileShellIntegration::source_pattern(When w, bool constrain) const {
  std::string src = BASE_TRY(source_text(w));
  std::string p;
  // There is no (?m) here, so ^ and the $ below mean the ends of the whole text, not of a line.
  if (constrain && w == When::Pre) p += "^";
  p += "(?:" + escape(marker(PRODUCT_NAME, w)) + "\\n)?" + escape(src) + "\\n?";
  if (constrain && w == When::Post) p += "$";
  return p;
}

// Returns a pattern, already escaped, where source_text returns literal text; it must not go
// through escape or lines again.
Result<std::string> DotfileShellIntegration::legacy_source_text_3(When w) const {
  Path h = BASE_TRY(home());
  const std::string n = integration_file_name(name_, w, shell_);
  Path old = BASE_TRY(dirs::old_yeb_data_dir());
  Path rel = BASE_TRY(detail::strip_prefix(old / "shell" / n, h));
  const std::string v = escape("\"${HOME}/" + path_display(rel) + "\"");
  if (shell_ == Shell::Fish) return "test\\s*\\-f\\s*" + v + ";\\s*and\\s+builtin\\s+source\\s+" + v;
  return "\\[\\[\\s*\\-f\\s*" + v + "\\s*\\]\\]\\s*&&\\s*builtin\\s+source\\s*" + v;
}

// Patterns for the former blocks of one phase. One hit makes matches_text report
// LegacyInstallation, and remove_from_text cuts out what they match.
Result<std::vector<std::string>> DotfileShellIntegration::legacy_patterns(When w) const {
  const std::string mc = marker("Driftquill", w);
  const std::string ma = marker("Belvane Y", w);
  const std::string cli(CLI_NAME);
  const std::string sh(yeb_util::shell::shell_name(shell_));
  std::string e;
  if (shell_ == Shell::Fish) {
    e = "eval (" + cli + " init fish " + std::string(when_name(w)) + " | string split0)";
    if (w == When::Pre) e = "set -Ua fish_user_paths $HOME/.local/bin\n" + e;
  } else {
    e = "eval \"$(" + cli + " init " + sh + " " + std::string(when_name(w)) + ")\"";
    // The pre form is two lines and matches when both are present in this order; lines() lets the
    // break between them be CRLF.
    if (w == When::Pre) e = "export PATH=\"${PATH}:${HOME}/.local/bin\"\n" + e;
  }
  Path h = BASE_TRY(home());
  ShellScriptShellIntegration s = BASE_TRY(script_integration(w));
  Path rel = BASE_TRY(detail::strip_prefix(s.path(), h));
  const std::string a = "\"$HOME/" + path_display(rel) + "\"";
  const std::string d = ". " + a;
  const std::string t =
      shell_ == Shell::Fish ? "if test -f " + a + "; . " + a + "; end" : "[[ -f " + a + " ]] && . " + a;
  const std::string x = BASE_TRY(legacy_source_text_3(w));
  // A former block ends at its line's end (a CR of a CRLF file included): the user's next line,
  // its indentation and the empty lines around the block stay.
  const std::string eol = "[ \\t]*\\r?\\n?";
  // Both arguments are literal text that lines() escapes. The marker line is optional, so a block
  // that lost its comment is still found.
  auto wrap = [&](const std::string& m, const std::string& v) {
    return "(?m)(?:" + lines(m) + "\\r?\\n)?^" + lines(v) + eol;
  };
  // x is a pattern already and goes in as it is; escaping it would make its \s stand for a literal
  // backslash and s.
  auto wrap2 = [&](const std::string& m) { return "(?m)(?:" + lines(m) + "\\r?\\n)?^[ \\t]*" + x + eol; };
  const std::string loader = w == When::Pre
                                 ? "\\[ -s ~/\\.yeb/shell/pre\\.sh \\] && source ~/\\.yeb/shell/pre\\.sh"
                                 : "\\[ -s ~/\\.yeb/yeb\\.sh \\] && source ~/\\.yeb/yeb\\.sh";
  std::vector<std::string> out{wrap2(ma), loader + eol, wrap(mc, e), wrap(mc, d), wrap(mc, t), wrap2(mc)};
  // Earlier versions wrote the bash form into files that sh reads as well.
  if (read_by_sh()) {
    const std::string p = "\"${HOME}/" + path_display(rel) + "\"";
    out.push_back(wrap(marker(PRODUCT_NAME, w), bash_source_text(p)));
  }
  return out;
}

// The former patterns are tried first, so a file with both a former and a current block reports
// LegacyInstallation, the one error migrate acts on. The loose pattern then tells a missing block
// from one in the wrong place, which the strict pattern finds.
Result<> DotfileShellIntegration::matches_text(std::string_view text, When w) const {
  const Path f = path();
  std::vector<Regex> legacy;
  for (const auto& p : BASE_TRY(legacy_patterns(w))) legacy.push_back(BASE_TRY(compile(p)));
  if (detail::any_match(legacy, text)) {
    return base::err(Error(ErrorCases::LegacyInstallation{path_display(f) + " has legacy " +
                                                          std::string(when_name(w)) + " integration."}));
  }
  Regex loose = BASE_TRY(compile(BASE_TRY(source_pattern(w, false))));
  if (!loose.is_match(text)) {
    return base::err(Error(ErrorCases::NotInstalled{path_display(f) + " does not source " +
                                                    std::string(when_name(w)) + " integration"}));
  }
  Regex strict = BASE_TRY(compile(BASE_TRY(source_pattern(w, true))));
  if (!strict.is_match(text)) {
    return base::err(Error(ErrorCases::ImproperInstallation{path_display(f) + " does not source " +
                                                            std::string(when_name(w)) + " integration " +
                                                            (w == When::Pre ? "first" : "last")}));
  }
  return {};
}

Result<std::string> DotfileShellIntegration::remove_from_text(std::string_view text, When w) const {
  std::vector<std::string> patterns{BASE_TRY(source_pattern(w, false))};
  for (auto& p : BASE_TRY(legacy_patterns(w))) patterns.push_back(std::move(p));
  std::vector<Regex> compiled;
  for (const auto& p : patterns) compiled.push_back(BASE_TRY(compile(p)));
  std::string out(text);
  // Each pattern runs over what the one before it left, starting with the current form.
  for (const auto& r : compiled) out = r.remove_all(out);
  return out;
}

Result<> DotfileShellIntegration::is_installed() const {
  const Path f = path();
  auto raw = detail::read_text(f);
  if (!raw) {
    if (raw.error().kind() == base::IoErrorKind::NotFound) {
      return base::err(Error(ErrorCases::FileDoesNotExist{f}));
    }
    return base::err(io_error_at(f, raw.error()));
  }
  // One such comment line, in upper or lower case, makes the check succeed at once, so install and
  // migrate leave the file alone. uninstall does not look at it.
  Regex ignore = BASE_TRY(compile("(?mi)^\\s*#\\s*yeb ignore\\s?.*$"));
  if (ignore.is_match(*raw)) return {};
  // Blank and comment lines go before matching, the interpreter line among them, so a pre block
  // below "#!/bin/bash" still counts as first and a post block followed by comments as last.
  const std::string t = detail::trim(BASE_TRY(remove_pattern(*raw, "(?m)^\\s*(#.*)?\\n")));
  for (When w : {When::Pre, When::Post}) {
    if (w == When::Pre ? !pre_ : !post_) continue;
    BASE_TRY(matches_text(t, w));
    // The sourcing line is not enough: the script it loads must pass its own check too.
    BASE_TRY(BASE_TRY(script_integration(w)).is_installed());
  }
  return {};
}

namespace {

// Read-only by its mode bits, as the user set them: a root process could still write it, and must
// not either.
bool read_only(const Path& f) {
  struct stat st {};
  // Mode 0444 counts as read-only, 0464 does not, as its group may write. A missing file gives
  // false, so install can still create it.
  return ::stat(f.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

}  // namespace

bool DotfileShellIntegration::skip_read_only(const Path& f) const {
  if (!read_only(f)) return false;
  BASE_WARN("yeb_integrations::shell", "Skipped read-only start-up file",
            base::log::disp("path", path_display(f)));
  return true;
}

namespace {

// Whether an earlier edit backed up a file of this name: every install and uninstall copies the
// user's existing file first, so a file without one was made by an install.
bool backed_up_before(const std::string& name) {
  auto root = dirs::backups_dir_utf8();
  // When the backups folder cannot be determined the answer is true, because false could let
  // uninstall delete a file the user made.
  if (!root) return true;
  std::error_code ec;
  for (const auto& run : stdfs::directory_iterator(*root, ec)) {
    for (const auto& f : stdfs::directory_iterator(run.path(), ec)) {
      const std::string n = f.path().filename().string();
      // For .bashrc, both .bashrc and .bashrc.12 count as backups, while .bashrc.old does not. The
      // name alone is compared, not the folder the file came from.
      if (n == name || (n.starts_with(name + ".") && n.size() > name.size() + 1 &&
                        n.find_first_not_of("0123456789", name.size() + 1) == std::string::npos))
        return true;
    }
  }
  return false;
}

}  // namespace

Result<> DotfileShellIntegration::uninstall() const {
  // The lines stay in a read-only file, but the current form tests for the script with -f, so it
  // does nothing once the script is gone.
  if (skip_read_only(path())) return remove_scripts();
  const bool exists = detail::path_exists(path());
  // This must be settled before backup_file runs below, or the copy made there would count as an
  // earlier backup and the file would never be deleted.
  const bool made_by_install = exists && !backed_up_before(name_);
  // The user's file is copied before it is edited.
  if (exists) BASE_TRY(backup_file(path(), utc_backup_dir_or_none()));
  BASE_TRY(remove_blocks());
  // A file the install made holds nothing of the user's once its blocks are gone: it goes too.
  std::error_code ec;
  // remove_blocks leaves a file of size 0 when the blocks it cut were all there was. A symbolic
  // link stays, and so does a file whose size cannot be read, since ec is then set.
  if (made_by_install && !stdfs::is_symlink(path(), ec) && stdfs::file_size(path(), ec) == 0 && !ec) {
    stdfs::remove(path(), ec);
  }
  return {};
}

namespace {

// The text without the former products' comment lines that belong to one of their blocks: a
// matching comment line goes only when it sits inside or directly next to a block the patterns
// remove, or next to another such comment line. Other comments, however worded, stay.
Result<std::string> drop_block_comments(std::string_view text, const std::vector<Regex>& blocks) {
  Regex comment =
      BASE_TRY(compile("(?i)^#.*(?:yeb.*var|Please make sure this block is at the .* of this file)"));
  struct Line {
    size_t from, to;  // with its LF
    bool block = false, drop = false;
  };
  std::vector<Line> ls;
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    size_t to = lf == std::string_view::npos ? text.size() : lf + 1;
    ls.push_back({at, to});
    at = to;
  }
  for (const auto& r : blocks) {
    for (auto [from, to] : r.find_all(text)) {
      // Half-open ranges overlap here: a line at 10-20 is marked by a match at 19-25 but not by
      // one at 20-25.
      for (auto& l : ls) l.block = l.block || (from < l.to && to > l.from);
    }
  }
  auto candidate = [&](const Line& l) {
    return !l.block && !l.drop && comment.is_match(text.substr(l.from, l.to - l.from));
  };
  // Passes repeat because a drop can make the line above it a neighbour. With two such comments
  // over a block, the first pass drops the lower one, the second the upper one, and the third
  // changes nothing and ends the loop.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < ls.size(); ++i) {
      if (!candidate(ls[i])) continue;
      const bool near = (i > 0 && (ls[i - 1].block || ls[i - 1].drop)) ||
                        (i + 1 < ls.size() && (ls[i + 1].block || ls[i + 1].drop));
      if (near) ls[i].drop = changed = true;
    }
  }
  std::string out;
  for (const auto& l : ls) {
    if (!l.drop) out.append(text.substr(l.from, l.to - l.from));
  }
  return out;
}

}  // namespace

// Cuts the blocks from the file if it exists, then removes the scripts in either case.
// install_inner calls it as well, so repeated installs do not stack up blocks.
Result<> DotfileShellIntegration::remove_blocks() const {
  const Path f = path();
  if (detail::path_exists(f)) {
    std::string b = BASE_TRY(detail::read_text(f));
    std::vector<Regex> blocks;
    for (When w : {When::Pre, When::Post}) {
      if (w == When::Pre ? !pre_ : !post_) continue;
      blocks.push_back(BASE_TRY(compile(BASE_TRY(source_pattern(w, false)))));
      for (const auto& p : BASE_TRY(legacy_patterns(w))) blocks.push_back(BASE_TRY(compile(p)));
    }
    // This has to come before the cuts below: a comment line can be tied to its block just while
    // the block is still in the text.
    b = BASE_TRY(drop_block_comments(b, blocks));
    // A block where and as install wrote it (first after the interpreter line, or last) goes with the
    // blank lines install put around it, so the user's file comes back as it was instead of gaining
    // empty lines at every install and uninstall.
    bool as_written = false;
    if (pre_) {
      // The line breaks must equal those install_inner writes, or the exact cut misses and the
      // blank lines around the block stay behind.
      const std::string form =
          "\n" + marker(PRODUCT_NAME, When::Pre) + "\n" + BASE_TRY(source_text(When::Pre)) + "\n\n";
      // The offset is at most b.size(), so compare cannot throw, and a text shorter than the form
      // simply compares unequal.
      if (const size_t at = split_shebang(b).first.size(); b.compare(at, form.size(), form) == 0) {
        b.erase(at, form.size());
        as_written = true;
      }
    }
    if (post_) {
      const std::string form =
          "\n\n" + marker(PRODUCT_NAME, When::Post) + "\n" + BASE_TRY(source_text(When::Post)) + "\n";
      if (b.size() >= form.size() && b.ends_with(form)) {
        const size_t at = b.size() - form.size();
        b.erase(at, form.size());
        as_written = true;
      }
    }
    // Takes what the exact cuts left: a block that was moved, one without its marker, or a former
    // form.
    if (pre_) b = BASE_TRY(remove_from_text(b, When::Pre));
    if (post_) b = BASE_TRY(remove_from_text(b, When::Post));
    // After an exact cut the text stays as it is, even empty. An install into an empty file wrote
    // just the pre and post forms, so cutting both gives size 0, which uninstall looks for; an
    // added LF would keep the file alive.
    if (!as_written && (b.empty() || b.back() != '\n')) b += '\n';
    BASE_TRY(with_path(detail::replace_file(f, b, 0666), f));
  }
  return remove_scripts();
}

Result<> DotfileShellIntegration::remove_scripts() const {
  if (pre_) BASE_TRY(BASE_TRY(script_integration(When::Pre)).uninstall());
  if (post_) BASE_TRY(BASE_TRY(script_integration(When::Post)).uninstall());
  return {};
}

// A failed backup ends the install before the file is touched. The scripts are installed after
// remove_blocks, which deletes them, and before the file is written, so a script that fails to
// install gets no line that loads it.
Result<> DotfileShellIntegration::install_inner() const {
  const Path f = path();
  if (skip_read_only(f)) {
    // The scripts live in the product's own folder; only the user's file is left as it is.
    if (pre_) BASE_TRY(BASE_TRY(script_integration(When::Pre)).install());
    if (post_) BASE_TRY(BASE_TRY(script_integration(When::Post)).install());
    return {};
  }
  std::string b;
  if (detail::path_exists(f)) {
    BASE_TRY(backup_file(f, utc_backup_dir_or_none()));
    BASE_TRY(remove_blocks());
    b = BASE_TRY(detail::read_text(f));
  }
  // Taken after the old blocks are gone, so the write below is skipped just when neither phase
  // adds anything.
  const std::string original = b;
  if (pre_) {
    BASE_TRY(BASE_TRY(script_integration(When::Pre)).install());
    // The block goes below the interpreter line, which works only as the first line of a file.
    // Both views point into b; the new string is complete before b takes it, so they are still
    // valid while it is built.
    auto [shebang, rest] = split_shebang(b);
    b = std::string(shebang) + "\n" + marker(PRODUCT_NAME, When::Pre) + "\n" +
        BASE_TRY(source_text(When::Pre)) + "\n\n" + std::string(rest);
  }
  if (post_) {
    BASE_TRY(BASE_TRY(script_integration(When::Post)).install());
    b += "\n\n" + marker(PRODUCT_NAME, When::Post) + "\n" + BASE_TRY(source_text(When::Post)) + "\n";
  }
  if (b != original) BASE_TRY(with_path(detail::replace_file(f, b, 0666), f));
  return {};
}

// Whatever error the check gives, from a missing file to a block in the wrong place, leads to a
// full reinstall.
Result<> DotfileShellIntegration::install() const {
  if (is_installed()) return {};
  return install_inner();
}

// Acts on former blocks alone. Other errors, such as NotInstalled, go back to the caller
// unchanged, so a user who has no integration does not gain one here.
Result<> DotfileShellIntegration::migrate() const {
  auto r = is_installed();
  if (r) return {};
  if (!r.error().is<ErrorCases::LegacyInstallation>()) return r;
  // The former lines stay in a file the user made read-only; the failure names the file and why, so
  // the start's log tells the user.
  if (read_only(path())) return base::err(Error::custom("File is read-only: " + path_display(path())));
  return install_inner();
}

std::string DotfileShellIntegration::describe() const {
  return std::string(yeb_util::shell::shell_name(shell_)) + (pre_ ? " pre" : "") + (post_ ? " post" : "") +
         " into " + name_;
}

Result<ShellIntegrations> get_shell_integrations(Shell shell, const yeb_os_shim::Context& ctx) {
  ShellIntegrations out;
  auto dotfile = [&](const Path& dir, const char* name) {
    out.push_back(std::make_unique<DotfileShellIntegration>(shell, true, true, dir, name));
  };
  switch (shell) {
    case Shell::Bash: {
      Path h = BASE_TRY(dirs::home_dir_ctx(ctx));
      dotfile(h, ".bashrc");
      // A bash login shell reads just the first it finds of .bash_profile, .bash_login and
      // .profile, so each one that exists gets the blocks. With none present .profile is used, and
      // install creates it.
      bool any = false;
      for (const char* n : {".profile", ".bash_login", ".bash_profile"}) {
        if (detail::path_exists(h / n)) {
          dotfile(h, n);
          any = true;
        }
      }
      if (!any) dotfile(h, ".profile");
      break;
    }
    case Shell::Zsh: {
      Path dir;
      // ZDOTDIR wins over Y_ZDOTDIR, and the home folder serves when neither is set.
      if (auto z = ctx.env().get_path("ZDOTDIR")) {
        dir = *z;
      } else if (auto y = ctx.env().get_path("Y_ZDOTDIR")) {
        dir = *y;
      } else {
        dir = BASE_TRY(dirs::home_dir_ctx(ctx));
      }
      dotfile(dir, ".zshrc");
      dotfile(dir, ".zprofile");
      break;
    }
    case Shell::Fish: {
      Path dir;
      if (auto v = ctx.env().get_path("__fish_config_dir")) {
        dir = *v;
      } else {
        dir = BASE_TRY(dirs::home_dir_ctx(ctx)) / ".config" / "fish";
      }
      // fish loads conf.d by itself, so no dotfile needs editing. It reads the files there in name
      // order, which is why 00 runs first and 99 last.
      out.push_back(std::make_unique<ShellScriptShellIntegration>(dir / "conf.d" / "00_yeb_pre.fish",
                                                                  When::Pre, Shell::Fish));
      out.push_back(std::make_unique<ShellScriptShellIntegration>(dir / "conf.d" / "99_yeb_post.fish",
                                                                  When::Post, Shell::Fish));
      break;
    }
    // Nu gets an empty list; the folder is looked up just so that a failure to find it is passed
    // on.
    case Shell::Nu:
      (void)BASE_TRY(dirs::config_dir_ctx(ctx));
      break;
  }
  return out;
}

// Lists the scripts whether or not they or their dotfiles exist: 4 names by 2 phases make 8 for
// bash, 4 for zsh, none for fish and Nu. The names must cover the dotfiles get_shell_integrations
// can pick, or some scripts would be left out.
Result<std::vector<ShellScriptShellIntegration>> get_script_integrations(Shell shell) {
  std::vector<const char*> names;
  if (shell == Shell::Bash) names = {".bashrc", ".bash_profile", ".bash_login", ".profile"};
  if (shell == Shell::Zsh) names = {".zshrc", ".zprofile"};
  std::vector<ShellScriptShellIntegration> out;
  if (names.empty()) return out;
  Path data = BASE_TRY(dirs::yeb_data_dir());
  for (const char* n : names) {
    for (When w : {When::Pre, When::Post}) {
      out.emplace_back(data / "shell" / integration_file_name(n, w, shell), w, shell);
    }
  }
  return out;
}

}  // namespace yeb_integrations
