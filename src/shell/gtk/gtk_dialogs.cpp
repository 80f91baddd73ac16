// The alert and question dialogs of the program's own pages.
#include "shell/gtk/gtk_shell_impl.h"

#include <string>

namespace shell {

using Impl = GtkShell::Impl;

namespace {

// The alerts and questions of the program's own pages show in a dialog of
// the program: its window's title and buttons in the language of the
// browser options, where the engine's own dialog would be titled with the
// page's address. The service's pages keep the engine's dialogs.
void on_script_dialog_destroyed(GtkWidget*, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

void on_script_dialog_response(GtkDialog* box, int response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  }
  gtk_widget_destroy(GTK_WIDGET(box));  // answers the page
}

}  // namespace

gboolean on_script_dialog(WebKitWebView* web, WebKitScriptDialog* dialog, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  ViewRec* v = impl->view_of(web);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (!v || !v->own || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_MESSAGE_QUESTION
                                                                               : GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  const char* title = parent ? gtk_window_get_title(parent) : nullptr;
  gtk_window_set_title(GTK_WINDOW(box), title && *title ? title : "Vimble");
  bool english = impl->language == "en";
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    gtk_dialog_add_button(GTK_DIALOG(box), english ? "Cancel" : "Peruuta", GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), dialog);
  g_signal_connect(box, "destroy", G_CALLBACK(on_script_dialog_destroyed), dialog);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace shell
