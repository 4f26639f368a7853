#include "http/http_client.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "base/text_util.h"

namespace app_lib::http {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The charset parameter of a content type, lower-cased and unquoted; empty when none.
std::string charset_of(std::string_view content_type) {
  std::string ct = lower_ascii(content_type);
  auto pos = ct.find("charset=");
  if (pos == std::string::npos) return {};
  std::string cs = ct.substr(pos + 8);
  cs = cs.substr(0, cs.find(';'));
  cs.erase(std::remove_if(cs.begin(), cs.end(), [](char c) { return c == '"' || c == ' ' || c == '\''; }), cs.end());
  return cs;
}

struct Transfer {
  std::string body;
  std::size_t limit = 0;
  std::size_t received = 0;
  bool too_large = false;
  bool stopped = false;
  const CancellationToken* cancel = nullptr;
  const Request* req = nullptr;
  CURL* handle = nullptr;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->received + len > t->limit) {
    t->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  t->received += len;
  if (t->req->on_body) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) {
      curl_off_t cl = -1;
      curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
      std::optional<std::uint64_t> total;
      if (cl >= 0) total = static_cast<std::uint64_t>(cl);
      if (!t->req->on_body(std::string_view(data, len), total)) {
        t->stopped = true;
        return 0;
      }
      return len;
    }
    // Nobody streams an error reply: keep its start for the message, drop the rest.
    if (t->body.size() < kErrorBodyKeep) t->body.append(data, std::min(len, kErrorBodyKeep - t->body.size()));
    return len;
  }
  t->body.append(data, len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel->is_cancelled() ? 1 : 0;
}

// Whether a time-out was the request's overall limit rather than its low-speed window.
bool overall_passed(CURL* c, const Request& req) {
  if (req.timeout.count() <= 0) return false;
  curl_off_t us = 0;
  curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &us);
  return us / 1000 >= req.timeout.count();
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Easy handles keep their connection cache, so handing them out again reuses connections.
class CurlClient final : public Client {
 public:
  CurlClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  Result<Response, HttpError> send(const Request& req, const CancellationToken& cancel) override {
    if (cancel.is_cancelled()) return unexpected(HttpError{ErrorKind::Cancelled, "request cancelled", {}});
    Easy h = take();
    if (!h) return unexpected(HttpError{ErrorKind::Other, "cannot create an HTTP handle", {}});
    CURL* c = h.get();
    curl_easy_reset(c);

    Transfer t;
    t.limit = req.max_reply_bytes;
    t.cancel = &cancel;
    t.req = &req;
    t.handle = c;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [k, v] : req.headers) {
      std::string line = k + ": " + v;
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) return unexpected(HttpError{ErrorKind::Other, "out of memory", {}});
      headers.release();
      headers.reset(next);
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    if (curl_slist* next = curl_slist_append(headers.get(), "Expect:")) {
      headers.release();
      headers.reset(next);
    }

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    const bool low_speed = req.low_speed_bytes > 0 && req.low_speed_window.count() > 0;
    if (low_speed) {
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(req.low_speed_bytes));
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_window.count()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (req.receive_buffer_bytes > 0)
      curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(req.receive_buffer_bytes));
    if (req.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      if (req.method == "POST")
        curl_easy_setopt(c, CURLOPT_POST, 1L);
      else
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    }

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* ct = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    std::string content_type = ct ? ct : "";
    curl_off_t content_length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
    const bool overall_limit = rc == CURLE_OPERATION_TIMEDOUT && overall_passed(c, req);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    give_back(std::move(h));

    std::optional<std::uint16_t> got_status;
    if (status > 0) got_status = static_cast<std::uint16_t>(status);
    if (rc != CURLE_OK) {
      HttpError e;
      e.status = got_status;
      if (rc == CURLE_ABORTED_BY_CALLBACK || cancel.is_cancelled()) {
        e.kind = ErrorKind::Cancelled;
        e.message = "request cancelled";
      } else if (t.stopped) {
        e.kind = ErrorKind::Stopped;
        e.message = "transfer stopped by the receiver";
      } else if (t.too_large) {
        e.kind = ErrorKind::TooLarge;
        e.message = "reply body larger than " + std::to_string(req.max_reply_bytes) + " bytes";
      } else if (rc == CURLE_OPERATION_TIMEDOUT && low_speed && !overall_limit) {
        e.kind = ErrorKind::Timeout;
        e.message = "the transfer stalled: less than " + std::to_string(req.low_speed_bytes) + " bytes a second for " +
                    std::to_string(req.low_speed_window.count()) + " s";
      } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        e.kind = ErrorKind::Timeout;
        e.message = std::string("operation timed out: ") + curl_easy_strerror(rc);
      } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                 rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION) {
        e.kind = ErrorKind::Connect;
        e.message = std::string("error sending request: ") + curl_easy_strerror(rc);
      } else if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT) {
        e.kind = ErrorKind::Refused;
        e.message = std::string("builder error: ") + curl_easy_strerror(rc);
      } else {
        e.kind = ErrorKind::Other;
        e.message = std::string("error sending request: ") + curl_easy_strerror(rc);
      }
      return unexpected(std::move(e));
    }
    Response r;
    r.status = static_cast<std::uint16_t>(status);
    r.content_type = std::move(content_type);
    r.body = std::move(t.body);
    if (content_length >= 0) r.content_length = static_cast<std::uint64_t>(content_length);
    return r;
  }

 private:
  Easy take() {
    {
      std::lock_guard l(mu_);
      if (!idle_.empty()) {
        Easy h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return Easy(curl_easy_init());
  }
  void give_back(Easy h) {
    std::lock_guard l(mu_);
    if (idle_.size() < 16) idle_.push_back(std::move(h));
  }

  std::mutex mu_;
  std::vector<Easy> idle_;
};

bool is_unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Response::text() const {
  std::string cs = charset_of(content_type);
  if (cs.empty() || cs == "utf-8" || cs == "utf8") return text_util::utf8_lossy(body);
  UErrorCode err = U_ZERO_ERROR;
  std::string out(body.size() * 4 + 16, '\0');
  int32_t n = ucnv_convert("UTF-8", cs.c_str(), out.data(), static_cast<int32_t>(out.size()), body.data(),
                           static_cast<int32_t>(body.size()), &err);
  if (U_FAILURE(err)) return text_util::utf8_lossy(body);
  out.resize(static_cast<size_t>(n));
  return text_util::utf8_lossy(out);
}

Client& shared_client() {
  static CurlClient client;
  return client;
}

std::string_view reason_phrase(std::uint16_t s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

std::string status_line(std::uint16_t status) {
  std::string out = std::to_string(status);
  if (auto r = reason_phrase(status); !r.empty()) out += " " + std::string(r);
  return out;
}

Result<void, UrlRefusal> check_credential_url(std::string_view url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u) return unexpected(UrlRefusal{false, "out of memory"});
  const std::string text(url);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return unexpected(UrlRefusal{true, "malformed address " + text + ": " + curl_url_strerror(rc)});
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    std::string out(v);
    curl_free(v);
    return out;
  };
  // The address itself is not repeated: it may hold a password.
  if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_OPTIONS))
    return unexpected(
        UrlRefusal{false, "refusing to send credentials to an address that holds a user name or password"});
  const std::string scheme = lower_ascii(part(CURLUPART_SCHEME).value_or(""));
  const std::string host = lower_ascii(part(CURLUPART_HOST).value_or(""));
  if (scheme == "https" && !host.empty()) return {};
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]")) return {};
  return unexpected(
      UrlRefusal{false, "refusing to send credentials to " + text +
                            ": only https:// addresses, or http:// on 127.0.0.1 or localhost, are allowed"});
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace app_lib::http
