// Recognised-text cleaning, the texts records are embedded as, and the hour's gap figures.
#include "analytics/hourly/advisor_text.h"

#include <gtest/gtest.h>

#include "analytics/hourly/duration.h"

namespace at = app_lib::analytics::hourly::advisor_text;
namespace du = app_lib::analytics::hourly::duration;

TEST(AdvisorText, CleaningRecognisedText) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"File   Edit View  \u00abBudget\u00bb   ok    2024", 300, "\u00abBudget\u00bb 2024"},
      {"(menu) reports, done", 300, "reports, done"},
      {"a\u00a0bc\u00a0defg\u3000Settings SAVE Open", 300, "defg"},
      {"  \t\n ", 300, ""},
      {"Отчёт о бюджете", 6, "Отчёт "},  // characters, not bytes
      {"--ab-- (xyz)", 300, "(xyz)"},
  };
  for (const auto& c : cases) EXPECT_EQ(at::clean_ocr_text(c.in, c.max), c.out) << c.in;
}

TEST(AdvisorText, EmbeddingTextOfARecord) {
  EXPECT_EQ(at::make_advisor_text("Report.docx - Editor", "Editor", ""), "passage: Report.docx Report.docx Editor ");
  EXPECT_EQ(at::make_advisor_text("", "Editor", "quarterly budget"), "passage: Editor Editor quarterly budget");
  EXPECT_EQ(at::make_advisor_text("Editor", "Editor", "File ok"), "passage: Editor Editor ");
}

TEST(HourDuration, MedianGapCapAndActiveSeconds) {
  EXPECT_EQ(du::median_gap_sec({100, 100, 130, 190}), 30);
  EXPECT_EQ(du::median_gap_sec({190, 100, 130, 100}), 30);
  EXPECT_EQ(du::median_gap_sec({5}), 0);
  EXPECT_EQ(du::median_gap_sec({0, 10, 30}), 20);  // an even count of gaps: the upper middle
  EXPECT_EQ(du::gap_cap_sec(7), 30);
  EXPECT_EQ(du::gap_cap_sec(15), 45);
  EXPECT_EQ(du::capped_active_sec({}, 30, 10), 0);
  EXPECT_EQ(du::capped_active_sec({50}, 30, 10), 30);
  EXPECT_EQ(du::capped_active_sec({0, 10, 100}, 30, 10), 10 + 30 + 10);
}
