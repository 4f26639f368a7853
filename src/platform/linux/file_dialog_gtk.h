#pragma once
// The file-open dialog on GTK: a GtkFileChooserNative, which is the desktop's portal where GTK
// uses one and GTK's own chooser window in this process otherwise.
//
//   auto dialogs = make_gtk_file_dialogs([&](const std::string& label) { return window_of(label); });
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_dialog.h"

typedef struct _GtkWindow GtkWindow;

namespace app_lib::platform {

// `parent_of` finds the window of a label on the UI thread (null: the dialog has no parent).
std::unique_ptr<FileDialogs> make_gtk_file_dialogs(std::function<GtkWindow*(const std::string& label)> parent_of);

// The pattern GTK matches for a plain extension, any case: "m4a" -> "*.[mM]4[aA]".
std::string extension_pattern(std::string_view extension);

}  // namespace app_lib::platform
