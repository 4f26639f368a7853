// Raw clusters: members, minutes, labels, terms, samples and applications of each k-means label.
#include "analytics/hourly/raw_clusters.h"

#include <gtest/gtest.h>

#include "analytics/hourly/hour_data.h"

namespace pl = app_lib::analytics::hourly::pipeline;

namespace {

pl::HourRecord rec(int64_t ts, std::string hhmm, std::string app, std::string title, std::string ocr) {
  return {"2026-03-02T" + hhmm + ":00", std::move(app), std::move(title), std::move(ocr), ts};
}

}  // namespace

TEST(RawClusters, OneClusterPerLabelWithMembers) {
  const std::vector<pl::HourRecord> records = {
      rec(1000, "14:00", "Editor", "Budget report", "quarterly budget figures reviewed"),
      rec(1010, "14:00", "Browser", "Budget news", "budget budget market"),
      rec(1020, "14:01", "Editor", "Budget report", ""),
      rec(1100, "14:02", "Chat", "Team chat", "deployment schedule tomorrow"),
      rec(1500, "14:09", "Editor", "Budget report", "quarterly totals"),
      rec(1600, "short", "Viewer", "Image", "   "),
  };
  const std::vector<std::vector<float>> emb = {{1, 0}, {0.8f, 0.6f}, {1, 0}, {0, 1}, {0.6f, 0.8f}, {0, 1}};
  // Labels 0 and 2 have members, 1 is empty; label 5 (>= k) is ignored.
  const std::vector<std::size_t> labels = {0, 0, 0, 2, 0, 5};
  const std::vector<std::vector<float>> centroids = {{1, 0}, {0, 0}, {0, 1}};
  const auto clusters = pl::build_raw_clusters(records, emb, labels, centroids, 3, 30, 10);
  ASSERT_EQ(clusters.size(), 2u);

  const auto& a = clusters[0];
  EXPECT_EQ(a.cluster_id, 0u);
  EXPECT_EQ(a.size, 4u);
  EXPECT_EQ(a.first_ts, 1000);
  EXPECT_EQ(a.last_ts, 1500);
  EXPECT_EQ(a.start_label, "14:00");
  EXPECT_EQ(a.end_label, "14:09");
  EXPECT_DOUBLE_EQ(a.est_active_min, (10 + 10 + 30 + 10) / 60.0);
  // tf × idf with every word in one cluster only: by count (budget 7, report 3, quarterly 2).
  ASSERT_GE(a.top_terms.size(), 3u);
  EXPECT_EQ(a.top_terms[0], "budget");
  EXPECT_EQ(a.top_terms[1], "report");
  EXPECT_EQ(a.top_terms[2], "quarterly");
  // Samples: non-blank text only, by similarity to the centroid (ties keep member order).
  ASSERT_EQ(a.sample_content.size(), 3u);
  EXPECT_EQ(a.sample_content[0], "14:00 [Editor] Budget report | quarterly budget figures reviewed");
  EXPECT_EQ(a.sample_content[1], "14:00 [Browser] Budget news | budget budget market");
  EXPECT_EQ(a.sample_content[2], "14:09 [Editor] Budget report | quarterly totals");
  EXPECT_EQ(a.top_apps, (std::vector<std::string>{"Editor", "Browser"}));

  const auto& c = clusters[1];
  EXPECT_EQ(c.cluster_id, 2u);
  EXPECT_EQ(c.size, 1u);
  EXPECT_DOUBLE_EQ(c.est_active_min, 30 / 60.0);  // one record: the gap cap
  EXPECT_EQ(c.first_ts, c.last_ts);
  EXPECT_EQ(c.top_apps, (std::vector<std::string>{"Chat"}));
}

TEST(RawClusters, ShortDateTimesBlankTextsAndBrokenInput) {
  const std::vector<pl::HourRecord> records = {
      {"14:05", "Viewer", "Holiday photos", "", 10},
      {"2026-03-02T14:06:00", "Viewer", "Holiday photos", " ", 20},
  };
  const auto clusters = pl::build_raw_clusters(records, {{1, 0}, {1, 0}}, {0, 0}, {{1, 0}}, 1, 30, 10);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].start_label, "14:05");  // shorter than 16 bytes: the whole text
  EXPECT_EQ(clusters[0].end_label, "14:06");
  EXPECT_TRUE(clusters[0].sample_content.empty());
  EXPECT_EQ(clusters[0].top_terms, (std::vector<std::string>{"holiday", "photos"}));
  EXPECT_EQ(clusters[0].top_apps, (std::vector<std::string>{"Viewer"}));
  EXPECT_EQ(pl::hh_mm("2026-03-02T14:0\xD0\x96:00"), std::nullopt);  // the range splits a character

  EXPECT_THROW(pl::build_raw_clusters(records, {{1, 0}}, {0, 0}, {{1, 0}}, 1, 30, 10), app_lib::Panic);
}

TEST(OcrIndexInputs, RecordsWithTextAndTheirVectors) {
  const std::vector<pl::HourRecord> records = {{"", "A", "", "text", 1},
                                               {"", "B", "", " \n", 2},
                                               {"", "C", "", "more", 3}};
  const auto in = pl::ocr_index_inputs(records, {{1}, {2}});
  ASSERT_EQ(in.records.size(), 1u);
  EXPECT_EQ(in.records[0].app, "A");
  EXPECT_EQ(in.embeddings, (std::vector<std::vector<float>>{{1}}));
}
