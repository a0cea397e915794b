// A GTK text field that records what is typed into it, for the typing tests:
// text_view_sink OUT WID appends every inserted text to OUT as it arrives and,
// once the window is mapped, writes its X window id to WID.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int g_out = -1;
std::string g_wid_path;

// Records the text before GTK inserts it.
void on_insert(GtkTextBuffer*, GtkTextIter*, gchar* text, gint len, gpointer) {
  if (len < 0) len = static_cast<gint>(strlen(text));
  for (gint done = 0; done < len;) {
    const ssize_t n = write(g_out, text + done, static_cast<size_t>(len - done));
    if (n <= 0) return;
    done += static_cast<gint>(n);
  }
}

// What was typed is in OUT; the field keeps only the last few characters, so
// that laying it out and scrolling to the cursor after each key stays as
// cheap as in a short field however long the text (the sink must not be what
// limits the typing rate). Runs after GTK's insertion: `end` is revalidated.
void after_insert(GtkTextBuffer* buffer, GtkTextIter* end, gchar*, gint, gpointer) {
  constexpr int kKept = 64;
  if (gtk_text_buffer_get_char_count(buffer) <= 2 * kKept) return;
  GtkTextIter start, cut;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_get_iter_at_offset(buffer, &cut, gtk_text_buffer_get_char_count(buffer) - kKept);
  gtk_text_buffer_delete(buffer, &start, &cut);
  gtk_text_buffer_get_end_iter(buffer, end);
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  const std::string tmp = g_wid_path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "%lu", xid);
    std::fclose(f);
    std::rename(tmp.c_str(), g_wid_path.c_str());
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: text_view_sink OUT WID\n");
    return 2;
  }
  g_out = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (g_out < 0) return 1;
  g_wid_path = argv[2];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* view = gtk_text_view_new();
  // Scrolled, so that a long text does not grow the window past what X allows.
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  g_signal_connect(buffer, "insert-text", G_CALLBACK(on_insert), nullptr);
  g_signal_connect_after(buffer, "insert-text", G_CALLBACK(after_insert), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
