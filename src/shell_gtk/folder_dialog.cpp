#include "shell_gtk/folder_dialog.h"
#include "core/window_watch.h"

#include <memory>
#include <string>
#include <utility>

#include <gtk/gtk.h>

namespace tandrel::shell {

namespace {

bool g_dialog_open = false;

struct Pending {
  GtkFileChooserNative* dialog;
  Reply reply;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  window_watch::Busy busy("the folder dialog's answer");
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  CommandOutcome outcome = CommandOutcome::answer(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
    if (name) {
      gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
      outcome = utf8 ? CommandOutcome::answer(std::string(utf8))
                     : CommandOutcome::reject("Folder path is not valid UTF-8");
      g_free(utf8);
      g_free(name);
    }
  }
  g_dialog_open = false;
  g_object_unref(pending->dialog);
  pending->reply(std::move(outcome));
}

// The caller's title when it is short enough to be one, else the default.
std::string dialog_title(const Args& args) {
  const auto& title = args.text("title");
  return title && !title->empty() && title->size() <= kMaxFolderDialogTitle ? *title : kFolderDialogTitle;
}

}  // namespace

void register_folder_dialog(CommandRegistry& registry, Application& app) {
  registry.add({"choose_folder", CommandKind::Async, {{"title", ArgType::OptionalText}}, {},
                [&app](const Args& args, Reply reply) {
                  if (g_dialog_open) {
                    reply(CommandOutcome::reject("A folder dialog is already open"));
                    return;
                  }
                  GtkWindow* parent = app.find_window(app.config().label);
                  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                      dialog_title(args).c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
                  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
                  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
                  g_dialog_open = true;
                  auto* pending = new Pending{dialog, std::move(reply)};
                  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
                  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
                }});
}

}  // namespace tandrel::shell
