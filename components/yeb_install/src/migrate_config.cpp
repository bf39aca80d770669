/*
 * Brings the former product's global configuration over to the current product's directories.
 * copy_global_config_files walks a fixed table of files and directories, then hands mcp.json to
 * merge_mcp_json, which joins it by server name instead of copying it. Directory copies only fill
 * in what is missing and the merge prefers the destination's own entries, so running again does
 * not undo later changes there. The first error that is not skipped ends the work and goes back to
 * the caller.
 */
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/io_error.h"
#include "base/log.h"
#include "base/utf8.h"
#include "migrate_files.h"
#include "nlohmann/json.hpp"
#include "yeb_install/migrate.h"
#include "yeb_util/directories.h"

namespace yeb_install::migrate {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Global stands for `.torvo` in the home directory, Data for the directory yeb_data_dir returns.
enum class DestRoot { Global, Data };
struct CopyRow {
  const char* source;
  DestRoot root;
  const char* dest;
  // Single files whose destination the user may have written to since: copied only when absent,
  // so a repeated run never replaces what the current product recorded.
  bool keep_existing_file;
};

// Sources are relative to the former global directory and missing ones are skipped. The `rules`
// row, for example, turns `.klt/belvaney/rules` into `.torvo/steering`. The last column matters
// only for files, since directory copies keep existing entries anyway.
constexpr std::array<CopyRow, 6> COPY_TABLE{{
    {"cli-agents", DestRoot::Global, "agents", false},
    {"prompts", DestRoot::Global, "prompts", false},
    {"rules", DestRoot::Global, "steering", false},
    {".cli_bash_history", DestRoot::Global, ".cli_bash_history", true},
    {"cli-checkouts", DestRoot::Data, "cli-checkouts", false},
    {"knowledge_bases", DestRoot::Data, "knowledge_bases", false},
}};

Report io(const std::error_code& ec) { return Report(base::IoError(ec)); }

// Creates what is missing below `dest` and never replaces anything that exists.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  if (!fs::is_directory(dest, ec)) {
    fs::create_directories(dest, ec);
    if (ec) return base::err(io(ec));
  }
  // Both ends are resolved so that comparing `entry` with `dst` below is not misled by links.
  // canonical fails on a missing path, which is why the destination is created first.
  const fs::path src = fs::canonical(source, ec);
  if (ec) return base::err(io(ec));
  const fs::path dst = fs::canonical(dest, ec);
  if (ec) return base::err(io(ec));

  fs::recursive_directory_iterator it(src, fs::directory_options::skip_permission_denied, ec);
  if (ec) return base::err(io(ec));
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    const fs::path& entry = it->path();
    // When the destination lies inside the source, descending into it would copy the copy into
    // itself.
    if (entry == dst) {
      it.disable_recursion_pending();
      continue;
    }
    // With source `/a` and destination `/b`, the entry `/a/x/y.md` gets the target `/b/x/y.md`.
    const fs::path target = dst / entry.lexically_relative(src);
    // Looks at the entry itself, not at what it points to, so a link to a directory is recreated
    // as a link below and not taken for a directory.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_directory(st)) {
      if (!fs::is_directory(target)) {
        fs::create_directories(target, ec);
        if (ec) return base::err(io(ec));
      }
      continue;
    }
    // Asking for the link's own status makes a dangling link at the target count as existing, so
    // it is kept as well.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    ec.clear();
    if (fs::is_symlink(st)) {
      // The link text is carried over unchanged, so a relative link now resolves from its new
      // place.
      const fs::path link = fs::read_symlink(entry, ec);
      if (ec) return base::err(io(ec));
      fs::create_symlink(link, target, ec);
      if (ec) return base::err(io(ec));
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(entry, target, fs::copy_options::none, ec);
      if (ec) return base::err(io(ec));
    }
    // Sockets, pipes and devices are not copied.
  }
  return {};
}

// Invalid UTF-8 is an error here, whereas invalid JSON is left for the caller to handle through
// the empty result of parse.
Result<std::string> read_utf8(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::err(Report(base::IoError::last_os_error()));
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = std::move(ss).str();
  if (!base::utf8::is_valid(text)) {
    return base::err(
        Report(base::IoError(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  }
  return text;
}

std::optional<json> parse(const std::string& text) {
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace

// An unparsable source changes nothing and still succeeds. Otherwise a missing destination
// receives the whole source, an unparsable one is backed up and replaced, and a valid one gains
// only the servers it lacks.
Result<void> merge_mcp_json(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  if (dest.has_parent_path()) {
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return base::err(io(ec));
  }
  auto source_text = read_utf8(source);
  if (!source_text) return base::err(std::move(source_text).error());
  auto source_doc = parse(*source_text);
  if (!source_doc) {
    BASE_DEBUG(TARGET, "Invalid JSON in source mcp.json, leaving destination unchanged");
    return {};
  }

  json out;
  if (!fs::exists(dest, ec)) {
    out = std::move(*source_doc);
  } else {
    auto dest_text = read_utf8(dest);
    if (!dest_text) return base::err(std::move(dest_text).error());
    auto dest_doc = parse(*dest_text);
    if (!dest_doc) {
      BASE_DEBUG(TARGET, "Invalid JSON in destination mcp.json, overwriting with source");
      // The user's file may be mid-edit or carry comments: keep it beside the new one.
      fs::path backup = dest;
      backup += ".bak";
      // The backup comes first, and its failure returns before the destination is touched.
      if (auto r = base::write_file_atomically(backup, *dest_text, 0600); !r)
        return base::err(Report(std::move(r).error()));
      out = std::move(*source_doc);
    } else {
      out = std::move(*dest_doc);
      // The contains check is needed because operator[] on a const object must not be given a
      // missing key.
      const json* src_servers = source_doc->is_object() && source_doc->contains("mcpServers")
                                    ? &(*source_doc)["mcpServers"]
                                    : nullptr;
      // Servers are added only to an `mcpServers` object the destination already has; without one
      // its content stays as it was.
      if (src_servers && src_servers->is_object() && out.is_object() && out.contains("mcpServers") &&
          out["mcpServers"].is_object()) {
        json& servers = out["mcpServers"];
        for (const auto& [name, config] : src_servers->items()) {
          // If the destination has server a and the source has a and b, the result keeps the
          // destination's a and takes b from the source.
          if (!servers.contains(name)) servers[name] = config;
        }
      }
    }
  }
  // Objects are kept sorted by key, so the rewritten file may order its keys differently from the
  // one read.
  const std::string text = out.dump(2, ' ', false, json::error_handler_t::strict);
  if (auto r = base::write_file_atomically(dest, text, base::mode_for_new_file(0666)); !r) {
    return base::err(Report(std::move(r).error()));
  }
  BASE_DEBUG(TARGET, "Merged mcp.json to " + base::utf8::lossy(dest.native()));
  return {};
}

Result<void> copy_global_config_files() {
  auto home = yeb_util::directories::home_dir();
  if (!home) return base::err(Report(std::move(home).error()));
  const fs::path new_global = *home / ".torvo";
  const fs::path old_global = *home / ".klt/belvaney";
  std::error_code ec;
  // Without a former global directory there is nothing to do, and the data directory is not even
  // looked up.
  if (!fs::exists(old_global, ec)) return {};
  auto data = yeb_util::directories::yeb_data_dir();
  if (!data) return base::err(Report(std::move(data).error()));

  for (const CopyRow& row : COPY_TABLE) {
    const fs::path source = old_global / row.source;
    if (!fs::exists(source, ec)) continue;
    const fs::path dest = (row.root == DestRoot::Global ? new_global : *data) / row.dest;
    if (dest.has_parent_path()) {
      fs::create_directories(dest.parent_path(), ec);
      if (ec) return base::err(io(ec));
    }
    const std::string shown = base::utf8::lossy(source.native()) + " to " + base::utf8::lossy(dest.native());
    if (fs::is_directory(source, ec)) {
      BASE_DEBUG(TARGET, "Copying directory " + shown);
      if (auto r = copy_dir_recursive(source, dest); !r) return r;
    } else {
      // A dangling link at the destination counts as existing here, so copy_file does not write
      // through it.
      if (row.keep_existing_file && fs::exists(fs::symlink_status(dest, ec))) continue;
      BASE_DEBUG(TARGET, "Copying file " + shown);
      fs::copy_file(source, dest, fs::copy_options::overwrite_existing, ec);
      if (ec) return base::err(io(ec));
    }
  }

  const fs::path mcp_source = old_global / "mcp.json";
  if (fs::exists(mcp_source, ec)) return merge_mcp_json(mcp_source, new_global / "settings/mcp.json");
  return {};
}

}  // namespace yeb_install::migrate
