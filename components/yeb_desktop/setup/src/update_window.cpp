#include "yeb_desktop/setup/update_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/log.h"

namespace yeb_desktop::setup::update {

namespace {

constexpr std::string_view PAGE = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
:root {
  --background: #fff;
  --track-background: #f7f7f7;
  --border: #e1e1e1;
  --heading: #000;
  --text: #666;
}
@media (prefers-color-scheme: dark) {
  :root {
    --background: #000;
    --track-background: #1f1f1f;
    --border: #333;
    --heading: #fff;
    --text: #d0d0d0;
  }
}
* { box-sizing: border-box; margin: 0; }
body {
  font-family: Inter, sans-serif;
  line-height: 1.5;
  background: var(--background);
  color: var(--text);
  display: flex;
  flex-direction: column;
  align-items: center;
  justify-content: center;
  padding: 2rem 0;
  border: 1px solid var(--border);
  overflow: hidden;
  height: 100vh;
  width: 100vw;
}
h1 {
  color: var(--heading);
  font-weight: 600;
  letter-spacing: -0.025em;
  font-size: 1.25rem;
  margin-top: 0.5rem;
}
.progress-bar-container {
  margin-top: 1.75rem;
  border-radius: 99999px;
  height: 0.5rem;
  width: 80%;
  position: relative;
  border: 1px solid var(--border);
  background: var(--track-background);
}
#progress-bar {
  background: #007aff;
  border-radius: 99999px;
  position: absolute;
  top: -1px;
  bottom: -1px;
  left: -1px;
  width: 0%;
  transition: width 0.5s ease;
}
#message {
  font-size: 0.825rem;
  margin-top: 1rem;
  max-width: 30ch;
  text-align: center;
}
</style>
</head>
<body>
<svg width="64" height="64" viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg" aria-hidden="true">
<rect width="24" height="24" rx="5" fill="#1f1f1f"/>
<path d="M7 8l4 4-4 4M12.5 16h4.5" stroke="#fff" stroke-width="1.8" fill="none" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
<h1>Torvo CLI is updating</h1>
<div class="progress-bar-container"><div id="progress-bar"></div></div>
<p id="message">Downloading update...</p>
<script>
function updateProgress(percent) {
  document.getElementById("progress-bar").style.width = percent + "%";
}
function updateMessage(message) {
  document.getElementById("message").textContent = message;
}
function updateError(message) {
  updateMessage(message);
}
</script>
</body>
</html>
)HTML";

std::string js_string(std::string_view text) {
  // Invalid UTF-8 is replaced rather than thrown on: a status text must never stop the window.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view update_page_html() { return PAGE; }

int32_t percent_value(float percent) {
  if (std::isnan(percent)) return 0;
  if (percent >= static_cast<float>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (percent <= static_cast<float>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(percent);
}

std::string progress_script(float percent) {
  return "updateProgress(" + std::to_string(percent_value(percent)) + ");";
}
std::string message_script(std::string_view text) { return "updateMessage(" + js_string(text) + ");"; }
std::string error_script(std::string_view text) { return "updateError(" + js_string(text) + ");"; }

}  // namespace yeb_desktop::setup::update

// ---- the window ----

namespace yeb_desktop::setup::update {

namespace {

struct Window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  std::function<bool()> swap_in_progress;
  bool exit_pending = false;
  // Scripts run before the page has loaded would be lost with the document they ran in, so they
  // wait here, in order, until it has.
  bool page_loaded = false;
  std::vector<std::string> waiting_scripts;
};

void end_process() {
  base::log::flush();
  std::exit(0);
}

gboolean exit_when_swap_done(gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->swap_in_progress && w->swap_in_progress()) return G_SOURCE_CONTINUE;
  end_process();
  return G_SOURCE_REMOVE;
}

void request_exit(Window* w) {
  if (w->exit_pending) return;
  w->exit_pending = true;
  // The application's files are being replaced: ending now would leave half a bundle behind.
  if (w->swap_in_progress && w->swap_in_progress()) {
    g_timeout_add(200, exit_when_swap_done, w);
    return;
  }
  end_process();
}

void evaluate(Window* w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void run_script(Window* w, std::string script) {
  if (!w->page_loaded) {
    w->waiting_scripts.push_back(std::move(script));
    return;
  }
  evaluate(w, script);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w->page_loaded) return;
  w->page_loaded = true;
  for (const auto& script : w->waiting_scripts) evaluate(w, script);
  w->waiting_scripts.clear();
}

struct Delivery {
  Window* w;
  std::optional<UpdateStatus> status;  // none: the channel closed
};

gboolean deliver(gpointer data) {
  std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
  Window* w = d->w;
  if (!d->status) {
    g_main_loop_quit(w->loop);
    return G_SOURCE_REMOVE;
  }
  switch (d->status->kind) {
    case UpdateStatus::Kind::Percent:
      run_script(w, progress_script(d->status->percent));
      break;
    case UpdateStatus::Kind::Message:
      run_script(w, message_script(d->status->text));
      break;
    case UpdateStatus::Kind::Error:
      run_script(w, error_script(d->status->text));
      break;
    case UpdateStatus::Kind::Exit:
      request_exit(w);
      break;
  }
  return G_SOURCE_REMOVE;
}

gboolean on_close(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->loop != nullptr && g_main_loop_is_running(w->loop)) {
    request_exit(w);
  } else {
    gtk_widget_hide(w->window);  // after a failed update start-up has gone on; only the window goes
  }
  return TRUE;
}

// Nothing on the page takes a click, so a press anywhere moves the borderless window.
gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  if (e->type != GDK_BUTTON_PRESS || e->button != 1) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(static_cast<Window*>(data)->window), static_cast<gint>(e->button),
                             static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
  return TRUE;
}

}  // namespace

void log_progress(base::mpsc::Receiver<UpdateStatus> rx, const std::function<bool()>& swap_in_progress) {
  while (auto s = rx.blocking_recv()) {
    if (s->kind == UpdateStatus::Kind::Exit) {
      while (swap_in_progress && swap_in_progress())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      end_process();
    }
    if (s->kind != UpdateStatus::Kind::Percent)
      BASE_INFO(TARGET, "Update status", base::log::f("text", s->text));
  }
}

void run_progress_window(base::mpsc::Receiver<UpdateStatus> rx, std::function<bool()> swap_in_progress) {
  if (gtk_init_check(nullptr, nullptr) == 0) {
    log_progress(std::move(rx), swap_in_progress);
    return;
  }
  // Lives until the process ends: the window may stay up after a failed update.
  auto* w = new Window();  // NOLINT: owned by the GTK callbacks for the rest of the process
  w->swap_in_progress = std::move(swap_in_progress);
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), "Torvo CLI");
  gtk_window_set_default_size(GTK_WINDOW(w->window), 350, 350);
  gtk_window_set_resizable(GTK_WINDOW(w->window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(w->window), FALSE);
  gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  w->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  const std::string page(update_page_html());
  webkit_web_view_load_html(w->view, page.c_str(), nullptr);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_close), w);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_press), w);
  gtk_widget_show_all(w->window);
  w->loop = g_main_loop_new(nullptr, FALSE);

  std::thread([w, rx = std::move(rx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    while (true) {
      auto s = rx.blocking_recv();
      const bool closed = !s;
      g_main_context_invoke(nullptr, deliver, new Delivery{w, std::move(s)});
      if (closed) return;  // nothing more can come: no polling of a closed channel
    }
  }).detach();

  g_main_loop_run(w->loop);
  g_main_loop_unref(w->loop);
  w->loop = nullptr;
}

}  // namespace yeb_desktop::setup::update
