#include <gtest/gtest.h>

#include <set>

#include "ocrtool/languages.h"

namespace {

TEST(OcrtoolLanguages, TagsMapToTesseractNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"ru-RU", "rus"},
      {"en-US", "eng"},
      {"EN-gb", "eng"},
      {"en_US", "eng"},
      {"de", "deu"},
      {"uk-UA", "ukr"},
      {"zh-CN", "chi_sim"},
      {"zh-Hans", "chi_sim"},
      {"zh-Hant-TW", "chi_tra"},
      {"zh_TW", "chi_tra"},
      {"chi_sim", "chi_sim"},
      {"deu", "deu"},
      {"../../etc/passwd", ""},
      {"en US", ""},
      {"", ""},
      {"-x", ""},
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
  EXPECT_EQ(ocrtool::languages_other_than("rus+eng", "eng"), "rus");
  EXPECT_EQ(ocrtool::languages_other_than("eng+ukr+deu+chi_sim", "eng+deu"), "ukr+chi_sim");
  EXPECT_EQ(ocrtool::languages_other_than("eng", "eng"), "");
  EXPECT_TRUE(ocrtool::has_cyrillic("МАХ"));
  EXPECT_TRUE(ocrtool::has_cyrillic("=гихг-хг-х"));
  EXPECT_FALSE(ocrtool::has_cyrillic("MAX_ATTEMPTS ü é"));
}

TEST(OcrtoolLanguages, LookAlikeWordsTakeTheScriptOfTheTextAroundThem) {
  using ocrtool::LineReading;
  struct Case {
    const char* name;
    std::vector<LineReading> page;
    std::vector<std::string> settled;
  };
  const std::vector<Case> cases = {
      {"twins on a Latin line", {{"ERROR: МАХ НЕАР EXCEEDED", ""}}, {"ERROR: MAX HEAP EXCEEDED"}},
      {"a word mixing both scripts", {{"МАХ_RETRIES=3 ТОР_N=10", ""}}, {"MAX_RETRIES=3 TOP_N=10"}},
      {"the Latin reading gives the case", {{"Status ок", "Status OK"}}, {"Status OK"}},
      {"readings that do not line up", {{"Status ок", "Status OK now"}}, {"Status OK"}},
      {"a label alone on a Latin page", {{"ок", "OK"}, {"Cancel Apply", ""}}, {"OK", "Cancel Apply"}},
      {"small capitals make capitals", {{"сом", ""}, {"Apply", ""}}, {"COM", "Apply"}},
      {"Russian text stays", {{"Встреча с командой в 10:00", ""}}, {"Встреча с командой в 10:00"}},
      {"a Russian page keeps its short words", {{"сок", ""}, {"Привет мир", ""}}, {"сок", "Привет мир"}},
      {"a word with a letter without twin stays", {{"build ПРОД now", ""}}, {"build ПРОД now"}},
      {"mostly Cyrillic line", {{"Отчёт готов ОК", ""}}, {"Отчёт готов ОК"}},
      {"spacing is kept", {{"  МАХ   done ", ""}}, {"  MAX   done "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = c.page;
    ocrtool::settle_look_alikes(page);
    ASSERT_EQ(page.size(), c.settled.size());
    for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].text, c.settled[i]);
  }
  EXPECT_EQ(ocrtool::latin_twins("АВЕКМНОРСТХ"), "ABEKMHOPCTX");
  EXPECT_EQ(ocrtool::latin_twins("аеорсух"), "aeopcyx");
  EXPECT_EQ(ocrtool::latin_twins("кот"), "KOT");
  EXPECT_EQ(ocrtool::latin_twins("Жук"), "ЖYK");
}

}  // namespace
