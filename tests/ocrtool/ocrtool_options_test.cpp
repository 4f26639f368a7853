#include <gtest/gtest.h>

#include "ocrtool/options.h"

using ocrtool::Options;
using ocrtool::RecognitionLevel;
using ocrtool::ReportFormat;

namespace {

using Langs = std::vector<std::string>;
const Langs kDefault{"ru-RU", "en-US"};

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::string path;
  RecognitionLevel level;
  bool correction;
  Langs langs;
  ReportFormat format;
};

TEST(OcrtoolOptions, NoArgumentsGiveNone) { EXPECT_FALSE(ocrtool::parse_args({}).has_value()); }

TEST(OcrtoolOptions, OptionTable) {
  using L = RecognitionLevel;
  using F = ReportFormat;
  const std::vector<OptionCase> cases = {
      {"path only", {"a.webp"}, "a.webp", L::Accurate, true, kDefault, F::Plain},
      {"path that looks like an option", {"--mode", "fast"}, "--mode", L::Accurate, true, kDefault, F::Plain},
      {"mode FAST", {"a", "--mode", "FAST"}, "a", L::Fast, true, kDefault, F::Plain},
      {"mode accurate", {"a", "--mode", "accurate"}, "a", L::Accurate, true, kDefault, F::Plain},
      {"mode anything", {"a", "--mode", "anything"}, "a", L::Accurate, true, kDefault, F::Plain},
      {"correction NO", {"a", "--lang-correction", "NO"}, "a", L::Accurate, false, kDefault, F::Plain},
      {"correction 0", {"a", "--lang-correction", "0"}, "a", L::Accurate, false, kDefault, F::Plain},
      {"correction False", {"a", "--lang-correction", "False"}, "a", L::Accurate, false, kDefault, F::Plain},
      {"correction maybe", {"a", "--lang-correction", "maybe"}, "a", L::Accurate, true, kDefault, F::Plain},
      {"repeated option: last wins",
       {"a", "--lang-correction", "no", "--lang-correction", "yes"},
       "a",
       L::Accurate,
       true,
       kDefault,
       F::Plain},
      {"langs trimmed, blanks dropped, case kept",
       {"a", "--langs", " de-DE ,  \t , fr-FR "},
       "a",
       L::Accurate,
       true,
       {"de-DE", "fr-FR"},
       F::Plain},
      {"langs with Unicode spaces",
       {"a", "--langs", "\u00a0EN-us\u3000,\u2003uk-UA"},
       "a",
       L::Accurate,
       true,
       {"EN-us", "uk-UA"},
       F::Plain},
      {"langs single comma", {"a", "--langs", ","}, "a", L::Accurate, true, kDefault, F::Plain},
      {"langs empty", {"a", "--langs", ""}, "a", L::Accurate, true, kDefault, F::Plain},
      {"later langs replace the list",
       {"a", "--langs", "de-DE,fr-FR", "--langs", "it-IT"},
       "a",
       L::Accurate,
       true,
       {"it-IT"},
       F::Plain},
      {"format JSON", {"a", "--output-format", "JSON"}, "a", L::Accurate, true, kDefault, F::Json},
      {"format legacy", {"a", "--output-format", "legacy"}, "a", L::Accurate, true, kDefault, F::Legacy},
      {"format xml", {"a", "--output-format", "xml"}, "a", L::Accurate, true, kDefault, F::Plain},
      {"trailing option without value", {"a", "--mode", "fast", "--langs"}, "a", L::Fast, true, kDefault, F::Plain},
      {"unknown arguments skipped",
       {"a", "stray", "--verbose", "--mode", "fast"},
       "a",
       L::Fast,
       true,
       kDefault,
       F::Plain},
      {"option names are case-sensitive", {"a", "--MODE", "fast"}, "a", L::Accurate, true, kDefault, F::Plain},
      {"an option name is taken as a value",
       {"a", "--mode", "--langs", "de-DE"},
       "a",
       L::Accurate,
       true,
       kDefault,
       F::Plain},
      {"all four",
       {"shot.webp", "--mode", "fast", "--lang-correction", "false", "--langs", "en-US", "--output-format", "legacy"},
       "shot.webp",
       L::Fast,
       false,
       {"en-US"},
       F::Legacy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = ocrtool::parse_args(c.args);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->image_path, c.path);
    EXPECT_EQ(o->level, c.level);
    EXPECT_EQ(o->language_correction, c.correction);
    EXPECT_EQ(o->languages, c.langs);
    EXPECT_EQ(o->format, c.format);
  }
}

TEST(OcrtoolOptions, TrimKeepsInnerSpacesAndNonSpaceCharacters) {
  EXPECT_EQ(ocrtool::trim_spaces("\t\u00a0a b\u202f"), "a b");
  EXPECT_EQ(ocrtool::trim_spaces("\u00e9"), "\u00e9");  // a non-space 2-byte character survives
  EXPECT_EQ(ocrtool::trim_spaces("x\u00a0"), "x");
  EXPECT_EQ(ocrtool::trim_spaces(" \u3000 "), "");
}

}  // namespace
