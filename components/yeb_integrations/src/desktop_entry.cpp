/*
 * Sets up per-user desktop integration: a launcher entry with its icon, an autostart link, and a
 * link handler with its session-bus service and its default in mimeapps.list. EntryContents edits
 * a desktop entry line by line and carries over the lines it does not set; the free functions
 * further down do the same for mimeapps.list. The installs first compare the disk with what they
 * expect and write where it differs, so they can be repeated. The autostart link may point at the
 * local launcher entry, which DesktopEntryIntegration writes.
 */
#include "yeb_integrations/desktop_entry.h"

#include <unistd.h>

#include "yeb_integrations/shell.h"
#include "yeb_util/directories.h"
#include "yeb_util/launchd_plist.h"

namespace yeb_integrations {

namespace dirs = yeb_util::directories;
constexpr const char* ENTRY_NAME = "torvo-cli.desktop";

// Splits at LF and drops a CR before it. A final LF adds no empty line here, and text() puts none
// back at the end.
EntryContents::EntryContents(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line =
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  // Only the main group's keys are indexed: an action group's Exec must never be taken for the
  // entry's own.
  int groups = 0;
  // With one group the boundary stays at the line count. A second header at index 2 sets it to 2
  // and ends the scan, so the keys below that header are never indexed.
  main_end_ = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& l = lines_[i];
    if (!l.empty() && l[0] == '[' && ++groups == 2) {
      main_end_ = i;
      break;
    }
    if (!l.empty() && l[0] >= 'A' && l[0] <= 'Z') {
      size_t eq = l.find('=');
      // A repeated key ends up pointing at its last line, which get_field and set_field then use.
      // A localized key such as Name[de] is indexed apart from Name.
      if (eq != std::string::npos) fields_[l.substr(0, eq)] = i;
    }
  }
}

Result<EntryContents> EntryContents::from_path(const yeb_os_shim::Context& ctx, const Path& p) {
  std::string text = BASE_TRY(ctx.fs().read_to_string(p));
  return EntryContents(text);
}

std::optional<std::string> EntryContents::get_field(const std::string& key) const {
  auto it = fields_.find(key);
  if (it == fields_.end() || it->second >= lines_.size()) return std::nullopt;
  const std::string& l = lines_[it->second];
  // The value starts after the first '=', so later ones stay in it: "Exec=env A=1 x" gives "env
  // A=1 x".
  return l.substr(l.find('=') + 1);
}

void EntryContents::set_field(const std::string& key, const std::string& value) {
  std::string line = key + "=" + value;
  if (auto it = fields_.find(key); it != fields_.end()) {
    lines_[it->second] = std::move(line);
    return;
  }
  // A new key goes at the end of the main group.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(main_end_), std::move(line));
  for (auto& [k, i] : fields_) {
    if (i >= main_end_) ++i;
  }
  // The inserted line took the old boundary index, so the boundary moves down by one: from 2, the
  // key is stored at 2 and main_end_ becomes 3.
  fields_[key] = main_end_++;
}

std::string EntryContents::text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

// Both the texts that install writes and those that is_installed compares with take their Exec
// value from here. If its form changes, entries already on disk read as improperly installed until
// the next install.
std::string exec_value(const Path& path) {
  return yeb_util::launchd_plist::exec_argument(path_display(path));
}

Result<Path> local_entry_path(const yeb_os_shim::Context& ctx) {
  return BASE_TRY(dirs::home_dir_ctx(ctx)) / ".local/share/applications" / ENTRY_NAME;
}
Result<Path> local_icon_path(const yeb_os_shim::Context& ctx) {
  return ctx.fs().chroot_path(BASE_TRY(dirs::yeb_data_dir())) / "torvo_cli_desktop.png";
}
Result<Path> local_autostart_path(const yeb_os_shim::Context& ctx) {
  return BASE_TRY(dirs::home_dir_ctx(ctx)) / ".config/autostart" / ENTRY_NAME;
}

namespace {
// A path without a parent, or with one that is already a directory, needs no work and succeeds.
Result<> create_parent(const yeb_os_shim::Context& ctx, const Path& p) {
  Path parent = p.parent_path();
  std::error_code ec;
  if (parent.empty() || std::filesystem::is_directory(parent, ec)) return {};
  BASE_TRY(ctx.fs().create_dir_all(parent));
  return {};
}
// Only a link: a regular file at the link's place is the user's and stays.
bool is_link(const yeb_os_shim::Context& ctx, const Path& p) {
  // The metadata is the link's own, so a dangling link still counts as a link. A failed lookup
  // counts as no link.
  auto m = ctx.fs().symlink_metadata(p);
  return m && m->is_symlink();
}
// Compares the text of the paths without touching the disk: /opt/./a equals /opt/a, but a symlink
// and its target differ.
bool same_path(const Path& a, const Path& b) {
  return a.native() == b.native() || a.lexically_normal() == b.lexically_normal();
}
}  // namespace

// Tries the exact text first and the normalized path second, so an Icon of /a/../b/i.png passes
// for /b/i.png.
Result<> DesktopEntryIntegration::validate_field(const EntryContents& e, const std::string& field,
                                                 const std::string& expected) {
  auto v = e.get_field(field);
  if (!v) return base::err(Error(ErrorCases::ImproperInstallation{"Field " + field + " is missing"}));
  if (*v == expected || same_path(*v, expected)) return {};
  return base::err(Error(ErrorCases::ImproperInstallation{"Invalid field: " + field + ". Expected " +
                                                          expected + ", found " + *v}));
}

Result<> DesktopEntryIntegration::is_installed() const {
  const Path entry = BASE_TRY(local_entry_path(ctx_));
  const Path icon = BASE_TRY(local_icon_path(ctx_));
  auto text = ctx_.fs().read_to_string(entry);
  if (!text) {
    if (text.error().kind() == base::IoErrorKind::NotFound) {
      return base::err(Error(ErrorCases::FileDoesNotExist{entry}));
    }
    return base::err(io_error_at(entry, text.error()));
  }
  EntryContents e(*text);
  // The icon's presence is checked, not its contents.
  if (!ctx_.fs().exists(icon)) return base::err(Error(ErrorCases::FileDoesNotExist{icon}));
  // Without an exec path there is nothing to compare with, so whatever Exec the entry holds is
  // accepted.
  if (exec_) BASE_TRY(validate_field(e, "Exec", exec_value(*exec_)));
  return validate_field(e, "Icon", path_display(icon));
}

Result<> DesktopEntryIntegration::install() const {
  if (is_installed()) return {};
  // The three source paths matter just when something must be written; an installation already in
  // place has returned before this check.
  if (!entry_ || !icon_ || !exec_) {
    return base::err(Error::custom("entry, icon, and exec paths are required for installation"));
  }
  const Path entry = BASE_TRY(local_entry_path(ctx_));
  const Path icon = BASE_TRY(local_icon_path(ctx_));
  BASE_TRY(create_parent(ctx_, entry));
  BASE_TRY(create_parent(ctx_, icon));
  // An existing local entry is the base, so keys the user added to it survive. The supplied entry_
  // is the template when there is none.
  EntryContents e = BASE_TRY(EntryContents::from_path(ctx_, ctx_.fs().exists(entry) ? entry : *entry_));
  e.set_field("Exec", exec_value(*exec_));
  e.set_field("Name", std::string(PRODUCT_NAME));
  e.set_field("Icon", path_display(icon));
  BASE_TRY(ctx_.fs().write(entry, e.text()));
  // An icon already at the target is kept, even when it differs from icon_.
  if (!ctx_.fs().exists(icon)) (void)BASE_TRY(ctx_.fs().copy(*icon_, icon));
  return {};
}

Result<> DesktopEntryIntegration::uninstall() const {
  const Path entry = BASE_TRY(local_entry_path(ctx_));
  const Path icon = BASE_TRY(local_icon_path(ctx_));
  // Missing files are skipped, so uninstalling twice, or after a partial install, still succeeds.
  if (ctx_.fs().exists(entry)) BASE_TRY(ctx_.fs().remove_file(entry));
  if (ctx_.fs().exists(icon)) BASE_TRY(ctx_.fs().remove_file(icon));
  return {};
}

Result<AutostartIntegration> AutostartIntegration::new_(yeb_os_shim::Context ctx) {
  // With APPIMAGE set, the link is to point at the entry in the user's home, otherwise at the
  // system-wide one. The target is worked out before ctx is moved into the result.
  Path target = ctx.env().get_os("APPIMAGE")
                    ? BASE_TRY(local_entry_path(ctx))
                    : ctx.fs().chroot_path(Path("/usr/share/applications") / ENTRY_NAME);
  return AutostartIntegration(std::move(ctx), std::move(target));
}

Result<> AutostartIntegration::is_installed() const {
  const Path link = BASE_TRY(local_autostart_path(ctx_));
  if (!ctx_.fs().exists(link)) return base::err(Error(ErrorCases::FileDoesNotExist{link}));
  // The link's own stored target is compared, so a link to another entry is reported as improper.
  Path dest = BASE_TRY(ctx_.fs().read_link(link));
  if (same_path(dest, target_)) return {};
  return base::err(Error(ErrorCases::ImproperInstallation{"Unexpected link path: " + path_display(dest)}));
}

Result<> AutostartIntegration::install() const {
  if (is_installed()) return {};
  const Path link = BASE_TRY(local_autostart_path(ctx_));
  BASE_TRY(create_parent(ctx_, link));
  // symlink cannot replace an existing name, so a link with a different target has to go first.
  if (is_link(ctx_, link)) BASE_TRY(ctx_.fs().remove_file(link));
  BASE_TRY(ctx_.fs().symlink(target_, link));
  return {};
}

Result<> AutostartIntegration::uninstall() const {
  const Path link = BASE_TRY(local_autostart_path(ctx_));
  // The link is removed whatever it points at; its target is left alone.
  if (is_link(ctx_, link)) BASE_TRY(ctx_.fs().remove_file(link));
  return {};
}

namespace {

constexpr std::string_view DEFAULTS_GROUP = "[Default Applications]";

// An XDG base folder: the variable when it holds an absolute path, else the home-relative default.
Result<Path> xdg_home(const yeb_os_shim::Context& ctx, std::string_view var, const char* fallback) {
  if (auto p = ctx.env().get_path(var); p && p->is_absolute()) return ctx.fs().chroot_path(*p);
  return BASE_TRY(dirs::home_dir_ctx(ctx)) / fallback;
}

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    // Without a final LF the last line runs to the end of the text; at then passes the size and
    // ends the loop.
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    at = lf + 1;
  }
  return out;
}

// Where the defaults group starts and ends (the first line after it); none when it is missing.
std::optional<std::pair<size_t, size_t>> defaults_group(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    // The first group with exactly this header wins. A header at 0, one entry, a blank line and
    // another header at 3 give {0, 3}.
    if (lines[i] != DEFAULTS_GROUP) continue;
    size_t end = i + 1;
    while (end < lines.size() && !(lines[end].starts_with("["))) ++end;
    return std::make_pair(i, end);
  }
  return std::nullopt;
}

std::optional<size_t> key_line(const std::vector<std::string>& lines, std::pair<size_t, size_t> group,
                               std::string_view key) {
  for (size_t i = group.first + 1; i < group.second; ++i) {
    const std::string& l = lines[i];
    const size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string_view k = std::string_view(l).substr(0, eq);
    while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
    // Spaces before '=' have been trimmed, so "k =v" matches k. The first match in the group wins.
    if (k == key) return i;
  }
  return std::nullopt;
}

// Every line gets an LF, the last included, so a list that came with CRLF ends or without a final
// LF is normalized when it is rewritten.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

// None when the group or the key is missing; a key with nothing after '=' gives an empty string
// instead. A closing semicolon stays in the result, so callers must allow for it when they
// compare.
std::optional<std::string> default_application(std::string_view mimeapps, std::string_view key) {
  const auto lines = lines_of(mimeapps);
  auto group = defaults_group(lines);
  if (!group) return std::nullopt;
  auto at = key_line(lines, *group, key);
  if (!at) return std::nullopt;
  std::string_view v = std::string_view(lines[*at]).substr(lines[*at].find('=') + 1);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return std::string(v);
}

// A value sets the key and nullopt removes it. Other groups and keys keep their content and order.
std::string with_default_application(std::string_view mimeapps, std::string_view key,
                                     const std::optional<std::string>& value) {
  auto lines = lines_of(mimeapps);
  auto group = defaults_group(lines);
  if (!group) {
    // With no group there is nothing to remove, so the text comes back unchanged, line ends
    // included.
    if (!value) return std::string(mimeapps);
    // A blank line parts the new group from what precedes it, unless the text is empty or already
    // ends in one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.emplace_back(DEFAULTS_GROUP);
    lines.push_back(std::string(key) + "=" + *value);
    return joined(lines);
  }
  auto at = key_line(lines, *group, key);
  if (!value) {
    // The group header stays even when this was its last entry; uninstall relies on its own check
    // to find a list with no entries.
    if (at) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*at));
  } else if (at) {
    lines[*at] = std::string(key) + "=" + *value;
  } else {
    // After the group's last entry, before the blank lines that part it from the next group.
    size_t end = group->second;
    while (end > group->first + 1 && lines[end - 1].empty()) --end;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), std::string(key) + "=" + *value);
  }
  return joined(lines);
}

Result<Path> UrlHandlerIntegration::entry_path(const yeb_os_shim::Context& ctx) {
  return BASE_TRY(xdg_home(ctx, "XDG_DATA_HOME", ".local/share")) / "applications" / URL_HANDLER_ENTRY;
}

Result<Path> UrlHandlerIntegration::service_path(const yeb_os_shim::Context& ctx) {
  return BASE_TRY(xdg_home(ctx, "XDG_DATA_HOME", ".local/share")) / "dbus-1" / "services" / BUS_SERVICE_FILE;
}

Result<Path> UrlHandlerIntegration::mimeapps_path(const yeb_os_shim::Context& ctx) {
  return BASE_TRY(xdg_home(ctx, "XDG_CONFIG_HOME", ".config")) / "mimeapps.list";
}

std::string UrlHandlerIntegration::entry_text(const Path& exec_path) {
  // The %u stands for the one link being opened. DBusActivatable lets a desktop start the program
  // through the session bus, which is why the service file is installed along with this entry.
  return "[Desktop Entry]\nType=Application\nName=" + std::string(PRODUCT_NAME) +
         "\nExec=" + exec_value(exec_path) + " %u\nMimeType=" + std::string(URL_SCHEME_TYPE) +
         ";\nNoDisplay=true\nTerminal=false\nDBusActivatable=true\n";
}

// The bus starts this Exec when a message goes to APPLICATION_ID and nobody owns that name. No
// link is passed on this command line.
std::string UrlHandlerIntegration::service_text(const Path& exec_path) {
  return "[D-BUS Service]\nName=" + std::string(APPLICATION_ID) + "\nExec=" + exec_value(exec_path) + "\n";
}

Result<> UrlHandlerIntegration::is_installed() const {
  const Path entry = BASE_TRY(entry_path(ctx_));
  auto text = ctx_.fs().read_to_string(entry);
  if (!text) {
    if (text.error().kind() == base::IoErrorKind::NotFound)
      return base::err(Error(ErrorCases::FileDoesNotExist{entry}));
    return base::err(io_error_at(entry, text.error()));
  }
  // The whole text is compared, so a changed program path, or an edit by hand, counts as improper.
  if (*text != entry_text(exec_)) {
    return base::err(Error(ErrorCases::ImproperInstallation{"The link handler starts another program"}));
  }
  const Path service = BASE_TRY(service_path(ctx_));
  // A service file that cannot be read is reported in the same way as one with other text, unlike
  // the entry above, where a missing file has its own error.
  if (auto t = ctx_.fs().read_to_string(service); !t || *t != service_text(exec_)) {
    return base::err(Error(ErrorCases::ImproperInstallation{"The session bus starts another program"}));
  }
  const Path list = BASE_TRY(mimeapps_path(ctx_));
  auto defaults = ctx_.fs().read_to_string(list);
  // A missing default is nullopt, which is unequal to any string, so it fails here too. The value
  // must be this entry alone with its semicolon.
  if (!defaults || default_application(*defaults, URL_SCHEME_TYPE) != std::string(URL_HANDLER_ENTRY) + ";") {
    return base::err(Error(ErrorCases::ImproperInstallation{"The link handler is not the default"}));
  }
  return {};
}

// Shared by install and uninstall. No former entry is a success, and a failed removal carries its
// path in the error.
Result<> UrlHandlerIntegration::remove_former_entry() const {
  // It stood beside today's entry.
  const Path former = BASE_TRY(entry_path(ctx_)).parent_path() / FORMER_URL_HANDLER_ENTRY;
  if (ctx_.fs().exists(former)) return with_path(ctx_.fs().remove_file(former), former);
  return {};
}

Result<> UrlHandlerIntegration::install() const {
  const Path entry = BASE_TRY(entry_path(ctx_));
  const Path service = BASE_TRY(service_path(ctx_));
  for (const auto& [path, text] :
       {std::pair{entry, entry_text(exec_)}, std::pair{service, service_text(exec_)}}) {
    // A file that already has the right text is not rewritten; one that is missing or unreadable
    // is written afresh.
    if (auto now = ctx_.fs().read_to_string(path); !now || *now != text) {
      BASE_TRY(create_parent(ctx_, path));
      BASE_TRY(ctx_.fs().write(path, text));
    }
  }
  BASE_TRY(remove_former_entry());
  // The default comes last, so the list does not name the handler before its entry has been
  // written.
  const Path list = BASE_TRY(mimeapps_path(ctx_));
  std::string defaults;
  if (auto r = ctx_.fs().read_to_string(list)) {
    defaults = std::move(*r);
  } else if (r.error().kind() != base::IoErrorKind::NotFound) {
    // A missing list starts out empty, but another read failure must stop here: going on would
    // replace the user's list with one that holds just this default.
    return base::err(io_error_at(list, r.error()));
  }
  const std::string value = std::string(URL_HANDLER_ENTRY) + ";";
  if (default_application(defaults, URL_SCHEME_TYPE) == value) return {};
  BASE_TRY(create_parent(ctx_, list));
  BASE_TRY(ctx_.fs().write(list, with_default_application(defaults, URL_SCHEME_TYPE, value)));
  return {};
}

Result<> UrlHandlerIntegration::uninstall() const {
  const Path entry = BASE_TRY(entry_path(ctx_));
  const Path service = BASE_TRY(service_path(ctx_));
  for (const Path& file : {entry, service}) {
    if (ctx_.fs().exists(file)) BASE_TRY(ctx_.fs().remove_file(file));
  }
  // The bus's service folders install made, when nothing else is in them (rmdir takes only an
  // empty folder).
  if (::rmdir(service.parent_path().c_str()) == 0) (void)::rmdir(service.parent_path().parent_path().c_str());
  BASE_TRY(remove_former_entry());
  const Path list = BASE_TRY(mimeapps_path(ctx_));
  auto defaults = ctx_.fs().read_to_string(list);
  // Without a readable list there is no default to withdraw, and the uninstall counts as done.
  if (!defaults) return {};
  auto current = default_application(*defaults, URL_SCHEME_TYPE);
  // Accepts the name with or without its semicolon. It dereferences current, so the test below
  // must check for none first.
  auto ours = [&](std::string_view name) { return *current == name || *current == std::string(name) + ";"; };
  // A default the user has since given to another program, or a list of several programs, is left
  // untouched.
  if (!current || (!ours(URL_HANDLER_ENTRY) && !ours(FORMER_URL_HANDLER_ENTRY))) return {};
  const std::string rest = with_default_application(*defaults, URL_SCHEME_TYPE, std::nullopt);
  // A list left without any entry holds nothing of the user's (the install made it): it goes.
  bool any_entry = false;
  // Entries in other groups count as well, so a list that still has an added association is kept,
  // while one with just headers and blank lines is removed.
  for (const auto& line : lines_of(rest)) any_entry = any_entry || line.find('=') != std::string::npos;
  if (!any_entry) return with_path(ctx_.fs().remove_file(list), list);
  BASE_TRY(ctx_.fs().write(list, rest));
  return {};
}

}  // namespace yeb_integrations
