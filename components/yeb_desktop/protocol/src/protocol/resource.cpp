#include "yeb_desktop/protocol/resource.h"

#include <glib.h>

#include <fstream>
#include <initializer_list>
#include <iterator>

#include "base/log.h"
#include "yeb_util/directories.h"

namespace yeb_desktop::protocol::resource {
namespace {
namespace fs = std::filesystem;
constexpr std::string_view TARGET = "yeb_desktop::protocol::resource";

SchemeResult bad_request() { return util::plain(400, "text/plain", "Bad Request"); }

struct Target {
  bool ok = false;
  std::string host;
  std::string path;  // as written: not percent-decoded
};

Target parse(const std::string& uri) {
  Target t;
  GUri* u = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!u) return t;
  t.ok = true;
  if (const char* h = g_uri_get_host(u)) t.host = h;
  t.path = g_uri_get_path(u);
  if (t.path.empty()) t.path = "/";
  g_uri_unref(u);
  return t;
}

bool last_segment_has_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = last.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

bool lies_under(const fs::path& p, const fs::path& folder) {
  auto pi = p.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != part) return false;
    ++pi;
  }
  return true;
}

bool inside_any(const fs::path& path, std::initializer_list<fs::path> folders) {
  for (const fs::path& folder : folders) {
    if (lies_under(path, folder)) return true;
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (!ec && lies_under(path, real)) return true;
  }
  return false;
}

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }
}  // namespace

std::optional<std::string_view> content_type_for(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = name.substr(dot + 1);
  static const std::pair<std::string_view, std::string_view> TABLE[] = {
      {"js", "application/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
      {"text", "text/plain"},
  };
  for (const auto& [e, type] : TABLE) {
    if (ext == e) return type;
  }
  return std::nullopt;
}

std::string_view sniff(std::string_view bytes) {
  static const std::pair<std::string_view, std::string_view> SIGNATURES[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"%PDF-", "application/pdf"},
      {"PK\x03\x04", "application/zip"},
      {"\x1f\x8b", "application/gzip"},
      {std::string_view("\x00"
                        "asm",
                        4),
       "application/wasm"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"OTTO", "font/otf"},
  };
  for (const auto& [magic, type] : SIGNATURES) {
    if (bytes.starts_with(magic)) return type;
  }
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return "application/octet-stream";
}

base::Task<SchemeResult> handle(SchemeRequest request, std::string_view folder_name, yeb_os_shim::Context ctx,
                                std::optional<fs::path> resources) {
  if (!resources) {
    auto found = yeb_util::directories::resources_path_ctx(ctx);
    if (!found) co_return base::err(SchemeError{found.error().display()});
    resources = *found;
  }
  const fs::path folder = *resources / folder_name;
  const Target target = parse(request.uri);
  if (!target.ok || target.host != "localhost") co_return bad_request();
  const bool has_extension = last_segment_has_extension(target.path);
  const fs::path fallback = folder / "index.html";

  std::string_view rel = target.path;
  if (rel.starts_with('/')) rel.remove_prefix(1);
  std::error_code ec;
  fs::path path = fs::canonical(folder / rel, ec);
  if (ec) {
    if (!not_found(ec)) co_return util::res_500(ec.message());
    if (has_extension) co_return util::res_404();
    path = fallback;
  }
  // Compared with the folder's real path too, so a folder reached through a link still serves. A
  // link into the shared folder is followed: files both windows load are kept there once.
  if (!inside_any(path, {folder, *resources / Shared})) co_return bad_request();

  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    if (ec && !not_found(ec)) co_return util::res_500(ec.message());
    if (has_extension) co_return util::res_404();
    path = fallback;
  } else if (fs::is_directory(st)) {
    path /= "index.html";
  }
  BASE_INFO(TARGET, "serving resource: " + path.string());

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code why(errno, std::generic_category());
    if (not_found(why)) co_return util::res_404();
    co_return util::res_500(why.message());
  }
  std::string body(std::istreambuf_iterator<char>(in), {});
  const auto known = content_type_for(path);
  const std::string_view type = known ? *known : sniff(body);
  co_return util::plain(200, type, std::move(body));
}

}  // namespace yeb_desktop::protocol::resource
