/*
 * Shows the GTK file choosers and message boxes the page asks for and answers with JSON.
 * run_dialog shows the dialog and returns at once; the answer comes later, when GTK emits
 * "response" and one of the two response handlers runs. A heap-allocated Pending carries the reply
 * callback and the options from one to the other. GTK calls belong on its main thread, so
 * run_dialog must be called there.
 */
#include "app/shell/dialog.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vantrel::shell {

namespace {

// A missing key, or arguments that are not an object, give an empty string, which callers treat as
// not set.
std::string text_arg(const Json& args, const char* key) {
  auto v = args.is_object() ? json_str_at(args, {key}) : std::nullopt;
  return v ? *v : std::string();
}

// Only a JSON true counts; a missing key or another type reads as false.
bool bool_arg(const Json& args, const char* key) {
  const Json* v = args.is_object() ? json_find(args, {key}) : nullptr;
  return v && v->is_boolean() && v->get<bool>();
}

// Owned by run_dialog until the signal is connected, then by the response handler, which deletes
// it.
struct Pending {
  std::function<void(ShellReply)> done;
  bool multiple = false;
  bool confirm = false;
};

// Malformed filters and extensions are skipped one by one, so the rest still apply.
void add_filters(GtkFileChooser* chooser, const Json& args) {
  const Json* filters = args.is_object() ? json_find(args, {"filters"}) : nullptr;
  if (!filters || !filters->is_array()) return;
  for (const Json& f : *filters) {
    if (!f.is_object()) continue;
    const Json* exts = json_find(f, {"extensions"});
    if (!exts || !exts->is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    auto name = json_str_at(f, {"name"});
    if (name) gtk_file_filter_set_name(filter, name->c_str());
    for (const Json& e : *exts) {
      if (!e.is_string()) continue;
      std::string pattern = "*." + e.get<std::string>();
      // "png" becomes "*.png", but "*" stays bare, since "*.*" would leave out names without a
      // dot.
      if (e.get<std::string>() == "*") pattern = "*";
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes ownership of the new filter, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // Stays null on any response but accept, also when several files were allowed, so the page can
  // tell a cancelled dialog from a choice.
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (pending->multiple) {
      answer = Json::array();
      // The caller owns both the list and its strings: each string is freed once copied into the
      // answer, then the list itself.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = files; it; it = it->next) {
        answer.push_back(static_cast<const char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
    } else if (char* file = gtk_file_chooser_get_filename(chooser)) {
      answer = file;
      g_free(file);
    }
  }
  // Drops the reference held since the dialog was created; the chooser must not be used after
  // this.
  g_object_unref(dialog);
  pending->done(ShellReply::json(to_compact(answer)));
}

void message_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (pending->confirm) {
    // Closing the box without pressing a button gives another response code and so counts as
    // "false".
    pending->done(ShellReply::json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ? "true" : "false"));
  } else {
    pending->done(ShellReply::json("null"));
  }
}

}  // namespace

void run_dialog(GtkWindow* parent, std::string_view command, const Json& args, std::function<void(ShellReply)> done) {
  auto pending = std::make_unique<Pending>();
  pending->done = std::move(done);
  if (command == "open" || command == "save") {
    bool save = command == "save";
    // Saving picks a single file, so both options are ignored for it.
    bool directory = !save && bool_arg(args, "directory");
    pending->multiple = !save && bool_arg(args, "multiple");
    std::string title = text_arg(args, "title");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent,
                                                               action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string start = text_arg(args, "defaultPath");
    if (!start.empty()) {
      std::error_code ec;
      std::filesystem::path p(start);
      // An existing folder is opened itself. For a file path such as "/tmp/a.json" the chooser
      // opens "/tmp" if that exists, and when saving suggests "a.json" as the name.
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
          gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        }
        if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      }
    }
    add_filters(chooser, args);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // From here the handler owns the Pending; the unique_ptr is empty and must not be used again.
    g_signal_connect(dialog, "response", G_CALLBACK(chooser_response), pending.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return;
  }
  if (command == "message" || command == "confirm") {
    pending->confirm = command == "confirm";
    std::string kind = text_arg(args, "kind");
    // The requested kind wins; without a known one, a confirmation shows as a question and a
    // message as information.
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                          : kind == "error" ? GTK_MESSAGE_ERROR
                          : pending->confirm ? GTK_MESSAGE_QUESTION
                                             : GTK_MESSAGE_INFO;
    // The text is passed as an argument to "%s", so percent signs in it are shown as they are and
    // not read as format codes.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               pending->confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               text_arg(args, "message").c_str());
    std::string title = text_arg(args, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(message_response), pending.release());
    gtk_widget_show(dialog);
    return;
  }
  // No dialog was shown, so the reply is sent before run_dialog returns.
  pending->done(ShellReply::error("unknown dialog command " + std::string(command)));
}

}  // namespace vantrel::shell
