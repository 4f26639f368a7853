#include "base/text_util.h"

#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace app_lib::text_util {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t seq_len(std::string_view s, size_t i, uint32_t* cp) {
  auto b = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  uint32_t v, min;
  if ((c & 0xE0) == 0xC0)
    n = 2, v = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    n = 3, v = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    n = 4, v = c & 0x07, min = 0x10000;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

}  // namespace

size_t utf8_len(std::string_view s, size_t i) {
  uint32_t cp;
  return seq_len(s, i, &cp);
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t len = utf8_len(bytes, i);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = seq_len(s, i, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string mask_invalid_utf8(std::string_view s, char mask, std::vector<size_t>& masked) {
  std::string out(s);
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = seq_len(s, i, &cp);
    if (n == 0) {
      out[i] = mask;
      masked.push_back(i++);
    } else {
      i += n;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    uint32_t cp;
    size_t n = seq_len(s, b, &cp);
    if (n == 0 || !is_white_space(cp)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (uint8_t(s[start]) & 0xC0) == 0x80) --start;
    uint32_t cp;
    size_t n = seq_len(s, start, &cp);
    if (n == 0 || start + n != e || !is_white_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string to_lower_unicode(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_alnum_unicode(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(u)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

void for_each_alnum_word(std::string_view s, const std::function<void(std::string_view)>& on_word) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0, word_start = -1;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && is_alnum_unicode(static_cast<char32_t>(c))) {
      if (word_start < 0) word_start = start;
    } else if (word_start >= 0) {
      on_word(s.substr(static_cast<size_t>(word_start), static_cast<size_t>(start - word_start)));
      word_start = -1;
    }
  }
  if (word_start >= 0) on_word(s.substr(static_cast<size_t>(word_start)));
}

std::string to_nfc(std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return valid;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  if (nfc->isNormalized(u, err) && U_SUCCESS(err)) return valid;
  err = U_ZERO_ERROR;
  const icu::UnicodeString composed = nfc->normalize(u, err);
  if (U_FAILURE(err)) return valid;
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::vector<std::string> search_words(std::string_view text, size_t max_bytes, size_t max_words) {
  std::string_view head = text.substr(0, max_bytes);
  while (!head.empty() && head.size() < text.size() && (static_cast<uint8_t>(text[head.size()]) & 0xC0) == 0x80)
    head.remove_suffix(1);
  const std::string nfc = to_nfc(head);
  std::vector<std::string> words, folded;
  for_each_alnum_word(nfc, [&](std::string_view word) {
    if (words.size() >= max_words) return;
    std::string f = to_lower_unicode(word);
    for (const auto& seen : folded)
      if (seen == f) return;
    folded.push_back(std::move(f));
    words.emplace_back(word);
  });
  return words;
}

std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

std::string json_quoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == 0xE2 && s.substr(i, 3) == "\u2028") {
      out += "\\u2028";  // ends a line in older JavaScript
      i += 2;
    } else if (c == 0xE2 && s.substr(i, 3) == "\u2029") {
      out += "\\u2029";
      i += 2;
    } else {
      out += char(c);
    }
  }
  return out + '"';
}

std::string debug_quoted(std::string_view s, DebugEscapes escapes) {
  static const char* hex = "0123456789abcdef";
  static const char* HEX = "0123456789ABCDEF";
  const bool controls = escapes != DebugEscapes::basic;
  std::string out = "\"";
  out.reserve(s.size() + 2);
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = uint8_t(s[i]);
    if (c >= 0x80 && escapes == DebugEscapes::full) {
      // A valid multi-byte sequence is copied; any other byte is shown as \xNN.
      if (size_t len = utf8_len(s, i)) {
        out.append(s.substr(i, len));
        i += len;
      } else {
        out += "\\x";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (controls && c == 0) {
          out += "\\0";
        } else if (controls && (c < 0x20 || c == 0x7F)) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    uint8_t buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), err);
    if (err) continue;
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

}  // namespace app_lib::text_util
