// Attributes of elements, windows and applications, translated from what AT-SPI and X11 report.
#include <algorithm>
#include <sstream>

#include "atspi_world/world.h"

namespace linux_ax::atspi {

namespace {

std::string_view ax_role(guint32 r) {
  switch (r) {
    case ATSPI_ROLE_APPLICATION:
      return role::APPLICATION;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return role::WINDOW;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
      return role::TEXT_FIELD;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL:
      return role::TEXT_AREA;
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
      return role::WEB_AREA;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_INTERNAL_FRAME:
      return role::GROUP;
    case ATSPI_ROLE_EMBEDDED:
      return role::BROWSER;
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return role::SCROLL_AREA;
    default:
      return role::UNKNOWN;
  }
}

}  // namespace

Element AtspiWorld::application(int64_t pid) {
  return std::make_shared<AtspiRef>(AtspiRef::Kind::App, pid, "", "");
}

AxResult AtspiWorld::copy_attr(const Element& el, std::string_view name) {
  ++calls_;
  const AtspiRef* r = ref_of(el);
  if (!r) return base::err(AX_ERROR_ILLEGAL_ARGUMENT);
  switch (r->kind) {
    case AtspiRef::Kind::SystemWide:
      if (name == attr::FOCUSED_UI_ELEMENT) return focused_element(std::nullopt);
      return base::err(AX_ERROR_ATTRIBUTE_UNSUPPORTED);
    case AtspiRef::Kind::App:
      return app_attr(r->pid, name);
    case AtspiRef::Kind::Object:
      return object_attr(*r, name);
    case AtspiRef::Kind::XWindow:
      return x_window_attr(*r, name);
  }
  return base::err(AX_ERROR_FAILURE);
}

AxResult AtspiWorld::copy_param_attr(const Element& el, std::string_view name, const AxValue& param) {
  ++calls_;
  const AtspiRef* r = object_of(el);
  if (!r) return base::err(AX_ERROR_ILLEGAL_ARGUMENT);
  if (name != attr::BOUNDS_FOR_RANGE) return base::err(AX_ERROR_ATTRIBUTE_UNSUPPORTED);
  const AxRange* range = param.get<AxRange>();
  if (!range || range->location < 0 || range->length < 0) return base::err(AX_ERROR_ILLEGAL_ARGUMENT);
  const gint start = static_cast<gint>(std::min<int64_t>(range->location, G_MAXINT - 1));
  std::optional<AxRect> rect;
  ErrorPtr err;
  if (range->length <= 1) {
    rect = character_extents(*r, start, err);
    // A caret after the last character has no character of its own: stand just right of the
    // previous one.
    if (rect && rect->width == 0 && rect->height == 0 && start > 0) {
      ErrorPtr e2;
      if (auto prev = character_extents(*r, start - 1, e2); prev && (prev->width || prev->height)) {
        prev->x += prev->width;
        rect = prev;
      }
    }
  } else {
    const gint end = static_cast<gint>(std::min<int64_t>(range->location + range->length, G_MAXINT));
    VariantPtr v(call(*r, kText, "GetRangeExtents",
                      g_variant_new("(iiu)", start, end, ATSPI_COORD_TYPE_SCREEN), "(iiii)", err));
    rect = rect_of(v.v);
  }
  if (!rect) return base::err(err.e ? code_of(err.e) : AX_ERROR_NO_VALUE);
  return AxValue(*rect);
}

AxCode AtspiWorld::set_bool_attr(const Element& el, std::string_view name, bool value) {
  ++calls_;
  if (!ref_of(el)) return AX_ERROR_ILLEGAL_ARGUMENT;
  // Toolkits that build their tree only for assistive technology (web views) follow the desktop's
  // accessibility switch; there is no per-application one.
  if ((name == attr::MANUAL_ACCESSIBILITY || name == attr::ENHANCED_USER_INTERFACE) && value) {
    return request_trust() ? AX_SUCCESS : AX_ERROR_CANNOT_COMPLETE;
  }
  return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
}

Element AtspiWorld::app_object(int64_t pid) {
  const AtspiRef root(AtspiRef::Kind::Object, 0, REGISTRY_BUS, ROOT_PATH);
  auto apps = children(root);
  if (!apps) return nullptr;
  for (const auto& app : *apps) {
    const AtspiRef* r = object_of(app);
    if (auto owner = pid_of(r->bus); owner && *owner == pid) return app;
  }
  return nullptr;
}

AxResult AtspiWorld::focused_element(std::optional<int64_t> pid) {
  if (focused_ && has_state(focused_, ATSPI_STATE_FOCUSED)) {
    auto owner = pid_of(object_of(focused_)->bus);
    if (owner && (!pid || *pid == *owner)) return AxValue(focused_);
  }
  if (!pid) {
    auto front = frontmost();
    if (!front) return base::err(AX_ERROR_NO_VALUE);
    pid = front->pid;
  }
  Element window = active_window_of(*pid);
  if (!window) return base::err(AX_ERROR_NO_VALUE);
  int budget = FOCUS_SEARCH_BUDGET;
  if (Element found = search_focused(window, 0, budget)) return AxValue(found);
  return base::err(AX_ERROR_NO_VALUE);
}

Element AtspiWorld::search_focused(const Element& el, int depth, int& budget) {
  if (--budget < 0 || depth > FOCUS_SEARCH_DEPTH) return nullptr;
  const AtspiRef* r = object_of(el);
  if (!r) return nullptr;
  if (has_state(*r, ATSPI_STATE_FOCUSED)) return el;
  auto kids = children(*r);
  if (!kids) return nullptr;
  for (const auto& child : *kids) {
    if (budget <= 0) break;
    if (!has_state(child, ATSPI_STATE_SHOWING)) continue;
    if (Element f = search_focused(child, depth + 1, budget)) return f;
  }
  return nullptr;
}

Element AtspiWorld::active_window_of(int64_t pid) {
  Element app = app_object(pid);
  if (!app) return nullptr;
  auto windows = children(*object_of(app));
  if (!windows) return nullptr;
  Element first;
  for (const auto& w : *windows) {
    if (has_state(w, ATSPI_STATE_ACTIVE)) return w;
    if (!first && has_state(w, ATSPI_STATE_SHOWING)) first = w;
  }
  return first;
}

AxResult AtspiWorld::app_attr(int64_t pid, std::string_view name) {
  if (name == attr::FOCUSED_WINDOW) {
    if (!app_object(pid)) {
      if (Element w = x_focused_window_of(pid)) return AxValue(w);
      return base::err(AX_ERROR_NO_VALUE);
    }
    Element w = active_window_of(pid);
    if (!w) return base::err(AX_ERROR_NO_VALUE);
    return AxValue(w);
  }
  if (name == attr::FOCUSED_UI_ELEMENT) return focused_element(pid);
  if (name == attr::ROLE) return AxValue(std::string(role::APPLICATION));
  if (name == attr::CHILDREN) {
    Element app = app_object(pid);
    if (!app) return base::err(AX_ERROR_INVALID_UI_ELEMENT);
    return object_attr(*object_of(app), name);
  }
  return base::err(AX_ERROR_ATTRIBUTE_UNSUPPORTED);
}

AxResult AtspiWorld::x_window_attr(const AtspiRef& r, std::string_view name) {
  if (name == attr::ROLE) return AxValue(std::string(role::WINDOW));
  if (name == attr::CHILDREN) return AxValue(AxArray{});
  if (name == attr::FOCUSED) return AxValue(x11_->active_window() == std::optional<uint32_t>(r.window));
  if (name == attr::FRAME || name == attr::FULL_SCREEN) {
    auto c = x11_->client(r.window);
    if (!c) return base::err(AX_ERROR_INVALID_UI_ELEMENT);
    if (name == attr::FRAME) return AxValue(c->frame);
    return AxValue(c->fullscreen);
  }
  if (name == attr::FOCUSED_UI_ELEMENT || name == attr::SELECTED_TEXT_RANGE)
    return base::err(AX_ERROR_NO_VALUE);
  return base::err(AX_ERROR_ATTRIBUTE_UNSUPPORTED);
}

AxResult AtspiWorld::object_attr(const AtspiRef& r, std::string_view name) {
  ErrorPtr err;
  if (name == attr::ROLE) {
    VariantPtr reply(call(r, ACCESSIBLE, "GetRole", nullptr, "(u)", err));
    if (!reply) return base::err(code_of(err.e));
    guint32 role = 0;
    g_variant_get(reply.v, "(u)", &role);
    return AxValue(std::string(ax_role(role)));
  }
  if (name == attr::FOCUSED) return AxValue(has_state(r, ATSPI_STATE_FOCUSED));
  if (name == attr::CHILDREN) {
    auto kids = children(r);
    if (!kids) return base::err(kids.error());
    AxArray out;
    for (auto& k : *kids) out.emplace_back(std::move(k));
    return AxValue(std::move(out));
  }
  if (name == attr::DOM_CLASS_LIST) {
    VariantPtr reply(call(r, ACCESSIBLE, "GetAttributes", nullptr, "(a{ss})", err));
    if (!reply) return base::err(err.e ? code_of(err.e) : AX_ERROR_NO_VALUE);
    GVariant* attrs = g_variant_get_child_value(reply.v, 0);
    const gchar* cls = nullptr;
    const bool has = g_variant_lookup(attrs, "class", "&s", &cls);
    std::string classes = has && cls ? cls : "";
    g_variant_unref(attrs);
    if (!has) return base::err(AX_ERROR_NO_VALUE);
    AxArray list;
    std::istringstream words{classes};
    for (std::string w; words >> w;) list.emplace_back(w);
    return AxValue(std::move(list));
  }
  if (name == attr::SELECTED_TEXT_RANGE) {
    VariantPtr n(call(r, kText, "GetNSelections", nullptr, "(i)", err));
    if (!n) {
      // No text interface, or no answer in time.
      return base::err(code_of(err.e));
    }
    gint32 count = 0;
    g_variant_get(n.v, "(i)", &count);
    if (count > 0) {
      ErrorPtr e;
      VariantPtr sel(call(r, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)", e));
      if (sel) {
        gint32 start = 0, end = 0;
        g_variant_get(sel.v, "(ii)", &start, &end);
        return AxValue(AxRange{start, std::max(0, end - start)});
      }
    }
    ErrorPtr e;
    auto caret = property(r, kText, "CaretOffset", e);
    if (!caret) return base::err(code_of(e.e));
    if (!caret->v || !g_variant_is_of_type(caret->v, G_VARIANT_TYPE_INT32))
      return base::err(AX_ERROR_NO_VALUE);
    const gint32 offset = g_variant_get_int32(caret->v);
    if (offset < 0) return base::err(AX_ERROR_NO_VALUE);
    return AxValue(AxRange{offset, 0});
  }
  if (name == attr::FRAME) {
    VariantPtr v(
        call(r, COMPONENT, "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), "(iiii)", err));
    if (!v) return base::err(code_of(err.e));
    return AxValue(*rect_of(v.v));
  }
  if (name == attr::FULL_SCREEN) {
    auto n = window_number(std::make_shared<AtspiRef>(r));
    if (!n) return base::err(AX_ERROR_NO_VALUE);
    return AxValue(x11_->is_fullscreen(*n));
  }
  if (name == attr::FOCUSED_UI_ELEMENT) {
    int budget = FOCUS_SEARCH_BUDGET;
    if (Element found = search_focused(std::make_shared<AtspiRef>(r), 0, budget)) return AxValue(found);
    return base::err(AX_ERROR_NO_VALUE);
  }
  return base::err(AX_ERROR_ATTRIBUTE_UNSUPPORTED);
}

}  // namespace linux_ax::atspi
