// orvo-alert TITLE MESSAGE SECONDS: shows an informational alert and ends when it is dismissed or
// after SECONDS. The app starts it during long storage conversions and kills it when they end.
#include <gtk/gtk.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  const unsigned seconds = unsigned(std::strtoul(argv[3], nullptr, 10));
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", argv[1]);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", argv[2]);
  gtk_window_set_title(GTK_WINDOW(d), "ORVO.AI");
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  g_timeout_add_seconds(
      seconds,
      [](gpointer dlg) -> gboolean {
        gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_CLOSE);
        return G_SOURCE_REMOVE;
      },
      d);
  gtk_dialog_run(GTK_DIALOG(d));
  return 0;
}
