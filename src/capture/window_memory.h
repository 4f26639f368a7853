#pragma once
// What the capture loop and the OCR stage remember of the windows seen lately besides the one in
// focus, so that a window focused again is compared with how it looked when it was last read: its
// reading is taken again when its pixels did not change, and only its changed rows are read when
// a few did. A few windows at most, each dropped when it closes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame_hash.h"
#include "platform/window_system.h"
#include "records/ocr_record.h"

namespace app_lib::worker {

inline constexpr size_t kRememberedWindows = 4;

// The loop's side: the last frame sent of each window, least recently sent first.
class WindowFrames {
 public:
  struct Sent {
    std::string key;  // the job's window key
    platform::WindowId window = 0;
    uint64_t hash = 0;
    hash::TileSignature tiles;
    uint64_t seq = 0;  // the job it went with
  };
  // The window's frame, taken out of the memory (it is the last one sent again, or replaced).
  std::optional<Sent> take(const std::string& key);
  // Beyond kRememberedWindows the least recently sent goes.
  void put(Sent sent);
  // Forgets the windows not in `open`.
  void keep_open(const std::vector<platform::WindowId>& open);
  std::vector<std::string> keys() const;
  bool empty() const { return sent_.empty(); }

 private:
  std::vector<Sent> sent_;
};

// The OCR stage's side: the last reading of each window, least recently read first.
class WindowReadings {
 public:
  struct Reading {
    std::string key;
    uint64_t seq = 0;
    std::vector<OcrBlock> blocks;
    std::string text;
  };
  // The window's reading when it is the one of frame `seq`.
  const Reading* find(const std::string& key, uint64_t seq) const;
  // Replaces the window's reading; beyond `capacity` the least recently read goes.
  void put(Reading reading);
  void drop(const std::string& key);
  // Forgets the windows the loop no longer remembers (`keys`) but the one of the job in hand.
  void keep_only(const std::vector<std::string>& keys, const std::string& current);

 private:
  // The loop's windows and the last one sent.
  static constexpr size_t kCapacity = kRememberedWindows + 1;
  std::vector<Reading> readings_;
};

}  // namespace app_lib::worker
