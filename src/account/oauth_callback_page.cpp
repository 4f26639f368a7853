#include "account/oauth_callback_page.h"

namespace app_lib::oauth_callback_page {
namespace {

// The application's logo, a 150 x 150 PNG image, base64-encoded.
constexpr std::string_view kLogoPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAJYAAACWCAYAAAA8AXHiAAACqUlEQVR42u3dQU7EQAwEwHkRD+C1/BTEAW5cVuNgu2ukvmfatYm0m03OKV7vbx+f0i9nyjIs4GCSnsiUDhhQ0huYYuU6LoXKdVyKlOu4FCjXcSlOruNSmFzHpSgpwaUkuQ5LQVKCSzlyHZZipASXUgQsmQFLIVKCSxkCloAlYClEwJIBsBQhJbiUIGAJWAKWIgQsAUvAkp+8unQH1hVIoIH1CCTQQmF1WWABBRhYc0ClADtAAQbWQlBbgR2o4AIrANUWXAcowMAKQzUZ14EKrnhY6QusBaimHxdYTYaXeKxgDR0QWGGo7CEc1rZhJOE6UNkXWIuKB0vp9gnWvO97wFK0PSfDSr1bAyyoIvYPlv3vhuV23l09rIDln0ZgOVuF9HF8Qp21wAILLM+kyu7l+GQ6a4EFFlgug9n9gAXWPlgug3s7AgsssNJQTe4JLLDAAgsssMBSGFhggQUWWGApDCywwAILLLD8XOEnHbDAAsvl0G0zigMLLLcmgwUWWE73LoNg+cMqWGCB5SEY+vAYI7A8xshZy4PXlGr/YIEFFlw5+/YCAXvOgJWGa+tevaTJPnNgJeDavj8vwrSvLFgbh5CCqj2simH8x0A27GEdrKrBPDGcqccNVsNhTTrWeFhPDeyV4XU9LrAa4+q2Js1qFKxkXNPmNA5WIq6JMxoJKwnX1PmMhbUd2PS5jIe1EdeGmayAtQnXlnmsgTUd2LY5rIM1DdjW/tfC6g5se+/rYXUDltJ3DKz/BpbWcxwst7aA5ZlUYImAJWAJWCJgCVgClsgvrO+lCLmOCiwBS8ASsMASsGQQLLikBBVYApbMggWXlKACS8pgwSUlqMCSMlhwSQkquKQMFVxShgouKUMFl5ShgkvKUMElZagAA+qxpXSgIJM5mIAD6K/1BQtVXfemi37pAAAAAElFTkSuQmCC";

constexpr std::string_view kTemplate = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ORVO.AI — Sign in</title>
<style>
  * { box-sizing: border-box; }
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: #f4f5f7; font-family: -apple-system, "Segoe UI", "Helvetica Neue", Arial, sans-serif;
         color: #1d1d1f; }
  .card { background: #ffffff; width: 100%; max-width: 380px; border-radius: 20px; padding: 36px 32px 30px;
          text-align: center; box-shadow: 0 10px 40px rgba(0, 0, 0, 0.08);
          animation: pop 0.45s cubic-bezier(0.2, 0.9, 0.3, 1.2) both; }
  .logo { width: 56px; height: 56px; border-radius: 14px; animation: fade 0.5s ease both; }
  .status-badge { width: 48px; height: 48px; border-radius: 50%; margin: 20px auto 14px; display: flex;
                  align-items: center; justify-content: center; animation: pop 0.5s 0.1s ease both; }
  .status-badge svg { width: 28px; height: 28px; }
  .status-badge.success { background: rgba(52, 199, 89, 0.14); color: #34C759; }
  .status-badge.error { background: rgba(255, 59, 48, 0.14); color: #FF3B30; }
  .title { font-size: 20px; font-weight: 600; margin: 0 0 6px; animation: fade 0.5s 0.15s ease both; }
  .subtitle { font-size: 14px; color: #6e6e73; margin: 0; line-height: 1.45; animation: fade 0.5s 0.2s ease both; }
  .progress-wrap { height: 4px; background: #ececf0; border-radius: 2px; overflow: hidden; margin-top: 22px; }
  .progress-bar { height: 100%; width: 0; background: #34C759; animation: fill 2s 0.4s linear forwards; }
  @keyframes pop { from { opacity: 0; transform: scale(0.92); } to { opacity: 1; transform: scale(1); } }
  @keyframes fade { from { opacity: 0; } to { opacity: 1; } }
  @keyframes fill { from { width: 0; } to { width: 100%; } }
</style>
</head>
<body>
<div class="card">
  <img class="logo" src="{{LOGO_DATA_URL}}" alt="ORVO.AI">
  <div class="status-badge {{STATUS_CLASS}}">{{ICON}}</div>
  <p class="title">{{TITLE}}</p>
  <p class="subtitle">{{MESSAGE}}</p>
  {{EXTRA}}
</div>
</body>
</html>
)html";

constexpr std::string_view kCheckIcon =
    R"(<svg viewBox="0 0 28 28" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><polyline points="7 14.5 12 19.5 21 9"/></svg>)";
constexpr std::string_view kCrossIcon =
    R"(<svg viewBox="0 0 28 28" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><line x1="9" y1="9" x2="19" y2="19"/><line x1="19" y1="9" x2="9" y2="19"/></svg>)";
constexpr std::string_view kSuccessExtra =
    R"(<div class="progress-wrap"><div class="progress-bar"></div></div>
  <script>window.addEventListener("load", function () { setTimeout(function () { window.close(); }, 2200); });</script>)";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string render_page(std::string_view kind, std::string_view icon, std::string_view title, std::string_view message,
                        std::string_view extra) {
  std::string page(kTemplate);
  replace_all(page, "{{STATUS_CLASS}}", html_escape(kind));
  replace_all(page, "{{ICON}}", icon);
  replace_all(page, "{{TITLE}}", html_escape(title));
  replace_all(page, "{{MESSAGE}}", html_escape(message));
  replace_all(page, "{{EXTRA}}", extra);
  replace_all(page, "{{LOGO_DATA_URL}}", "data:image/png;base64," + std::string(kLogoPngBase64));
  return page;
}

std::string success_page() {
  return render_page("success", kCheckIcon, "Signed in", "You can close this tab and return to the app.",
                     kSuccessExtra);
}

std::string failure_page(std::string_view message) {
  return render_page("error", kCrossIcon, "Sign-in failed", message, "");
}

}  // namespace app_lib::oauth_callback_page
