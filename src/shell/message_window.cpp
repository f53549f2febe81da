/*
 * Shows a failure without waiting on it: the call returns once the dialog is presented. Both texts
 * go through a "%s" format, so a message containing % signs prints as written.
 */
#include "shell/message_window.hpp"

namespace quelmar::shell {

void show_failure(GtkWindow* parent, const std::string& primary, const std::string& detail) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", primary.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    // Window lists and title bars name it by what went wrong.
    gtk_window_set_title(GTK_WINDOW(dialog), primary.c_str());
    // Every response destroys the dialog, so no reference needs to be kept or released.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_window_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quelmar::shell
