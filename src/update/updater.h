#pragma once
// Updates from the backend: the release manifest at "<backend>/updates/latest", read with the
// signed-in user's token; the check for a newer version; and the installation (download with
// progress, signature check, exchange of the install folder, restart).
//
//   updater::Deps deps = updater::default_deps(...);   // or a local server and a test key
//   std::string reply = updater::check_for_update(deps);  // "up_to_date", "update_available:0.9.0", "unavailable"
//   std::string done = updater::install_update(deps, gate); // "no_update", "unavailable"; restarts on success
//
// Every failure is logged with its reason (never the token) and answered "unavailable". The token
// goes to the backend's own origin only; a download elsewhere is requested without it.
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/http_client.h"

namespace app_lib::updater {

inline constexpr std::string_view kLogTarget = "app_lib::updater";

// ---- versions ----

// A semantic version; leading "v" characters are dropped when parsing.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre, build;
  std::string text;  // as written, without the leading "v"s
};
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence, then the build metadata as a tie-break (none lowest).
std::strong_ordering compare_versions(const Version& a, const Version& b);

// ---- the manifest ----

struct Release {
  Version version;
  std::string url;
  std::string signature;
};
// "linux-x86_64" on this machine's processor.
std::vector<std::string> platform_keys();
// Reads the manifest's version, pub_date and this platform's download (keys tried in order).
Result<Release, std::string> parse_manifest(std::string_view body, const std::vector<std::string>& keys);
// "{base}/updates/latest" with exactly one slash between.
std::string endpoint_url(std::string_view backend_base);

// ---- check and install ----

struct Config {
  std::string public_key;       // minisign public key (see update_signature.h); empty refuses every download
  std::string current_version;  // the running program's version
  std::vector<std::string> platform_keys;
  bool allow_insecure_transport = false;  // plain http (tests against a local server)
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{30 * 60'000};
  std::uint64_t max_download_bytes = std::uint64_t(1) << 30;
};

struct Deps {
  Config config;
  std::function<Result<std::string, std::string>()> access_token;
  std::function<std::string()> backend_url;
  http::CallContext net;
  // Install only: the folder that is replaced, the program in it that restarts, and what is
  // told about the download.
  std::filesystem::path install_dir;
  std::filesystem::path program;  // relative to install_dir
  std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)> progress;
  std::function<void()> restart;
};

// The running program's deps: the built-in signing key, the stored token, the settings' backend,
// the shared client, and the install folder (the parent of the running executable's folder).
Deps default_deps(std::string public_key);

std::string check_for_update(const Deps& deps);

// One installation at a time per gate; a second call while one runs is refused.
class InstallGate {
 public:
  bool try_enter() { return mu_.try_lock(); }
  void leave() { mu_.unlock(); }

 private:
  std::mutex mu_;
};
InstallGate& process_install_gate();

// "no_update" or "unavailable"; after a successful installation `restart` runs (it does not
// return in the application; should it return, the answer is "installed").
std::string install_update(const Deps& deps, InstallGate& gate);

// The "update-progress" payload: {"downloaded":n,"total":n|null}.
std::string progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total);

}  // namespace app_lib::updater
