/*
 * Runs a native save chooser without blocking: one call sets the dialog up and shows it, and the
 * response handler later passes on the outcome. A small heap record carries the dialog and the
 * callback from the first to the second.
 */
#include "platform/gtk/save_dialog.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#include <memory>

namespace varnello::platform::gtk {

namespace {

struct Pending {
    GtkFileChooserNative* dialog;
    SaveDialogAnswer answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes the record back from the signal, so it is freed on every way out.
    std::unique_ptr<Pending> pending{static_cast<Pending*>(data)};
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr path{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))};
        if (path)
            chosen = path.get();
    }
    // Gives back the reference made with the dialog; the path has been copied by now.
    g_object_unref(pending->dialog);
    // A chosen place that is not a local path is an answer we can't use: the dialog went away
    // without one.
    if (response == GTK_RESPONSE_ACCEPT && !chosen)
        return;
    pending->answer(std::move(chosen));
}

} // namespace

void show_save_dialog(GtkWindow* parent, SaveDialogRequest request, SaveDialogAnswer answer) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // With no folder given, the chooser picks where it starts.
    if (!request.folder.empty())
        gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    auto pending = std::make_unique<Pending>(Pending{dialog, std::move(answer)});
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace varnello::platform::gtk
