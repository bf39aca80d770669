#include "yeb_integrations/desktop_entry.h"

#include "yeb_integrations/shell.h"
#include "yeb_util/directories.h"

namespace yeb_integrations {

namespace dirs = yeb_util::directories;
constexpr const char* ENTRY_NAME = "torvo-cli.desktop";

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
  main_end_ = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& l = lines_[i];
    if (!l.empty() && l[0] == '[' && ++groups == 2) {
      main_end_ = i;
      break;
    }
    if (!l.empty() && l[0] >= 'A' && l[0] <= 'Z') {
      size_t eq = l.find('=');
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

std::string exec_value(const Path& path) {
  const std::string s = path_display(path);
  bool plain = !s.empty();
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' ||
          c == ':' || c == '@' || c >= 0x80)) {
      plain = false;
    }
  }
  if (plain) return s;
  // Inside quotes '"', '`', '$' and '\' take a backslash; the value's own escaping then doubles every
  // backslash. '%' starts a field code and is written "%%".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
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
Result<> create_parent(const yeb_os_shim::Context& ctx, const Path& p) {
  Path parent = p.parent_path();
  std::error_code ec;
  if (parent.empty() || std::filesystem::is_directory(parent, ec)) return {};
  BASE_TRY(ctx.fs().create_dir_all(parent));
  return {};
}
// Only a link: a regular file at the link's place is the user's and stays.
bool is_link(const yeb_os_shim::Context& ctx, const Path& p) {
  auto m = ctx.fs().symlink_metadata(p);
  return m && m->is_symlink();
}
bool same_path(const Path& a, const Path& b) {
  return a.native() == b.native() || a.lexically_normal() == b.lexically_normal();
}
}  // namespace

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
  if (!ctx_.fs().exists(icon)) return base::err(Error(ErrorCases::FileDoesNotExist{icon}));
  if (exec_) BASE_TRY(validate_field(e, "Exec", exec_value(*exec_)));
  return validate_field(e, "Icon", path_display(icon));
}

Result<> DesktopEntryIntegration::install() const {
  if (is_installed()) return {};
  if (!entry_ || !icon_ || !exec_) {
    return base::err(Error::custom("entry, icon, and exec paths are required for installation"));
  }
  const Path entry = BASE_TRY(local_entry_path(ctx_));
  const Path icon = BASE_TRY(local_icon_path(ctx_));
  BASE_TRY(create_parent(ctx_, entry));
  BASE_TRY(create_parent(ctx_, icon));
  EntryContents e = BASE_TRY(EntryContents::from_path(ctx_, ctx_.fs().exists(entry) ? entry : *entry_));
  e.set_field("Exec", exec_value(*exec_));
  e.set_field("Name", std::string(PRODUCT_NAME));
  e.set_field("Icon", path_display(icon));
  BASE_TRY(ctx_.fs().write(entry, e.text()));
  if (!ctx_.fs().exists(icon)) (void)BASE_TRY(ctx_.fs().copy(*icon_, icon));
  return {};
}

Result<> DesktopEntryIntegration::uninstall() const {
  const Path entry = BASE_TRY(local_entry_path(ctx_));
  const Path icon = BASE_TRY(local_icon_path(ctx_));
  if (ctx_.fs().exists(entry)) BASE_TRY(ctx_.fs().remove_file(entry));
  if (ctx_.fs().exists(icon)) BASE_TRY(ctx_.fs().remove_file(icon));
  return {};
}

Result<AutostartIntegration> AutostartIntegration::new_(yeb_os_shim::Context ctx) {
  Path target = ctx.env().get_os("APPIMAGE")
                    ? BASE_TRY(local_entry_path(ctx))
                    : ctx.fs().chroot_path(Path("/usr/share/applications") / ENTRY_NAME);
  return AutostartIntegration(std::move(ctx), std::move(target));
}

Result<> AutostartIntegration::is_installed() const {
  const Path link = BASE_TRY(local_autostart_path(ctx_));
  if (!ctx_.fs().exists(link)) return base::err(Error(ErrorCases::FileDoesNotExist{link}));
  Path dest = BASE_TRY(ctx_.fs().read_link(link));
  if (same_path(dest, target_)) return {};
  return base::err(Error(ErrorCases::ImproperInstallation{"Unexpected link path: " + path_display(dest)}));
}

Result<> AutostartIntegration::install() const {
  if (is_installed()) return {};
  const Path link = BASE_TRY(local_autostart_path(ctx_));
  BASE_TRY(create_parent(ctx_, link));
  if (is_link(ctx_, link)) BASE_TRY(ctx_.fs().remove_file(link));
  BASE_TRY(ctx_.fs().symlink(target_, link));
  return {};
}

Result<> AutostartIntegration::uninstall() const {
  const Path link = BASE_TRY(local_autostart_path(ctx_));
  if (is_link(ctx_, link)) BASE_TRY(ctx_.fs().remove_file(link));
  return {};
}

}  // namespace yeb_integrations
