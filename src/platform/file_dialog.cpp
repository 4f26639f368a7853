#include "platform/file_dialog.h"

#include "base/text_util.h"

namespace app_lib::platform {
namespace {

constexpr std::size_t kMaxTitle = 256;
constexpr std::size_t kMaxFilters = 32;
constexpr std::size_t kMaxExtensions = 64;
constexpr std::size_t kMaxExtension = 16;
constexpr std::size_t kMaxPath = 4096;

// An extension becomes a file-name pattern: only plain names, so a page cannot widen the filter
// with pattern characters.
bool plain_extension(const std::string& e) {
  if (e == "*") return true;
  if (e.empty() || e.size() > kMaxExtension) return false;
  for (unsigned char c : e)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '+' || c == '.'))
      return false;
  return e.front() != '.';
}

}  // namespace

std::optional<std::string> invalid_open_options(const OpenFileOptions& o) {
  if (o.title.size() > kMaxTitle || !text_util::is_valid_utf8(o.title))
    return "the dialog title is too long or not text";
  if (o.default_path.size() > kMaxPath || !text_util::is_valid_utf8(o.default_path))
    return "the default path is too long or not text";
  if (o.filters.size() > kMaxFilters) return "too many filters";
  for (const auto& f : o.filters) {
    if (f.name.size() > kMaxTitle || !text_util::is_valid_utf8(f.name)) return "a filter name is too long or not text";
    if (f.extensions.empty() || f.extensions.size() > kMaxExtensions) return "a filter needs 1 to 64 extensions";
    for (const auto& e : f.extensions)
      if (!plain_extension(e)) return "invalid filter extension: " + text_util::utf8_lossy(e.substr(0, kMaxExtension));
  }
  return std::nullopt;
}

}  // namespace app_lib::platform
