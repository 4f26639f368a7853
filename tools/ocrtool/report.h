#pragma once
// Text blocks and the three report formats (plain, legacy, JSON) of `ocrtool`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ocrtool/options.h"

namespace ocrtool {

// One result of the recogniser: its best text (none when it has no candidate) and a box normalised
// to 0..1 with the origin at the image's bottom-left corner.
struct Observation {
  std::optional<std::string> text;
  double x = 0, y = 0, w = 0, h = 0;
  float confidence = 0;
};

// A kept observation in image pixels, origin top-left, y downwards; never clamped to the image.
struct Block {
  std::string text;
  std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const Block&) const = default;
};

// Drops observations without text, converts boxes for an image of `width` x `height` pixels and
// sorts them in reading order (rows top to bottom, each row left to right).
std::vector<Block> build_blocks(const std::vector<Observation>& observations, std::int32_t width, std::int32_t height);

// Round to nearest with halves away from zero, as a 32-bit signed integer (saturating).
std::int32_t round_coord(double v);

std::string full_text(const std::vector<Block>& blocks);

std::string plain_report(const std::vector<Block>& blocks);
std::string legacy_report(const std::vector<Block>& blocks, double inference_ms);
// None when a text is not valid UTF-8 and so cannot be written as JSON; `error` then says why.
std::optional<std::string> json_report(const std::vector<Block>& blocks, double inference_ms,
                                       std::string* error = nullptr);

}  // namespace ocrtool
