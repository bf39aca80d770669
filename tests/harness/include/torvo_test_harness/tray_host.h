#pragma once
// The host side of a menu-bar icon on a session bus, as a desktop's tray shows it: a
// status-notifier watcher that takes the icon's registration, reads its menu and clicks its items
// over the menu protocol. Bus calls are made without blocking the default main context, which the
// waits here run, so the icon may live in this process too.

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace torvo_test_harness {

class TrayHost {
 public:
  struct Row {
    int32_t id;
    std::string text;  // the label, "-" for a separator, " (off)" after a disabled row
    std::string icon;  // the item's picture as the menu carries it (PNG bytes); empty when none
  };

  // `own_process_only`: only an icon of this process counts (other tests may share the bus).
  TrayHost(GDBusConnection* bus, bool own_process_only);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Whether the watcher's name is owned (an icon registers only with a watcher there).
  bool ready() const { return name_owned_; }
  bool registered() const { return !item_owner_.empty(); }
  // Forgets the icon, before another one registers.
  void forget() { item_owner_.clear(); }
  // The menu's top-level rows; empty while no icon is registered or its menu cannot be read.
  std::vector<Row> rows();
  // The rows' texts.
  std::vector<std::string> menu();
  // A row's picture as a host draws it: "<w>x<h> centre R,G,B,A corner R,G,B,A" (the top-left
  // pixel), "none" when the row carries none, "undecodable" when it is no image.
  static std::string picture(const Row& row);
  void click(int32_t id);

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop,
                          GError**, gpointer);
  GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* params);

  GDBusConnection* bus_;
  bool own_process_only_;
  guint registration_ = 0;
  guint owner_ = 0;
  bool name_owned_ = false;
  std::string item_owner_;
  std::string item_path_;
  std::string menu_path_;
};

}  // namespace torvo_test_harness
