#pragma once
// The small page the browser shows at the end of a sign-in.
#include <string>
#include <string_view>

namespace app_lib::oauth_callback_page {

// The page template with each placeholder replaced: {{STATUS_CLASS}} by `kind`, {{ICON}} by
// `icon`, {{TITLE}} by `title`, {{MESSAGE}} by `message`, {{EXTRA}} by `extra`, then
// {{LOGO_DATA_URL}} by the built-in logo as a data address. `icon` and `extra` are markup and go
// in as they are; `title` and `message` are HTML-escaped (a provider's error text arrives from the
// address bar).
std::string render_page(std::string_view kind, std::string_view icon, std::string_view title, std::string_view message,
                        std::string_view extra);

// "Signed in" with a check mark, a progress bar, and a script closing the tab after 2.2 s.
std::string success_page();
// "Sign-in failed" with a cross and the message.
std::string failure_page(std::string_view message);

// & < > " ' as character references.
std::string html_escape(std::string_view text);

}  // namespace app_lib::oauth_callback_page
