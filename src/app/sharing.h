#pragma once
// Notifications, external links and the clipboard, as the pages and loops reach them.
#include <chrono>
#include <string>
#include <string_view>

#include "app/app_handle.h"

namespace app_lib::notify {
// Shows a notification; a failure is only logged.
void send(const AppHandle& app, const std::string& title, const std::string& body);
void send(platform::Notifier* notifier, const std::string& title, const std::string& body);
}  // namespace app_lib::notify

namespace app_lib::sharing {
// Only "http://" and "https://" links (exact, lower case), handed over as one argument.
Result<void, std::string> open_external_url(platform::Launcher& launcher, const std::string& url,
                                            std::chrono::milliseconds settle = {});
// A "data:image/png;base64," URL decoded and put on the clipboard as RGBA; a picture of more than
// 40 million pixels is refused ("image too large") before it is decoded. Decodes on the calling
// thread: never the UI thread.
Result<void, std::string> copy_png_to_clipboard(platform::Clipboard& clipboard, const std::string& data_url);
}  // namespace app_lib::sharing
