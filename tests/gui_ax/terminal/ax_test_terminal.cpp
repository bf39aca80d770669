// A terminal window for the accessibility tests: a VTE widget running cat, so that typed text
// echoes through the pseudo-terminal and the caret moves. Arguments: title, x, y, and optionally the
// program name, which gives the window its class (so it can pass for a known terminal).
#include <gtk/gtk.h>
#include <vte/vte.h>

#include <cstdio>
#include <cstdlib>

namespace {

void spawned(VteTerminal*, GPid pid, GError* error, gpointer) {
  if (error) {
    std::printf("spawn failed: %s\n", error->message);
  } else {
    std::printf("spawned %d\n", static_cast<int>(pid));
  }
  std::fflush(stdout);
}

gboolean mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("mapped %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4) g_set_prgname(argv[4]);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "ax-test-terminal");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
  if (argc > 3) gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* terminal = vte_terminal_new();
  char* child[] = {const_cast<char*>("/bin/cat"), nullptr};
  vte_terminal_spawn_async(VTE_TERMINAL(terminal), VTE_PTY_DEFAULT, nullptr, child, nullptr, G_SPAWN_DEFAULT,
                           nullptr, nullptr, nullptr, -1, nullptr, spawned, nullptr);
  gtk_container_add(GTK_CONTAINER(window), terminal);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(terminal);
  gtk_main();
  return 0;
}
