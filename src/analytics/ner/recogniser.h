#pragma once
// The entity recogniser as its users see it: one text in, the spans it finds for the twelve entity
// labels out. The GLiNER model (gliner.h) is the real one; tests drive the users with their own.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib::ner {

// Always asked for, in this order.
inline constexpr std::array<std::string_view, 12> kLabels = {"tool",         "project",  "concept", "library",
                                                             "file",         "service",  "company", "event",
                                                             "organization", "function", "website", "person"};

// One span of the text the recogniser was given: its exact characters, byte offsets, label and
// probability.
struct RawSpan {
  std::string text;
  std::string label;
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last byte
  float prob = 0.0f;
  bool operator==(const RawSpan&) const = default;
};

// Why a text gave no spans: the input could not be built from it, or the run failed.
struct RecogniseFailure {
  bool at_input = false;
  std::string message;
};

class Recogniser {
 public:
  virtual ~Recogniser() = default;
  // Spans of at most the model's word limit of `text`, no two overlapping. Safe to call from
  // several threads at once.
  virtual Result<std::vector<RawSpan>, RecogniseFailure> recognise(std::string_view text) const = 0;
};

}  // namespace app_lib::ner
