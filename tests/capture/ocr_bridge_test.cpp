#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "capture/ocr_bridge.h"
#include "capture/screenshot.h"
#include "support/rendered_screens.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::ocr_bridge;

TEST(ParseOcrOutput, ReadsTheToolsLegacyReport) {
  // Exactly as the tool prints it, negative and out-of-image corners included.
  const char* report =
      "--- Timing ---\n"
      "Inference:     143 ms\n"
      "\n"
      "--- Result (4 blocks) ---\n"
      "[0] (12,8)-(300,40) Hello world\n"
      "[1] (-5,-2)-(1930,30)   spaced   text  \n"
      "[2] (1,2)-(3,4) \n"
      "[3] (1,2)-(3) broken\n"
      "\n"
      "--- Full text ---\n"
      "Hello world spaced   text\r\n";
  auto out = parse_ocr_output(report);
  EXPECT_EQ(out.inference_ms, 143u);
  ASSERT_EQ(out.blocks.size(), 2u);
  EXPECT_EQ(out.blocks[0], (OcrBlock{"Hello world", {12, 8, 300, 40}}));
  EXPECT_EQ(out.blocks[1], (OcrBlock{"spaced   text", {-5, -2, 1930, 30}}));
  EXPECT_EQ(out.text, "Hello world spaced   text");
}

TEST(ParseOcrOutput, TimingAndFullTextRules) {
  struct Case {
    const char* report;
    uint64_t ms;
    const char* text;
  };
  Case cases[] = {
      {"Inference:     +77 ms\n", 77, ""},
      {"Inference:     abc ms\n", 0, ""},
      {"Inference:     123 ms\nInference:\n", 123, ""},  // no second piece: kept
      {"Inference:     123 ms\nInference:  x\n", 0, ""},
      {"--- Full text ---\none\n\n two \nthree\n", 0, "one two three"},  // empty lines skipped
      {"--- Full text ---\na\n--- Result (1 blocks) ---\nb\n", 0, "a"},
      {"", 0, ""},
      {"garbage\n[0] (1,2)-(3,4) outside\n", 0, ""},
      // Recognised text that happens to read like the timing line is text, not timing.
      {"Inference: 9 ms\n--- Full text ---\nInference: 250 ms spent\nnext\n", 9, "Inference: 250 ms spent next"},
  };
  for (auto& c : cases) {
    auto out = parse_ocr_output(c.report);
    EXPECT_EQ(out.inference_ms, c.ms) << c.report;
    EXPECT_EQ(out.text, c.text) << c.report;
    EXPECT_TRUE(out.blocks.empty()) << c.report;
  }
}

TEST(ParsePairs, CornerForms) {
  using P = std::optional<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(parse_paren_pair("((3,4))"), P({3, 4}));
  EXPECT_EQ(parse_paren_pair(" (+3, -4) "), P({3, -4}));
  EXPECT_EQ(parse_paren_pair("(1,2,3)"), P({1, 2}));
  EXPECT_EQ(parse_paren_pair("(5)"), std::nullopt);
  EXPECT_EQ(parse_paren_pair("(a,1)"), std::nullopt);
  EXPECT_EQ(parse_paren_pair("(2147483648,1)"), std::nullopt);
}

class OcrToolTest : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  std::shared_ptr<platform::ProcessLauncher> processes = platform::posix_process_launcher();
  std::filesystem::path tool(const std::string& body) {
    auto p = tmp / "fake-ocrtool";
    test_support::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0700);
    return p;
  }
};

TEST_F(OcrToolTest, PassesArgumentsAndReadsReport) {
  // The tool prints its arguments as the full text: the image path with a space and a quote
  // stays one argument, untouched by any shell.
  auto t = tool("printf -- '--- Full text ---\\n'; for a in \"$@\"; do printf '%s|' \"$a\"; done; echo");
  auto r = run_ocr(*processes, t, tmp / "shot 'one'.webp");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text,
            (tmp / "shot 'one'.webp").string() + "|--mode|accurate|--langs|ru-RU,en-US|--output-format|legacy|");
}

TEST_F(OcrToolTest, FailuresAndTimeLimit) {
  auto r = run_ocr(*processes, tool("echo 'Error: failed to load image: x' >&2; exit 1"), "x.webp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Vision OCR failed: Error: failed to load image: x\n");
  EXPECT_TRUE(r.error().is<OcrError>());

  r = run_ocr(*processes, tmp / "missing-tool", "x.webp");
  ASSERT_FALSE(r);
  EXPECT_EQ(*r.error().payload<OcrError>(), OcrError::Spawn);

  // A tool that closes its outputs and then hangs is stopped at the limit all the same.
  for (const char* body : {"exec sleep 30", "exec >&- 2>&-; exec sleep 30"}) {
    auto start = std::chrono::steady_clock::now();
    r = run_ocr(*processes, tool(body), "x.webp", std::chrono::milliseconds(300));
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(*r.error().payload<OcrError>(), OcrError::TimedOut) << body;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << body;
  }
}

TEST_F(OcrToolTest, FloodedOutputIsAFailure) {
  auto r = run_ocr(*processes, tool("exec yes 'Inference: 1 ms'"), "x.webp");
  ASSERT_FALSE(r);
  EXPECT_EQ(*r.error().payload<OcrError>(), OcrError::Failed);
  EXPECT_EQ(r.error().message(), "ocrtool wrote more than 16 MB and was stopped");
}

// ---- The serving tool ----

namespace {

bool gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST_F(OcrToolTest, ServedToolThatMisbehavesIsStoppedAndStartedAgain) {
  struct Case {
    const char* name;
    const char* body;
    OcrError kind;
    const char* message;
  };
  const Case cases[] = {
      {"garbage", "read -r l; echo 'hello there'; exec sleep 30", OcrError::Failed,
       "ocrtool answered something unreadable and was stopped"},
      {"endless line", "read -r l; exec head -c 100000000 /dev/zero", OcrError::Failed,
       "ocrtool answered something unreadable and was stopped"},
      {"huge answer announced", "read -r l; echo 'answer 0 99999999 0'; exec sleep 30", OcrError::Failed,
       "ocrtool wrote more than 16 MB and was stopped"},
      {"flooded error output", "read -r l; yes 'Error: Error: Error:' >&2", OcrError::Failed,
       "ocrtool wrote more than 16 MB and was stopped"},
      {"silent", "exec sleep 30", OcrError::TimedOut, "ocrtool timed out after 1 s and was stopped"},
      {"dies mid-answer", "read -r l; printf 'answer 0 100 0\\npart'; echo 'out of memory' >&2; exit 3",
       OcrError::Failed, "ocrtool stopped before answering: out of memory\n"},
      {"recognition failed", "read -r l; printf 'answer 1 0 19\\nError: cannot read\\n'; exec sleep 30",
       OcrError::Failed, "Vision OCR failed: Error: cannot read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServedOcr::Limits limits;
    limits.time_limit = std::chrono::milliseconds(1500);
    ServedOcr served(processes, tool(c.body), limits);
    auto r = served.recognise({tmp / "x.webp", std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error().payload<OcrError>(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
    // Stopped and reaped at once, unless it answered in order; the next image starts a new one.
    const bool in_order = c.kind == OcrError::Failed && std::string(c.message).starts_with("Vision");
    EXPECT_EQ(served.pid().has_value(), in_order);
    (void)served.recognise({tmp / "x.webp", std::nullopt});
    EXPECT_EQ(served.starts(), in_order ? 1u : 2u);
  }
}

TEST_F(OcrToolTest, ServedToolThatCannotStartIsASpawnError) {
  ServedOcr served(processes, tmp / "missing-tool");
  auto r = served.recognise({tmp / "x.webp", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(*r.error().payload<OcrError>(), OcrError::Spawn);
}

namespace {

const std::filesystem::path kRealTool = std::filesystem::path(ORVO_BINARY_DIR) / "tools" / "ocrtool" / "ocrtool";

}  // namespace

TEST_F(OcrToolTest, ServedToolAnswersAsOneRunPerImageDoesFromFilesAndPixels) {
  ServedOcr served(processes, kRealTool);
  auto screens = test_support::quality_screens();
  ASSERT_GE(screens.size(), 4u);
  for (const auto& screen : {screens[0], screens[3], screens[0]}) {  // English, Russian, English again
    SCOPED_TRACE(screen.name);
    auto rgba = test_support::rgba_pixels(screen, 0);  // the fourth byte means nothing
    const auto file = tmp / "screen.webp";
    ASSERT_TRUE(screenshot::save_screenshot({uint32_t(screen.width), uint32_t(screen.height), rgba}, file));
    auto once = run_ocr(*processes, kRealTool, file, std::chrono::seconds(60));
    ASSERT_TRUE(once) << once.error().to_string();
    auto from_file = served.recognise({file, std::nullopt});
    ASSERT_TRUE(from_file) << from_file.error().to_string();
    auto from_pixels = served.recognise({{}, PixelView{uint32_t(screen.width), uint32_t(screen.height), rgba.data()}});
    ASSERT_TRUE(from_pixels) << from_pixels.error().to_string();
    EXPECT_FALSE(once->text.empty());
    EXPECT_EQ(from_file->text, once->text);
    EXPECT_EQ(from_file->blocks, once->blocks);
    EXPECT_EQ(from_pixels->text, once->text);
    EXPECT_EQ(from_pixels->blocks, once->blocks);
  }
  EXPECT_EQ(served.starts(), 1u);

  // Ended while idle (killed, here): the next image simply starts it again.
  const int pid = *served.pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Dead (a zombie until reaped) before the next image comes.
  for (int i = 0;
       i < 2000 && test_support::read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto again = served.recognise({tmp / "screen.webp", std::nullopt});
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(served.starts(), 2u);
  EXPECT_TRUE(gone(pid));
}
