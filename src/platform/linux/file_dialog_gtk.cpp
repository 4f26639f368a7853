#include "platform/linux/file_dialog_gtk.h"

#include <gtk/gtk.h>

#include <set>

namespace app_lib::platform {

std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower != upper)
      out += std::string("[") + lower + upper + "]";
    else
      out += c;
  }
  return out;
}

namespace {

class GtkFileDialogs;

struct Pending {
  GtkFileDialogs* owner;
  GtkFileChooserNative* dialog;
  OpenFilesDone done;
};

class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(std::function<GtkWindow*(const std::string&)> parent_of) : parent_of_(std::move(parent_of)) {}

  ~GtkFileDialogs() override {
    // Still open when the application goes: closed without an answer.
    for (Pending* p : open_) {
      g_signal_handlers_disconnect_by_data(p->dialog, p);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(p->dialog));
      g_object_unref(p->dialog);
      delete p;
    }
  }

  void open_files(const std::string& parent_label, OpenFileOptions o, OpenFilesDone done) override {
    GtkWindow* parent = parent_of_ ? parent_of_(parent_label) : nullptr;
    const GtkFileChooserAction action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = !o.title.empty() ? o.title : o.directory ? "Open Folder" : "Open File";
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), parent, action, "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), parent != nullptr);
    gtk_file_chooser_set_local_only(fc, TRUE);  // the core opens paths, not URIs
    gtk_file_chooser_set_select_multiple(fc, o.multiple);
    if (!o.directory) {
      for (const auto& f : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.empty() ? "Files" : f.name.c_str());
        for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    start_at(fc, o.default_path);

    auto* p = new Pending{this, d, std::move(done)};
    open_.insert(p);
    g_signal_connect(d, "response", G_CALLBACK(on_response), p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  }

 private:
  static void start_at(GtkFileChooser* fc, const std::string& path) {
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, path.c_str());
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(fc, path.c_str());
    } else {
      gchar* dir = g_path_get_dirname(path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
      g_free(dir);
    }
  }

  static void on_response(GtkNativeDialog* d, gint response, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    std::optional<std::vector<std::string>> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
      paths.emplace();
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
      for (GSList* f = files; f; f = f->next) paths->emplace_back(static_cast<const char*>(f->data));
      g_slist_free_full(files, g_free);
    }
    p->owner->open_.erase(p);
    OpenFilesDone done = std::move(p->done);
    g_signal_handlers_disconnect_by_data(d, p);
    delete p;
    g_object_unref(d);
    done(std::move(paths));
  }

  std::function<GtkWindow*(const std::string&)> parent_of_;
  std::set<Pending*> open_;
};

}  // namespace

std::unique_ptr<FileDialogs> make_gtk_file_dialogs(std::function<GtkWindow*(const std::string& label)> parent_of) {
  return std::make_unique<GtkFileDialogs>(std::move(parent_of));
}

}  // namespace app_lib::platform
