#include "ocrtool/options.h"

#include <array>
#include <cstdint>

namespace ocrtool {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Decodes one UTF-8 scalar at `i`; returns its length, or 0 on a malformed sequence.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return n;
}

bool is_space_separator(char32_t cp) {
  // Tab plus the Unicode "Zs" category.
  return cp == U'\t' || cp == U' ' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Length in bytes of the space separator that ends `s`, or 0.
std::size_t trailing_space_len(std::string_view s) {
  for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    char32_t cp = 0;
    if (decode_utf8(s, s.size() - n, cp) == n) return is_space_separator(cp) ? n : 0;
  }
  return 0;
}

}  // namespace

std::vector<std::string> default_languages() { return {"ru-RU", "en-US"}; }

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, 0, cp);
    if (n == 0 || !is_space_separator(cp)) break;
    s.remove_prefix(n);
  }
  while (const std::size_t n = trailing_space_len(s)) s.remove_suffix(n);
  return s;
}

std::vector<std::string> parse_language_list(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = value.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? value.size() : comma;
    const std::string_view item = trim_spaces(value.substr(start, end - start));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return default_languages();
  return out;
}

std::optional<Options> parse_args(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  Options o;
  o.image_path = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    const bool known = name == "--mode" || name == "--lang-correction" || name == "--langs" ||
                       name == "--output-format";
    if (!known || i + 1 >= args.size()) continue;
    const std::string& value = args[++i];
    if (name == "--mode") {
      o.level = ascii_lower(value) == "fast" ? RecognitionLevel::Fast : RecognitionLevel::Accurate;
    } else if (name == "--lang-correction") {
      const std::string v = ascii_lower(value);
      o.language_correction = !(v == "0" || v == "false" || v == "no");
    } else if (name == "--langs") {
      o.languages = parse_language_list(value);
    } else {
      const std::string v = ascii_lower(value);
      o.format = v == "legacy" ? ReportFormat::Legacy : v == "json" ? ReportFormat::Json : ReportFormat::Plain;
    }
  }
  return o;
}

}  // namespace ocrtool
