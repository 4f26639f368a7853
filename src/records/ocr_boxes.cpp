#include "records/ocr_boxes.h"

#include <cstdint>
#include <limits>

namespace app_lib::ocr_boxes {

namespace {

// Version byte, block count, then per block: a tag (0: the text follows as length and bytes; t > 0:
// the text starts t - 1 bytes after the end of the last one taken from the keyframe's text, and
// its length follows), then x1 and y1 as differences from the block before, the width and the
// height. Numbers are LEB128; signed ones zigzag-coded.
constexpr char kVersion = 1;

void put_unsigned(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void put_signed(std::string& out, std::int64_t v) {
  put_unsigned(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : p_(bytes) {}
  bool unsigned_value(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_.empty()) return false;
      const auto byte = static_cast<unsigned char>(p_.front());
      p_.remove_prefix(1);
      if (shift == 63 && byte > 1) return false;
      v |= std::uint64_t(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }
  bool signed_value(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!unsigned_value(u)) return false;
    v = static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
    return true;
  }
  bool bytes(std::size_t n, std::string_view& out) {
    if (n > p_.size()) return false;
    out = p_.substr(0, n);
    p_.remove_prefix(n);
    return true;
  }
  bool done() const { return p_.empty(); }
  std::size_t left() const { return p_.size(); }

 private:
  std::string_view p_;
};

bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::string encode(const std::vector<OcrBlock>& blocks, std::string_view text) {
  std::string out;
  out.reserve(2 + blocks.size() * 8);
  out += kVersion;
  put_unsigned(out, blocks.size());
  std::size_t cursor = 0;
  std::int64_t x = 0, y = 0;
  for (const OcrBlock& b : blocks) {
    // Where the text joins the blocks, a block starts at the cursor or one separator after it.
    std::size_t at = std::string_view::npos;
    for (std::size_t k : {cursor, cursor + 1})
      if (k <= text.size() && text.substr(k).starts_with(b.text)) {
        at = k;
        break;
      }
    if (at == std::string_view::npos) at = text.find(b.text, cursor);
    if (at == std::string_view::npos) {
      put_unsigned(out, 0);
      put_unsigned(out, b.text.size());
      out += b.text;
    } else {
      put_unsigned(out, at - cursor + 1);
      put_unsigned(out, b.text.size());
      cursor = at + b.text.size();
    }
    const std::int64_t x1 = b.bbox[0], y1 = b.bbox[1];
    put_signed(out, x1 - x);
    put_signed(out, y1 - y);
    put_signed(out, std::int64_t(b.bbox[2]) - x1);
    put_signed(out, std::int64_t(b.bbox[3]) - y1);
    x = x1;
    y = y1;
  }
  return out;
}

std::optional<std::vector<OcrBlock>> decode(std::string_view bytes, std::string_view text) {
  if (bytes.empty() || bytes.front() != kVersion) return std::nullopt;
  Reader r(bytes.substr(1));
  std::uint64_t count = 0;
  // Every block takes at least six bytes: the count cannot promise more than the bytes hold.
  if (!r.unsigned_value(count) || count > r.left() / 6) return std::nullopt;
  std::vector<OcrBlock> out;
  out.reserve(count);
  std::size_t cursor = 0;
  std::int64_t x = 0, y = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t tag = 0, len = 0;
    if (!r.unsigned_value(tag) || !r.unsigned_value(len)) return std::nullopt;
    OcrBlock b;
    if (tag == 0) {
      std::string_view literal;
      if (!r.bytes(len, literal)) return std::nullopt;
      b.text = std::string(literal);
    } else {
      const std::uint64_t gap = tag - 1;
      if (gap > text.size() - cursor || len > text.size() - cursor - gap) return std::nullopt;
      b.text = std::string(text.substr(cursor + gap, len));
      cursor += gap + len;
    }
    std::int64_t dx = 0, dy = 0, w = 0, h = 0;
    if (!r.signed_value(dx) || !r.signed_value(dy) || !r.signed_value(w) || !r.signed_value(h)) return std::nullopt;
    // Differences of two 32-bit values stay within 2^33: beyond that the bytes are no such form,
    // and within it nothing below overflows.
    constexpr std::int64_t kSpan = std::int64_t(1) << 33;
    for (std::int64_t d : {dx, dy, w, h})
      if (d < -kSpan || d > kSpan) return std::nullopt;
    const std::int64_t x1 = x + dx, y1 = y + dy, x2 = x1 + w, y2 = y1 + h;
    if (!fits_i32(x1) || !fits_i32(y1) || !fits_i32(x2) || !fits_i32(y2)) return std::nullopt;
    b.bbox = {static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1), static_cast<std::int32_t>(x2),
              static_cast<std::int32_t>(y2)};
    x = x1;
    y = y1;
    out.push_back(std::move(b));
  }
  if (!r.done()) return std::nullopt;
  return out;
}

}  // namespace app_lib::ocr_boxes
