/*
 * Turns a file, a folder or a type name into the PNG bytes of its themed icon. Both entry points
 * end in render, which looks the icon up, brings it to the fixed size and encodes it. Names get
 * there through a content type; paths use the icon of the existing file, or fall back to their
 * extension, treated as a name. Failures come back as nullopt, and the icon theme is created once
 * and kept for later calls.
 */
#include "desktop_observer/image.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <string>

namespace desktop_observer::image {

namespace {

constexpr int SIZE = 32;

// Borrows the icon: the caller keeps its reference and may release it only after this returns.
std::optional<Png> render(GIcon* icon) {
  if (!icon) return std::nullopt;
  // A theme of its own: the default one belongs to a screen, and this may run without a display.
  static GtkIconTheme* theme = gtk_icon_theme_new();
  GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme, icon, SIZE, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return std::nullopt;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (!pixbuf) return std::nullopt;
  // Holds the result to 32 by 32 whatever was loaded; a 48 by 48 pixbuf is scaled down. The old
  // pixbuf is released first, so a failed scaling leaves nothing to free.
  if (gdk_pixbuf_get_width(pixbuf) != SIZE || gdk_pixbuf_get_height(pixbuf) != SIZE) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, SIZE, SIZE, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
    if (!pixbuf) return std::nullopt;
  }
  gchar* buf = nullptr;
  gsize len = 0;
  const bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!ok) return std::nullopt;
  // Copied, because buf is GLib memory that has to go back through g_free.
  Png out(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

std::optional<Png> for_content_type(const char* type) {
  GIcon* icon = g_content_type_get_icon(type);
  auto out = render(icon);
  if (icon) g_object_unref(icon);
  return out;
}

}  // namespace

std::optional<std::string> extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  const auto dot = name.find_last_of('.');
  // "a.tar.gz" gives "gz" and ".bashrc" gives none, but "name." gives an empty extension, which
  // png_for_name then answers with nullopt.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::optional<Png> png_for_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string n(name);
  if (n == "file") return for_content_type("application/octet-stream");
  if (n == "folder") return for_content_type("inode/directory");
  // A slash marks a content type, which is used as given, without the unknown-type test below.
  if (n.find('/') != std::string::npos) return for_content_type(n.c_str());
  // The guess needs a file name, so "txt" is asked as "x.txt"; with no data passed, the name alone
  // decides.
  gchar* type = g_content_type_guess(("x." + n).c_str(), nullptr, 0, nullptr);
  if (!type) return std::nullopt;
  // An extension nobody registered guesses as the generic type: no icon of its own.
  const bool unknown = g_content_type_is_unknown(type);
  auto out = unknown ? std::nullopt : for_content_type(type);
  g_free(type);
  return out;
}

std::optional<Png> png_for_path(std::string_view path) {
  const std::string p(path);
  // With an embedded NUL, c_str would end early and stat would look at a shorter, different path.
  if (p.find('\0') == std::string::npos) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr)) return std::nullopt;
      GFile* file = g_file_new_for_path(p.c_str());
      GFileInfo* info =
          g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
      g_object_unref(file);
      std::optional<Png> out;
      if (info) {
        // The icon belongs to info, so it is rendered before info is released and is not released
        // itself.
        out = render(g_file_info_get_icon(info));
        g_object_unref(info);
      }
      return out;
    }
  }
  auto ext = extension_of(path);
  if (!ext || !g_utf8_validate(ext->data(), static_cast<gssize>(ext->size()), nullptr)) return std::nullopt;
  return png_for_name(*ext);
}

}  // namespace desktop_observer::image
