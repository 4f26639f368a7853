#include <gtest/gtest.h>

#include <set>

#include "ocrtool/languages.h"

namespace {

TEST(OcrtoolLanguages, TagsMapToTesseractNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"ru-RU", "rus"},     {"en-US", "eng"},         {"EN-gb", "eng"},   {"en_US", "eng"},
      {"de", "deu"},        {"uk-UA", "ukr"},         {"zh-CN", "chi_sim"}, {"zh-Hans", "chi_sim"},
      {"zh-Hant-TW", "chi_tra"}, {"zh_TW", "chi_tra"}, {"chi_sim", "chi_sim"}, {"deu", "deu"},
      {"../../etc/passwd", ""}, {"en US", ""},        {"", ""},           {"-x", ""},
  };
  for (const auto& [tag, name] : cases) EXPECT_EQ(ocrtool::tesseract_name(tag), name) << tag;
}

TEST(OcrtoolLanguages, ListKeepsOrderDropsRepeatsAndMissingDataAndFallsBack) {
  const std::set<std::string> have{"eng", "rus", "deu"};
  const auto installed = [&](const std::string& n) { return have.count(n) > 0; };
  using V = std::vector<std::string>;
  EXPECT_EQ(ocrtool::tesseract_languages(V{"ru-RU", "en-US"}, installed), "rus+eng");
  EXPECT_EQ(ocrtool::tesseract_languages(V{"en-US", "de-DE", "en-GB", "ru-RU"}, installed), "eng+deu+rus");
  EXPECT_EQ(ocrtool::tesseract_languages(V{"fr-FR", "en-US"}, installed), "eng");
  EXPECT_EQ(ocrtool::tesseract_languages(V{"fr-FR", "xx-YY", "a/b"}, installed), "rus+eng");
  EXPECT_EQ(ocrtool::tesseract_languages(V{}, installed), "rus+eng");
}

TEST(OcrtoolLanguages, LatinLanguagesToRetryOnlyWhenScriptsMix) {
  EXPECT_EQ(ocrtool::latin_when_mixed_with_cyrillic("rus+eng"), "eng");
  EXPECT_EQ(ocrtool::latin_when_mixed_with_cyrillic("eng+ukr+deu"), "eng+deu");
  EXPECT_EQ(ocrtool::latin_when_mixed_with_cyrillic("eng"), "");
  EXPECT_EQ(ocrtool::latin_when_mixed_with_cyrillic("rus"), "");
  EXPECT_EQ(ocrtool::latin_when_mixed_with_cyrillic("rus+chi_sim"), "");
  EXPECT_TRUE(ocrtool::has_cyrillic("МАХ"));
  EXPECT_TRUE(ocrtool::has_cyrillic("=гихг-хг-х"));
  EXPECT_FALSE(ocrtool::has_cyrillic("MAX_ATTEMPTS ü é"));
}

}  // namespace
