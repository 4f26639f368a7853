#pragma once
// The account commands of the front end, as plain functions the dispatcher calls with decoded
// arguments, and the sign-in through the backend they include. Errors are the plain message
// strings the pages show. The ones that talk to the backend block: run them on a task.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "base/result.h"
#include "http/http_client.h"

namespace app_lib::auth {

// "auth_get_backend_url"
std::string auth_get_backend_url();
// "auth_set_backend_url" {url}: empty removes the setting. Only https:// addresses, or http:// on
// 127.0.0.1 / localhost, are accepted, so tokens never travel in clear or to a page-chosen host.
Result<void, std::string> auth_set_backend_url(const std::string& url);
// "auth_set_google_client_id" {clientId}: empty removes the setting.
Result<void, std::string> auth_set_google_client_id(const std::string& client_id);
// "auth_get_user": the profile, none when nobody is signed in; refreshes once on a 401.
Result<std::optional<UserInfo>, std::string> auth_get_user(const Context& ctx = {});
// "auth_logout": tells the backend when both tokens are stored, then forgets them. Never fails.
void auth_logout(const Context& ctx = {});
// "auth_is_logged_in": whether an access token is stored (its expiry is not looked at).
bool auth_is_logged_in(const Context& ctx = {});

// ---- sign-in ----

// The OAuth client used when the settings name none.
inline constexpr std::string_view kDefaultGoogleClientId =
    "731904862205-hx3kdpwn5yq2bfz6t1jv9ocamr4esu7l.apps.googleusercontent.com";
inline constexpr std::string_view kGoogleAuthEndpoint = "https://accounts.google.com/o/oauth2/auth";

// What a sign-in reaches outside itself.
struct LoginDeps {
  // Shows the address in the user's browser; the error is the system's text. Default: xdg-open,
  // started from an argument list and not waited for.
  std::function<Result<void, std::string>(const std::string& url)> open_browser;
  // Brings the main window to the front after a successful sign-in; may be empty.
  std::function<void()> bring_to_front;
  // The IANA name of the local time zone, "UTC" when unknown. Default: the system's.
  std::function<std::string()> time_zone;
  // From opening the browser to the browser's request carrying the code.
  std::chrono::milliseconds browser_wait{120'000};
  // A browser that fails within this time fails the sign-in at once, with its reason.
  std::chrono::milliseconds browser_settle{1'000};
  // Bounds the check that the sign-in service answers at all, made before the browser opens.
  std::chrono::milliseconds service_check_limit{1'500};
  // For one connection to deliver its request head.
  std::chrono::milliseconds request_read_limit{5'000};
};

// "auth_login": sign in with Google through the backend. First the backend must answer (any
// reply will do), else the sign-in fails at once naming its address. A loopback listener on
// 127.0.0.1 takes the browser's redirect; a request without the random `state` of this sign-in is
// answered 400 and the sign-in waits on. The code is exchanged at the backend, the tokens stored,
// the profile read, and the browser shown the result page. Each failure is logged as one line
// without tokens, codes or the sign-in state.
Result<UserInfo, std::string> login_with_google(const LoginDeps& deps = {}, const Context& ctx = {});

// The sign-in's error when the backend at `base` (a trimmed address) gave no reply: names the
// address, the transport's reason and the setting that holds the address.
std::string unreachable_service_message(std::string_view base, std::string_view reason);

// Writes "HTTP/1.1 200 OK" with the page to a connected socket; false when writing failed.
bool write_callback_response(int fd, std::string_view page);

// The local time zone's IANA name, "UTC" when the system cannot tell.
std::string local_time_zone();
// xdg-open with the address as its one argument.
Result<void, std::string> open_in_browser(const std::string& url);

}  // namespace app_lib::auth
