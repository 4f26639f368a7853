// The windows the capture loop and the OCR stage remember: a few at most, the least recent going
// first, closed ones forgotten.
#include <gtest/gtest.h>

#include "capture/window_memory.h"

using namespace app_lib;
using namespace app_lib::worker;

TEST(WindowMemory, AFewWindowsAreKeptAndClosedOnesForgotten) {
  WindowFrames frames;
  for (platform::WindowId w = 1; w <= kRememberedWindows + 2; ++w) frames.put({"w" + std::to_string(w), w, w, {}, w});
  // The two sent longest ago went.
  EXPECT_EQ(frames.keys(), (std::vector<std::string>{"w3", "w4", "w5", "w6"}));
  // Sent again: the most recent.
  frames.put({"w3", 3, 33, {}, 9});
  EXPECT_EQ(frames.keys(), (std::vector<std::string>{"w4", "w5", "w6", "w3"}));
  frames.keep_open({3, 5});
  EXPECT_EQ(frames.keys(), (std::vector<std::string>{"w5", "w3"}));
  auto taken = frames.take("w3");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->seq, 9u);
  EXPECT_FALSE(frames.take("w3"));

  WindowReadings readings;
  readings.put({"a", 1, {}, "first"});
  readings.put({"b", 2, {}, "second"});
  readings.put({"a", 3, {}, "third"});
  // Only the reading of the frame asked for.
  EXPECT_FALSE(readings.find("a", 1));
  ASSERT_TRUE(readings.find("a", 3));
  EXPECT_EQ(readings.find("a", 3)->text, "third");
  // The loop no longer remembers "b": its text goes; the job's own window stays.
  readings.keep_only({}, "a");
  EXPECT_FALSE(readings.find("b", 2));
  EXPECT_TRUE(readings.find("a", 3));
  readings.drop("a");
  EXPECT_FALSE(readings.find("a", 3));
}
