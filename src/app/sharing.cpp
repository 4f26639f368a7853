#include "app/sharing.h"

#include <stb/stb_image.h>

#include "base/base64.h"
#include "commands/command_context.h"
#include "base/logging.h"

namespace app_lib::notify {

void send(platform::Notifier* n, const std::string& title, const std::string& body) {
  if (!n) return;
  if (auto r = n->show(title, body); !r) log::warn("app_lib::notify", "[notify] show failed: {}", r.error());
}

void send(const AppHandle& app, const std::string& title, const std::string& body) {
  send(app->shell.notifier.get(), title, body);
}

}  // namespace app_lib::notify

namespace app_lib::sharing {

Result<void, std::string> open_external_url(platform::Launcher& launcher, const std::string& url,
                                            std::chrono::milliseconds settle) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return unexpected(std::string("Only http(s) URLs are allowed"));
  if (auto r = launcher.open(url, settle); !r) return unexpected(std::string(app_lib::kOpenUrlFailed) + r.error());
  return {};
}

// Bounds what a page can make us decode: a small, well-compressed file can still claim a huge
// picture, so the picture's size is judged from its header before anything is decoded.
constexpr std::size_t kMaxDataUrlBytes = 64u << 20;
constexpr std::uint64_t kMaxImagePixels = 40'000'000;

Result<void, std::string> copy_png_to_clipboard(platform::Clipboard& clipboard, const std::string& data_url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (!data_url.starts_with(kPrefix)) return unexpected(std::string("Expected a PNG data-URL"));
  if (data_url.size() > kMaxDataUrlBytes) return unexpected(std::string("image too large"));
  auto bytes = base64_decode(std::string_view(data_url).substr(kPrefix.size()));
  if (!bytes) return unexpected(bytes.error());
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(bytes->data(), int(bytes->size()), &w, &h, &n))
    return unexpected(std::string(stbi_failure_reason() ? stbi_failure_reason() : "unknown image format"));
  if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > kMaxImagePixels)
    return unexpected(std::string("image too large"));
  stbi_uc* px = stbi_load_from_memory(bytes->data(), int(bytes->size()), &w, &h, &n, 4);
  if (!px) return unexpected(std::string(stbi_failure_reason() ? stbi_failure_reason() : "cannot decode image"));
  std::vector<std::uint8_t> rgba(px, px + std::size_t(w) * h * 4);
  stbi_image_free(px);
  return clipboard.set_image(std::uint32_t(w), std::uint32_t(h), rgba);
}

}  // namespace app_lib::sharing
