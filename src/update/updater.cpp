#include "update/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>

#include "account/auth.h"
#include "base/logging.h"
#include "base/version.h"
#include "json/json.h"
#include "platform/paths.h"
#include "update/update_install.h"
#include "update/update_signature.h"

namespace app_lib::updater {
namespace fs = std::filesystem;
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_ident_char(unsigned char c) { return std::isalnum(c) || c == '-'; }

std::vector<std::string> split_idents(std::string_view s, bool& ok) {
  std::vector<std::string> out;
  ok = true;
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_ident_char)) ok = false;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<std::uint64_t> core_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return std::strtoull(std::string(s).c_str(), nullptr, 10);
}

// Two digit strings by value.
std::strong_ordering numeric_order(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering bytes_order(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

std::strong_ordering pre_order(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() != b.empty()) return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_digits(a[i]), bn = is_digits(b[i]);
    std::strong_ordering o = an && bn ? numeric_order(a[i], b[i])
                             : an     ? std::strong_ordering::less
                             : bn     ? std::strong_ordering::greater
                                      : bytes_order(a[i], b[i]);
    if (o != 0) return o;
  }
  return a.size() <=> b.size();
}

std::strong_ordering build_order(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_digits(a[i]), bn = is_digits(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (an && bn) {
      o = numeric_order(a[i], b[i]);
      if (o == 0) o = a[i].size() <=> b[i].size();  // fewer leading zeros is lower
    } else if (an) {
      o = std::strong_ordering::less;
    } else if (bn) {
      o = std::strong_ordering::greater;
    } else {
      o = bytes_order(a[i], b[i]);
    }
    if (o != 0) return o;
  }
  return a.size() <=> b.size();  // also: none is lower than any
}

bool two_digits(std::string_view s, std::size_t at, int lo, int hi) {
  if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
      !std::isdigit(static_cast<unsigned char>(s[at + 1])))
    return false;
  int v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return v >= lo && v <= hi;
}

// RFC 3339 date-time: 2026-01-31T12:00:00(.123)?(Z|+01:00).
bool is_rfc3339(std::string_view s) {
  if (s.size() < 20) return false;
  if (!is_digits(s.substr(0, 4)) || s[4] != '-' || !two_digits(s, 5, 1, 12) || s[7] != '-' || !two_digits(s, 8, 1, 31))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!two_digits(s, 11, 0, 23) || s[13] != ':' || !two_digits(s, 14, 0, 59) || s[16] != ':' ||
      !two_digits(s, 17, 0, 60))
    return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    return i + 6 == s.size() && two_digits(s, i + 1, 0, 23) && s[i + 3] == ':' && two_digits(s, i + 4, 0, 59);
  return false;
}

const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? &m->get_string() : nullptr;
}

// scheme://host:port of a URL (lower case, default port filled in); nullopt when it does not parse.
struct UrlParts {
  std::string scheme, origin;
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart p, unsigned flags) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(u.get(), p, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) return std::nullopt;
  UrlParts p;
  p.scheme = *scheme;
  std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string h = *host;
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  p.origin = p.scheme + "://" + h + ":" + port.value_or("");
  return p;
}

Result<UrlParts, std::string> usable_url(const std::string& url, const Config& cfg, std::string_view what) {
  auto parts = parse_url(url);
  if (!parts) return unexpected(std::string(what) + " address does not parse");
  if (parts->scheme == "https" || (parts->scheme == "http" && cfg.allow_insecure_transport)) return *parts;
  return unexpected(std::string(what) + " address must use https");
}

bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string user_agent() { return "orvoai-updater/" + std::string(version()); }

// What the endpoint offers: nothing (204) or a release for this platform.
struct Offer {
  std::optional<Release> release;
  std::string endpoint_origin;
};

Result<Offer, std::string> fetch_offer(const Deps& deps, const std::string& token) {
  const std::string url = endpoint_url(deps.backend_url ? deps.backend_url() : std::string());
  auto parts = usable_url(url, deps.config, "update endpoint");
  if (!parts) return unexpected(parts.error());
  const std::string auth = "Bearer " + token;
  if (!valid_header_value(auth)) return unexpected(std::string("the access token is not a valid header value"));

  http::Request req;
  req.url = url;
  req.headers = {{"Authorization", auth}, {"Accept", "application/json"}, {"User-Agent", user_agent()}};
  req.timeout = deps.config.check_timeout;
  req.connect_timeout = std::min(req.connect_timeout, deps.config.check_timeout);
  req.max_reply_bytes = std::size_t(1) << 20;
  auto reply = deps.net.client().send(req, deps.net.cancel);
  if (!reply) return unexpected("update endpoint request failed: " + reply.error().message);
  if (!reply->success()) {
    log::error(kLogTarget, "update endpoint did not respond with a successful status code");
    return unexpected("update endpoint answered " + http::status_line(reply->status));
  }
  Offer offer{std::nullopt, parts->origin};
  if (reply->status == 204) return offer;
  auto release = parse_manifest(reply->body, deps.config.platform_keys);
  if (!release) return unexpected("update manifest unusable: " + release.error());
  offer.release = std::move(*release);
  return offer;
}

bool is_newer(const Release& r, const Config& cfg) {
  auto current = parse_version(cfg.current_version);
  if (!current) throw std::logic_error("the running version is not a semantic version");
  return compare_versions(r.version, *current) > 0;
}

// A file beside the install folder, removed when the guard goes.
struct TempFile {
  fs::path path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool system_folder(const fs::path& dir) {
  const fs::path p = dir.lexically_normal();
  for (const char* s : {"/", "/usr", "/usr/local", "/opt", "/home", "/bin", "/usr/bin", "/usr/local/bin"})
    if (p == fs::path(s) || p == fs::path(std::string(s) + "/")) return true;
  if (p == platform::system_paths().home().lexically_normal()) return true;
  return !p.is_absolute() || p.parent_path() == p;
}

Result<void, std::string> download_and_install(const Deps& deps, const Release& release, const std::string& token,
                                               const std::string& endpoint_origin) {
  if (deps.install_dir.empty() || deps.program.empty() || system_folder(deps.install_dir))
    return unexpected("no install folder of its own to replace (" + deps.install_dir.string() + ")");
  auto parts = usable_url(release.url, deps.config, "download");
  if (!parts) return unexpected(parts.error());
  if (deps.config.public_key.empty()) return unexpected(std::string("no update-signing key is built in"));
  auto key = parse_public_key(deps.config.public_key);
  if (!key) return unexpected(key.error());

  const fs::path dir = deps.install_dir.lexically_normal();
  TempFile file;
  std::string tmpl = (dir.parent_path() / ("." + dir.filename().string() + ".download-XXXXXX")).string();
  file.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (file.fd < 0)
    return unexpected("cannot create the download file: " + std::error_code(errno, std::generic_category()).message());
  file.path = tmpl;

  http::Request req;
  req.url = release.url;
  // The token is the backend's: a download from elsewhere goes without it.
  if (parts->origin == endpoint_origin) req.headers.push_back({"Authorization", "Bearer " + token});
  req.headers.push_back({"Accept", "application/octet-stream"});
  req.headers.push_back({"User-Agent", user_agent()});
  req.timeout = deps.config.download_timeout;
  req.max_reply_bytes = static_cast<std::size_t>(deps.config.max_download_bytes);
  std::uint64_t downloaded = 0;
  std::string write_error;
  req.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    const char* p = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
      ssize_t n = ::write(file.fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_error = std::error_code(errno, std::generic_category()).message();
        return false;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    downloaded = chunk.size() > max - downloaded ? max : downloaded + chunk.size();
    if (deps.progress) deps.progress(downloaded, total);
    return true;
  };
  auto reply = deps.net.client().send(req, deps.net.cancel);
  if (!reply) {
    if (!write_error.empty()) return unexpected("cannot write the download: " + write_error);
    return unexpected("download failed: " + reply.error().message);
  }
  if (!reply->success()) return unexpected("Download request failed with status: " + http::status_line(reply->status));
  if (::fsync(file.fd) != 0 || ::close(file.fd) != 0) {
    file.fd = -1;
    return unexpected(std::string("cannot write the download"));
  }
  file.fd = -1;

  if (auto ok = verify_file(*key, release.signature, file.path, deps.config.max_download_bytes); !ok)
    return unexpected("update archive refused: " + ok.error());
  if (auto ok = install_archive(file.path, dir, deps.program); !ok)
    return unexpected("installation failed: " + ok.error());
  return {};
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Version v;
  v.text = std::string(text);
  std::string_view core = text, pre, build;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    bool ok = false;
    v.build = split_idents(build, ok);
    if (!ok) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    bool ok = false;
    v.pre = split_idents(pre, ok);
    if (!ok) return std::nullopt;
    for (const auto& id : v.pre)
      if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = core_number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  if (auto o = pre_order(a.pre, b.pre); o != 0) return o;
  return build_order(a.build, b.build);
}

std::vector<std::string> platform_keys() {
#if defined(__x86_64__)
  return {"linux-x86_64"};
#elif defined(__aarch64__)
  return {"linux-aarch64"};
#elif defined(__i386__)
  return {"linux-i686"};
#elif defined(__arm__)
  return {"linux-armv7"};
#else
  return {"linux-unknown"};
#endif
}

Result<Release, std::string> parse_manifest(std::string_view body, const std::vector<std::string>& keys) {
  auto doc = json::parse_value(body);
  if (!doc) return unexpected("not JSON: " + doc.error().message());
  if (!doc->is_object()) return unexpected(std::string("not a JSON object"));
  const std::string* version_text = string_member(*doc, "version");
  if (!version_text) return unexpected(std::string("no version"));
  auto version = parse_version(*version_text);
  if (!version) return unexpected("version is not a semantic version: " + *version_text);
  if (const json::Value* date = doc->find("pub_date"); date && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339(date->get_string()))
      return unexpected(std::string("pub_date is not an RFC 3339 date"));
  }
  Release r;
  r.version = std::move(*version);
  if (const json::Value* platforms = doc->find("platforms"); platforms && !platforms->is_null()) {
    if (!platforms->is_object()) return unexpected(std::string("platforms is not an object"));
    for (const auto& key : keys) {
      const json::Value* entry = platforms->find(key);
      if (!entry) continue;
      const std::string* url = string_member(*entry, "url");
      const std::string* sig = string_member(*entry, "signature");
      if (!url || !sig) return unexpected("platform " + key + " lacks url or signature");
      r.url = *url;
      r.signature = *sig;
      return r;
    }
    return unexpected(std::string("no download for this platform"));
  }
  const std::string* url = string_member(*doc, "url");
  const std::string* sig = string_member(*doc, "signature");
  if (!url || !sig) return unexpected(std::string("no url and signature"));
  r.url = *url;
  r.signature = *sig;
  return r;
}

std::string endpoint_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/updates/latest";
}

Deps default_deps(std::string public_key) {
  Deps d;
  d.config.public_key = std::move(public_key);
  d.config.current_version = std::string(version());
  d.config.platform_keys = platform_keys();
  d.access_token = [] { return auth::require_access_token(); };
  d.backend_url = [] { return auth::backend_url(); };
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path() && exe.parent_path().has_parent_path()) {
    // The install folder holds the program's folder and the Resources folder beside it.
    d.install_dir = exe.parent_path().parent_path();
    d.program = exe.parent_path().filename() / exe.filename();
  }
  return d;
}

std::string check_for_update(const Deps& deps) {
  auto token = deps.access_token ? deps.access_token()
                                 : Result<std::string, std::string>(unexpected(std::string("no token source")));
  if (!token) {
    log::info(kLogTarget, "update check skipped: {}", token.error());
    return "unavailable";
  }
  auto offer = fetch_offer(deps, *token);
  if (!offer) {
    log::warn(kLogTarget, "update check failed: {}", offer.error());
    return "unavailable";
  }
  if (!offer->release || !is_newer(*offer->release, deps.config)) return "up_to_date";
  return "update_available:" + offer->release->version.text;
}

InstallGate& process_install_gate() {
  static InstallGate gate;
  return gate;
}

std::string install_update(const Deps& deps, InstallGate& gate) {
  if (!gate.try_enter()) {
    log::warn(kLogTarget, "update installation refused: another one is running");
    return "unavailable";
  }
  struct Leave {
    InstallGate& g;
    ~Leave() { g.leave(); }
  } leave{gate};

  auto token = deps.access_token ? deps.access_token()
                                 : Result<std::string, std::string>(unexpected(std::string("no token source")));
  if (!token) {
    log::warn(kLogTarget, "update installation failed: {}", token.error());
    return "unavailable";
  }
  auto offer = fetch_offer(deps, *token);
  if (!offer) {
    log::warn(kLogTarget, "update installation failed: {}", offer.error());
    return "unavailable";
  }
  if (!offer->release || !is_newer(*offer->release, deps.config)) return "no_update";
  if (auto ok = download_and_install(deps, *offer->release, *token, offer->endpoint_origin); !ok) {
    log::warn(kLogTarget, "update installation failed: {}", ok.error());
    return "unavailable";
  }
  log::info(kLogTarget, "update {} installed; restarting", offer->release->version.text);
  if (deps.restart) deps.restart();
  return "installed";
}

std::string progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  return "{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":" + (total ? std::to_string(*total) : "null") +
         "}";
}

}  // namespace app_lib::updater
