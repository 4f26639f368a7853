#include <gtest/gtest.h>

#include "ocrtool/report.h"
#include "ocrtool/run.h"

using ocrtool::Block;
using ocrtool::Observation;

namespace {

Observation obs(std::optional<std::string> text, double x, double y, double w, double h) {
  Observation o;
  o.text = std::move(text);
  o.x = x, o.y = y, o.w = w, o.h = h;
  return o;
}

TEST(OcrtoolBlocks, BoxesAreFlippedAndRoundedHalfAwayFromZero) {
  // W = 8, H = 4: every product below is exact, so halves really are halves.
  const auto blocks = ocrtool::build_blocks({obs("a", 0.0625, 0.25, 0.5, 0.5)}, 8, 4);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (Block{"a", 1 /*0.5*/, 1, 5 /*4.5*/, 3}));

  const auto neg = ocrtool::build_blocks({obs("n", -0.0625, -0.125, 0.25, 0.125)}, 8, 4);
  EXPECT_EQ(neg[0], (Block{"n", -1 /*-0.5*/, 4, 2 /*1.5*/, 5 /*4.5*/}));
}

TEST(OcrtoolBlocks, BoxesPastTheEdgeAreNotClamped) {
  const auto blocks = ocrtool::build_blocks({obs("wide", -0.1, -0.2, 1.3, 1.4)}, 100, 50);
  EXPECT_EQ(blocks[0], (Block{"wide", -10, -10, 120, 60}));
}

TEST(OcrtoolBlocks, EmptyOrMissingTextIsSkippedAndWhiteSpaceIsKept) {
  const auto blocks = ocrtool::build_blocks(
      {obs(std::nullopt, 0, 0.9, 0.1, 0.1), obs("", 0, 0.5, 0.1, 0.1), obs(" kept ", 0, 0, 0.1, 0.1)}, 10, 10);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, " kept ");
}

TEST(OcrtoolBlocks, SortedByRowThenLeftToRight) {
  // y is bottom-up: the larger y + h the higher the block on the image.
  const auto blocks = ocrtool::build_blocks({obs("row2-right", 0.6, 0.4, 0.2, 0.1),
                                             obs("row2-left", 0.1, 0.4, 0.2, 0.1),
                                             obs("top-far-right", 0.9, 0.8, 0.1, 0.1)},
                                            100, 100);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, "top-far-right");
  EXPECT_EQ(blocks[1].text, "row2-left");
  EXPECT_EQ(blocks[2].text, "row2-right");
  EXPECT_EQ(ocrtool::full_text(blocks), "top-far-right row2-left row2-right");
}

TEST(OcrtoolBlocks, CellsOfOneRowKeepTheirOrderDespiteUnevenTops) {
  // Table cells recognised as separate lines whose tops differ by a pixel or two (taller glyphs,
  // an icon): a row stays a row, left to right; the next row, clearly lower, comes after.
  const auto blocks = ocrtool::build_blocks(
      {obs("Name", 0.05, 0.80, 0.2, 0.05), obs("Status", 0.70, 0.81, 0.2, 0.05), obs("Size", 0.40, 0.795, 0.2, 0.06),
       obs("report.pdf", 0.05, 0.70, 0.2, 0.05), obs("42", 0.40, 0.705, 0.1, 0.05), obs("done", 0.70, 0.69, 0.2, 0.05)},
      1000, 1000);
  EXPECT_EQ(ocrtool::full_text(blocks), "Name Size Status report.pdf 42 done");
}

const std::vector<Block> kTwo{{"Hello world", 10, 20, 110, 40}, {"Привет", -3, 50, 90, 70}};

TEST(OcrtoolReports, PlainAndLegacyExactText) {
  EXPECT_EQ(ocrtool::plain_report(kTwo), "Hello world Привет\n");
  EXPECT_EQ(ocrtool::plain_report({}), "\n");
  EXPECT_EQ(ocrtool::legacy_report(kTwo, 142.6),
            "--- Timing ---\n"
            "Inference:     143 ms\n"
            "\n"
            "--- Result (2 blocks) ---\n"
            "[0] (10,20)-(110,40) Hello world\n"
            "[1] (-3,50)-(90,70) Привет\n"
            "\n"
            "--- Full text ---\n"
            "Hello world Привет\n");
  EXPECT_EQ(ocrtool::legacy_report({}, 0.2),
            "--- Timing ---\nInference:     0 ms\n\n--- Result (0 blocks) ---\n\n--- Full text ---\n\n");
}

TEST(OcrtoolReports, JsonExactTextAndEscaping) {
  EXPECT_EQ(*ocrtool::json_report(kTwo, 142.6),
            "{\"inference_ms\":143,\"blocks\":[{\"text\":\"Hello world\",\"x1\":10,\"y1\":20,\"x2\":110,\"y2\":40},"
            "{\"text\":\"Привет\",\"x1\":-3,\"y1\":50,\"x2\":90,\"y2\":70}],"
            "\"full_text\":\"Hello world Привет\"}\n");
  EXPECT_EQ(*ocrtool::json_report({}, 0), "{\"inference_ms\":0,\"blocks\":[],\"full_text\":\"\"}\n");
  const std::vector<Block> odd{{"q\"b\\s/n\nr\rt\tb\bf\fc\x01\x1f\x7f é", 0, 0, 1, 1}};
  const std::string json = *ocrtool::json_report(odd, 1);
  EXPECT_NE(json.find("\"text\":\"q\\\"b\\\\s\\/n\\nr\\rt\\tb\\bf\\fc\\u0001\\u001f\x7f é\""), std::string::npos)
      << json;
}

TEST(OcrtoolReports, RoundingOfInferenceTimeDiffersAtExactHalves) {
  // The legacy line rounds ties to even, the JSON member away from zero.
  struct Case {
    double ms;
    const char* legacy;
    const char* json;
  };
  for (const Case& c :
       {Case{142.5, "142", "143"}, Case{143.5, "144", "144"}, Case{0.5, "0", "1"}, Case{142.49, "142", "142"}}) {
    SCOPED_TRACE(c.ms);
    const std::string legacy = ocrtool::legacy_report({}, c.ms);
    EXPECT_NE(legacy.find(std::string("Inference:     ") + c.legacy + " ms\n"), std::string::npos);
    const std::string json = *ocrtool::json_report({}, c.ms);
    EXPECT_EQ(json.substr(0, json.find(',')), std::string("{\"inference_ms\":") + c.json);
  }
}

TEST(OcrtoolReports, JsonRefusesInvalidUtf8) {
  for (const char* bad : {"\xff", "abc\xc3", "\xed\xa0\x80" /*surrogate*/, "\xc0\xaf" /*overlong*/}) {
    std::string why;
    EXPECT_FALSE(ocrtool::json_report({{bad, 0, 0, 1, 1}}, 1, &why).has_value()) << bad;
    EXPECT_FALSE(why.empty());
  }
}

// A scripted engine: records what it was asked and answers as told.
class FakeEngine : public ocrtool::Engine {
 public:
  bool load_ok = true;
  std::optional<std::string> fail;  // recognition error
  bool throw_in_recognize = false;
  std::vector<Observation> result;
  std::string loaded_path;
  std::optional<ocrtool::RecognitionRequest> seen;

  app_lib::Result<ocrtool::Image, std::string> load(const std::string& path) override {
    loaded_path = path;
    if (!load_ok) return app_lib::unexpected(std::string("bad"));
    return ocrtool::Image{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 255)};
  }
  app_lib::Result<std::vector<Observation>, std::string> recognize(const ocrtool::Image&,
                                                                   const ocrtool::RecognitionRequest& r) override {
    seen = r;
    if (throw_in_recognize) throw std::runtime_error("out of memory");
    if (fail) return app_lib::unexpected(*fail);
    return result;
  }
};

TEST(OcrtoolRun, FailuresWriteOneLineToStderrAndNothingToStdout) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool load_ok;
    std::optional<std::string> fail;
    bool throws;
    std::vector<Observation> result;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, true, {}, false, {}, std::string(ocrtool::kUsage)},
      {"load failure",
       {"dir/shot 1.webp", "--output-format", "json"},
       false,
       {},
       false,
       {},
       "Error: failed to load image: dir/shot 1.webp\n"},
      {"recogniser error", {"a.png"}, true, "model missing", false, {}, "Error: Vision OCR failed: model missing\n"},
      {"recogniser throws", {"a.png"}, true, {}, true, {}, "Error: Vision OCR failed: out of memory\n"},
      {"unwritable json",
       {"a.png", "--output-format", "json"},
       true,
       {},
       false,
       {obs("\xff", 0, 0, 1, 1)},
       "Error: failed to serialize json: block text is not valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine;
    engine.load_ok = c.load_ok;
    engine.fail = c.fail;
    engine.throw_in_recognize = c.throws;
    engine.result = c.result;
    const auto r = ocrtool::run(c.args, engine);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(OcrtoolRun, PassesOptionsToTheRecogniserAndPrintsTheChosenReport) {
  FakeEngine engine;
  // 200 x 100 image: y measured from the bottom.
  engine.result = {obs("second", 0.5, 0.1, 0.25, 0.2), obs("", 0, 0, 1, 1), obs("first", 0.1, 0.6, 0.2, 0.2)};

  auto r = ocrtool::run(
      {"--odd-name.webp", "--mode", "Fast", "--lang-correction", "no", "--langs", "en-US", "--output-format", "legacy"},
      engine);
  EXPECT_EQ(engine.loaded_path, "--odd-name.webp");
  ASSERT_TRUE(engine.seen.has_value());
  EXPECT_EQ(engine.seen->level, ocrtool::RecognitionLevel::Fast);
  EXPECT_FALSE(engine.seen->language_correction);
  EXPECT_EQ(engine.seen->languages, std::vector<std::string>{"en-US"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::string tail = r.out.substr(r.out.find("\n\n--- Result"));
  EXPECT_EQ(tail,
            "\n\n--- Result (2 blocks) ---\n[0] (20,20)-(60,40) first\n[1] (100,70)-(150,90) second\n\n"
            "--- Full text ---\nfirst second\n");
  EXPECT_EQ(r.out.rfind("--- Timing ---\nInference:     ", 0), 0u);

  r = ocrtool::run({"a.webp"}, engine);
  EXPECT_EQ(engine.seen->level, ocrtool::RecognitionLevel::Accurate);
  EXPECT_TRUE(engine.seen->language_correction);
  EXPECT_EQ(engine.seen->languages, (std::vector<std::string>{"ru-RU", "en-US"}));
  EXPECT_EQ(r.out, "first second\n");

  r = ocrtool::run({"a.webp", "--output-format", "json"}, engine);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(",\"blocks\":[{\"text\":\"first\",\"x1\":20,\"y1\":20,\"x2\":60,\"y2\":40},"), std::string::npos)
      << r.out;
}

}  // namespace
