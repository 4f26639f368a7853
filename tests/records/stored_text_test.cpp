#include "records/stored_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace app_lib;

namespace {

std::string screen_text(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i)
    s += "[09:" + std::to_string(10 + i % 50) + "] worker-" + std::to_string(i % 7) + " déploiement terminé 東京 ✓\n";
  return s;
}

}  // namespace

// What is packed comes back byte for byte; what packing would not make smaller stays text.
TEST(StoredText, PacksOnlyWhatGetsSmallerAndGivesItBackWhole) {
  struct Case {
    const char* name;
    std::string text;
    bool packed;
  } cases[] = {
      {"empty", "", false},
      {"a few words", "ls -la", false},
      {"a screen of lines", screen_text(40), true},
      {"one long line", std::string(100000, 'x'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = stored_text::pack(c.text);
    ASSERT_EQ(frame.has_value(), c.packed);
    if (!frame) continue;
    EXPECT_LT(frame->size(), c.text.size() / 2);
    EXPECT_EQ(stored_text::unpack(*frame), c.text);
  }
}

// Bytes that are not a whole frame of ours are no text: plain text, a cut frame, a damaged one,
// and one that would unpack past any screen's text.
TEST(StoredText, UnpackRefusesWhatIsNoWholeFrame) {
  const std::string frame = *stored_text::pack(screen_text(40));
  std::string damaged = frame;
  for (std::size_t i = 8; i < damaged.size(); i += 3) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
  const auto huge = stored_text::pack(std::string(size_t{17} << 20, 'a'));
  ASSERT_TRUE(huge);
  for (const std::string& bytes :
       {screen_text(3), frame.substr(0, 4), frame.substr(0, frame.size() / 2), damaged, *huge})
    EXPECT_FALSE(stored_text::unpack(bytes)) << bytes.size();
}
