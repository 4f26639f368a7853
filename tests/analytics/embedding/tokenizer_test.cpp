// Our tokenizer.json reader against the reference implementation (the pinned npm build of the
// standard tokenizers library), both on a Unigram model trained here with SentencePiece.
#include "analytics/embedding/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_io.h"
#include "json/json.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace tokenizer_test {
namespace {

using app_lib::analytics::phase1::embeddings::Tokenizer;
namespace file_io = app_lib::file_io;
namespace json = app_lib::json;

std::string read(const std::filesystem::path& p) { return **file_io::read_if_exists(p); }

struct Model {
  test_support::TempDir dir;
  Model() { test_support::make_unigram_tokenizer(dir.path()); }
  Tokenizer tokenizer() const {
    auto t = Tokenizer::from_files(read(dir / "tokenizer.json"), read(dir / "special_tokens_map.json"),
                                   read(dir / "tokenizer_config.json"));
    if (!t) throw std::runtime_error(t.error().to_string());
    return *t;
  }
};

std::string long_text() {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "budget отчёт 2024 build ";
  return s;
}

}  // namespace

TEST(Tokenizer, IdsMatchTheReferenceImplementation) {
  Model m;
  const std::vector<std::string> texts = {
      "Reviewing the quarterly budget report in the spreadsheet editor",  // English
      "Просматривал квартальный отчёт о бюджете в таблице",               // Russian
      "passage: Отчёт.docx Отчёт.docx Editor build сборка 2024",          // mixed
      "ＡＢＣ　Ｒｅｐｏｒｔ　１２３",                                     // full-width
      "ﬁle ﬂow ﬀ ㎏ ½",                                                   // ligatures, compatibility forms
      "debugging 😀 the 👩‍💻 build 🇩🇪",                    // emoji and sequences
      std::string("tab\there\r\nnew\x01line\x7f end\u200b"),              // control characters
      "  lots   of \u00a0 blanks\u3000 here  ",                           // blank runs
      "passage: Terminal Terminal Terminal ",                             // a trailing blank
      "",                                                                 // empty
      " ",                                                                // blank only
      "e\u0301 Ａ\u0301 cafe\u0301",                                      // combining marks
      "x <mask> y <s>z</s>",                                              // special tokens in text
      "zzzqqq ЖЖЖ ☃☃",                                                    // unknown pieces
      long_text(),                                                        // over 512 tokens
  };
  json::Array arr;
  for (const auto& t : texts) arr.emplace_back(t);
  ASSERT_TRUE(file_io::replace_atomic(m.dir / "texts.json", json::to_text(json::Value(arr))));
  test_support::write_reference_ids(m.dir / "tokenizer.json", m.dir / "texts.json", m.dir / "ids.json");
  auto expected = json::from_text<std::vector<std::vector<int64_t>>>(read(m.dir / "ids.json"));
  ASSERT_TRUE(expected) << expected.error().text();
  ASSERT_EQ(expected->size(), texts.size());

  const Tokenizer tok = m.tokenizer();
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(tok.encode(texts[i]), (*expected)[i]) << "text " << i << ": " << texts[i];
  EXPECT_EQ(tok.encode(long_text()).size(), 512u);
  EXPECT_EQ(tok.pad_id(), 1);
}

TEST(Tokenizer, OtherComponentKindsAreRefusedByName) {
  Model m;
  const std::string base = read(m.dir / "tokenizer.json");
  const std::string specials = read(m.dir / "special_tokens_map.json");
  const std::string config = read(m.dir / "tokenizer_config.json");
  auto with = [&](const char* member, json::Value v) {
    auto root = *json::parse_value(base);
    root[member] = std::move(v);
    return json::to_text(root);
  };
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {with("model", json::Object{{"type", "BPE"}}), "unsupported model BPE"},
      {with("normalizer", json::Object{{"type", "NFKC"}}), "unsupported normalizer NFKC"},
      {with("pre_tokenizer", json::Object{{"type", "ByteLevel"}}), "unsupported pre_tokenizer ByteLevel"},
      {with("post_processor", json::Object{{"type", "BertProcessing"}}), "unsupported post_processor BertProcessing"},
      {"{\"model\":", "tokenizer.json: "},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_files(c.file, specials, config);
    ASSERT_FALSE(t) << c.message;
    EXPECT_NE(t.error().to_string().find(c.message), std::string::npos) << t.error().to_string();
  }
  // The padding token comes from the settings files; one that names no token is an error.
  EXPECT_FALSE(Tokenizer::from_files(base, R"({"pad_token":"<nope>"})", "{}"));
  auto from_config = Tokenizer::from_files(base, "{}", R"({"pad_token":{"content":"</s>"}})");
  ASSERT_TRUE(from_config);
  EXPECT_EQ(from_config->pad_id(), 2);
}

}  // namespace tokenizer_test
