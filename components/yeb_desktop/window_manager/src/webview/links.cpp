#include "yeb_desktop/window_manager/webview/links.h"

#include "base/log.h"

namespace yeb_desktop::window_manager::webview {

namespace {

constexpr std::string_view TARGET = "yeb_desktop::webview";

constexpr const char* INTERFACE_XML =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='Open'><arg type='as' name='uris' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
    "<arg type='av' name='parameter' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

GDBusInterfaceInfo* interface_info() {
  // Parsed once and kept for the process: registrations hold references to it.
  static GDBusNodeInfo* node = [] {
    GError* error = nullptr;
    GDBusNodeInfo* n = g_dbus_node_info_new_for_xml(INTERFACE_XML, &error);
    if (!n) g_error("application interface: %s", error->message);
    return n;
  }();
  return node->interfaces[0];
}

}  // namespace

std::string LinkService::object_path(std::string_view name) {
  std::string path = "/";
  for (char c : name) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

LinkService::LinkService(std::string_view name, Open open) : name_(name), open_(std::move(open)) {
  owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                          &LinkService::on_bus_acquired, &LinkService::on_name_acquired,
                          &LinkService::on_name_lost, this, nullptr);
}

LinkService::~LinkService() {
  if (connection_) {
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    g_object_unref(connection_);
  }
  g_bus_unown_name(owner_);
}

void LinkService::on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* self = static_cast<LinkService*>(data);
  static const GDBusInterfaceVTable vtable = {&LinkService::on_call, nullptr, nullptr, {}};
  GError* error = nullptr;
  self->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  self->registration_ = g_dbus_connection_register_object(connection, object_path(self->name_).c_str(),
                                                          interface_info(), &vtable, self, nullptr, &error);
  if (!self->registration_) {
    BASE_WARN(TARGET, "Links from the desktop are not served",
              base::log::f("err", std::string(error->message)));
    g_error_free(error);
  }
}

void LinkService::on_name_acquired(GDBusConnection*, const gchar* name, gpointer) {
  BASE_DEBUG(TARGET, "Serving links on the session bus", base::log::f("name", std::string(name)));
}

void LinkService::on_name_lost(GDBusConnection* connection, const gchar* name, gpointer) {
  // No bus, or another instance started beside this one holds the name.
  BASE_INFO(TARGET, "Links from the desktop are not served", base::log::f("name", std::string(name)),
            base::log::f("reason", std::string(connection ? "the name is taken" : "no session bus")));
}

void LinkService::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<LinkService*>(data);
  const std::string_view m = method;
  if (m == "Open") {
    GVariantIter* uris = nullptr;
    g_variant_get(parameters, "(as@a{sv})", &uris, nullptr);
    std::vector<std::string> urls;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) urls.emplace_back(uri);
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->open_(urls);
  } else if (m == "Activate") {
    // Starting the application is all an activation asks, and it runs.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                          "The application has no actions");
  }
}

}  // namespace yeb_desktop::window_manager::webview
