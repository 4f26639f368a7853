#include "ocrtool/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/reading_order.h"

namespace ocrtool {

std::int32_t round_coord(double v) {
  const double r = std::round(v);  // halves away from zero
  if (std::isnan(r)) return 0;
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::vector<Block> build_blocks(const std::vector<Observation>& observations, std::int32_t width, std::int32_t height) {
  const double W = width, H = height;
  std::vector<Block> blocks;
  blocks.reserve(observations.size());
  for (const Observation& o : observations) {
    if (!o.text || o.text->empty()) continue;
    blocks.push_back(Block{*o.text, round_coord(o.x * W), round_coord((1.0 - (o.y + o.h)) * H),
                           round_coord((o.x + o.w) * W), round_coord((1.0 - o.y) * H)});
  }
  app_lib::sort_reading_order(blocks, [](const Block& b) { return app_lib::Box{b.x1, b.y1, b.x2, b.y2}; });
  return blocks;
}

std::string full_text(const std::vector<Block>& blocks) {
  std::string out;
  for (const Block& b : blocks) {
    if (&b != &blocks.front()) out += ' ';
    out += b.text;
  }
  return out;
}

std::string plain_report(const std::vector<Block>& blocks) { return full_text(blocks) + "\n"; }

std::string legacy_report(const std::vector<Block>& blocks, double inference_ms) {
  char buf[160];
  std::string out = "--- Timing ---\n";
  std::snprintf(buf, sizeof buf, "Inference:     %.0f ms\n", inference_ms);
  out += buf;
  std::snprintf(buf, sizeof buf, "\n--- Result (%lu blocks) ---\n", static_cast<unsigned long>(blocks.size()));
  out += buf;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    std::snprintf(buf, sizeof buf, "[%lu] (%d,%d)-(%d,%d) ", static_cast<unsigned long>(i), b.x1, b.y1, b.x2, b.y2);
    out += buf;
    out += b.text;
    out += '\n';
  }
  out += "\n--- Full text ---\n";
  out += full_text(blocks);
  out += '\n';
  return out;
}

namespace {

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c >> 5) == 0x6) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      n = 4;
      cp = c & 0x07;
    } else
      return false;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const char32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

void write_json_string(std::string& out, const std::string& s) {
  out += '"';
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::optional<std::string> json_report(const std::vector<Block>& blocks, double inference_ms, std::string* error) {
  for (const Block& b : blocks) {
    if (!valid_utf8(b.text)) {
      if (error) *error = "block text is not valid UTF-8";
      return std::nullopt;
    }
  }
  if (!std::isfinite(inference_ms)) {
    if (error) *error = "inference time is not a finite number";
    return std::nullopt;
  }
  std::string out = "{\"inference_ms\":";
  out += std::to_string(std::llround(inference_ms));
  out += ",\"blocks\":[";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    if (i) out += ',';
    out += "{\"text\":";
    write_json_string(out, b.text);
    out += ",\"x1\":" + std::to_string(b.x1) + ",\"y1\":" + std::to_string(b.y1) + ",\"x2\":" + std::to_string(b.x2) +
           ",\"y2\":" + std::to_string(b.y2) + '}';
  }
  out += "],\"full_text\":";
  write_json_string(out, full_text(blocks));
  out += "}\n";
  return out;
}

}  // namespace ocrtool
