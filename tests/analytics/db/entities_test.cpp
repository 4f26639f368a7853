#include "analytics/db/entities.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <unordered_map>

#include "base/text_util.h"
#include "support/analytics_db_fixture.h"
#include "support/episode_rows.h"

using namespace app_lib;
using namespace app_lib::analytics_db;

namespace {

class EntityStore : public db_test::AnalyticsDbTest {
 protected:
  void entity(const std::string& name, uint32_t sources = 1, int64_t updated = 100, std::string type = "org") {
    EntityRow r;
    r.canonical_name = name;
    r.entity_type = std::move(type);
    r.sources_count = sources;
    r.last_updated = updated;
    r.definition = "About " + name + ".";
    ASSERT_TRUE(upsert_entity(conn_, r));
  }
  void alias(const std::string& name, const std::string& a) { ASSERT_TRUE(add_entity_alias(conn_, name, a)); }
  std::optional<EntityLookup> find(const std::string& name, uint32_t max_distance = 0) {
    auto r = find_entity_by_name_fuzzy(conn_, name, max_distance);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::nullopt;
  }
  std::string found_name(const std::string& name, uint32_t max_distance = 0) {
    auto r = find(name, max_distance);
    return r ? r->row.canonical_name + (r->approximate ? " ~" : "") : "-";
  }
  std::vector<std::string> aliases_of(const std::string& name) {
    auto r = find(name);
    return r ? r->row.aliases : std::vector<std::string>{"-"};
  }
};

TEST_F(EntityStore, NameCascadeFindsByNameAliasAndKey) {
  entity("Acme Widgets Ltd.");
  alias("Acme Widgets Ltd.", "AWL");
  alias("Acme Widgets Ltd.", "Big Widget Co");
  struct Case {
    const char* typed;
    const char* found;
  } cases[] = {
      {"acme widgets ltd.", "Acme Widgets Ltd."},  // step 1
      {"awl", "Acme Widgets Ltd."},                // step 2
      {"Widgets-Acme ltd", "Acme Widgets Ltd."},   // step 3
      {"co widget big!", "Acme Widgets Ltd."},     // step 4
      {"Nothing Like It", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(found_name(c.typed), c.found) << c.typed;
  auto r = find("AWL");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->row.aliases, (std::vector<std::string>{"AWL", "Big Widget Co"}));
  EXPECT_FALSE(r->approximate);
  EXPECT_EQ(r->row.definition, "About Acme Widgets Ltd..");
}

// The name steps are index lookups, not scans of every entity; a stored name that is not UTF-8
// (which the functions refuse) neither fails the index nor the lookup.
TEST_F(EntityStore, NameStepsUseTheirIndexesAndSurviveABadStoredName) {
  entity("Acme Widgets Ltd.");
  alias("Acme Widgets Ltd.", "AWL");
  exec("INSERT INTO entities (canonical_name, last_updated) VALUES (CAST(X'41C328' AS TEXT), 1)");
  EXPECT_EQ(found_name("acme widgets ltd."), "Acme Widgets Ltd.");
  EXPECT_EQ(found_name("Widgets-Acme ltd"), "Acme Widgets Ltd.");
  EXPECT_EQ(found_name("Nothing Like It"), "-");
  auto plan = [&](const std::string& sql) {
    auto st = conn_.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(st);
    std::string out;
    while (st && *st->step()) out += st->column_text(3) + ";";
    return out;
  };
  EXPECT_NE(plan("SELECT canonical_name FROM entities WHERE lower_unicode_or_null(canonical_name) = lower_unicode('x')")
                .find("idx_entities_name_lower"),
            std::string::npos);
  EXPECT_NE(plan("SELECT canonical_name FROM entities WHERE name_key_or_null(canonical_name) = name_key('x')")
                .find("idx_entities_name_key"),
            std::string::npos);
  EXPECT_NE(plan("SELECT canonical_name FROM entity_aliases WHERE name_key_or_null(alias) = name_key('x')")
                .find("idx_entity_aliases_alias_key"),
            std::string::npos);
}

// One finder over many names answers as one lookup per name does, hits and misses in any order,
// and keeps no read open between lookups (a kept statement left unreset would hold one).
TEST_F(EntityStore, AFinderKeptAcrossNamesAnswersAsSingleLookups) {
  entity("Acme Widgets Ltd.");
  alias("Acme Widgets Ltd.", "AWL");
  entity("Kubernetes", 2);
  alias("Kubernetes", "k8s");
  const char* names[] = {"awl", "Nothing Like It", "acme widgets ltd.", "Widgets-Acme ltd",
                         "K8S", "Kubernetse",      "kubernetes",        "Nothing Like It",
                         "AWL"};
  for (uint32_t distance : {0u, 1u}) {
    EntityFinder finder(conn_);
    for (const char* name : names) {
      auto kept = finder.find(name, distance);
      ASSERT_TRUE(kept) << kept.error().to_string();
      EXPECT_EQ(*kept, find(name, distance)) << name << " " << distance;
      EXPECT_EQ(conn_.txn_state(), sqlite::Connection::TxnState::None) << name;
    }
    auto row = finder.load("Kubernetes");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->aliases, (std::vector<std::string>{"k8s"}));
    EXPECT_EQ(conn_.txn_state(), sqlite::Connection::TxnState::None);
    EXPECT_FALSE(*finder.load("kubernetes"));
  }
  // A write between lookups is seen by the next one.
  EntityFinder finder(conn_);
  EXPECT_FALSE(*finder.find("Lisp", 0));
  entity("Lisp");
  auto later = finder.find("lisp", 0);
  ASSERT_TRUE(later && *later);
  EXPECT_EQ((*later)->row.canonical_name, "Lisp");
}

// A group lookup answers for each name what find(name, 0) finds, whatever the step, across the
// statement's group boundaries and with the last group short.
TEST_F(EntityStore, AGroupLookupAnswersAsSingleLookups) {
  entity("Acme Widgets Ltd.");
  alias("Acme Widgets Ltd.", "AWL");
  alias("Acme Widgets Ltd.", "Big Widget Co");
  entity("apple", 1, 500);
  entity("APPLE", 3, 100);
  entity("Kubernetes", 2);
  exec("INSERT INTO entities (canonical_name, last_updated) VALUES (CAST(X'41C328' AS TEXT), 1)");
  const std::vector<std::string> kinds = {
      "awl",
      "acme widgets ltd.",
      "Widgets-Acme ltd",
      "co widget big!",
      "aPPle",
      "Kubernetse",
      "",
      "Nothing Like It",
      std::string("kuber\0netes", 11),
      "  KUBERNETES ",
  };
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 601; ++i)
    names.push_back(i % 7 ? kinds[i % kinds.size()] : "Filler " + std::to_string(i));
  EntityFinder finder(conn_);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{256}, names.size()}) {
    const std::vector<std::string> some(names.begin(), names.begin() + std::ptrdiff_t(n));
    auto got = finder.find_exact(some);
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(got->size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      auto one = find(some[i]);
      EXPECT_EQ((*got)[i], one ? std::optional(one->row.canonical_name) : std::nullopt) << i << " " << some[i];
    }
    EXPECT_EQ(conn_.txn_state(), sqlite::Connection::TxnState::None);
  }
  EXPECT_EQ((*finder.find_exact({"aPPle"}))[0], "APPLE");
  // Text a single lookup refuses fails the group, as it would fail that lookup.
  EXPECT_FALSE(finder.find_exact({"awl", std::string("\xC3\x28")}));
  EXPECT_FALSE(find_entity_by_name_fuzzy(conn_, std::string("\xC3\x28"), 0));
  EXPECT_EQ((*finder.find_exact({"awl"}))[0], "Acme Widgets Ltd.");
}

TEST_F(EntityStore, CaseTwinsRankBySourcesThenRecencyThenName) {
  entity("apple", 1, 500);
  entity("Apple", 3, 100);
  entity("APPLE", 3, 100);
  EXPECT_EQ(found_name("aPPle"), "APPLE");
  entity("ApPle", 3, 200);
  EXPECT_EQ(found_name("aPPle"), "ApPle");
  entity("APPle", 4, 1);
  EXPECT_EQ(found_name("aPPle"), "APPle");
}

TEST_F(EntityStore, EditDistanceStepBoundsAndTieBreaks) {
  entity("Kubernetes");  // key of 10 characters: up to 2 edits
  entity("Lisp");
  struct Case {
    const char* typed;
    uint32_t max_distance;
    const char* found;
  } cases[] = {
      {"Kubernetse", 0, "-"},             // no edit distance with 0
      {"Kubernetse", 1, "Kubernetes ~"},  // a swap costs 1
      {"Kuberneets", 5, "Kubernetes ~"},
      {"Kubrnetse", 5, "Kubernetes ~"},  // 2 edits
      {"Kbrnetse", 5, "-"},              // 3 edits
      {"Lisq", 5, "-"},                  // 4-character key
  };
  for (const auto& c : cases) EXPECT_EQ(found_name(c.typed, c.max_distance), c.found) << c.typed;

  // Same distance: the smaller canonical name wins, whether reached by name or by alias.
  entity("Mango");
  entity("Zulu");
  alias("Zulu", "Tango");
  EXPECT_EQ(found_name("Xango", 1), "Mango ~");
  entity("Aardvark");
  alias("Aardvark", "Bango");
  EXPECT_EQ(found_name("Xango", 1), "Aardvark ~");
}

TEST_F(EntityStore, ContainsLookupIsLiteralAndNeedsText) {
  entity("abc", 5);
  entity("50% Off Club", 1);
  entity("Quiet", 2);
  alias("Quiet", "Back\\Slash");
  EXPECT_EQ(*find_entity_canonical_contains(conn_, ""), std::nullopt);
  EXPECT_EQ(*find_entity_canonical_contains(conn_, "a_c"), std::nullopt);
  EXPECT_EQ(*find_entity_canonical_contains(conn_, "B"), "abc");
  EXPECT_EQ(*find_entity_canonical_contains(conn_, "0%"), "50% Off Club");
  EXPECT_EQ(*find_entity_canonical_contains(conn_, "k\\s"), "Quiet");
}

TEST_F(EntityStore, UiListSearchesLiterallyAndPages) {
  entity("50% Off Club", 1, 300);
  entity("5000 Club", 9, 100);
  entity("Writers", 2, 200, "group");
  alias("Writers", "The 50% Crew");
  auto names = [&](bool by_sources, std::optional<std::string> type, std::optional<std::string> search,
                   int64_t limit = 10, int64_t offset = 0) {
    auto r = list_entities_for_ui(conn_, by_sources, type, search, limit, offset);
    EXPECT_TRUE(r) << r.error().to_string();
    std::vector<std::string> out;
    for (const auto& row : *r) out.push_back(row.canonical_name);
    return out;
  };
  EXPECT_EQ(names(true, {}, "50%"), (std::vector<std::string>{"Writers", "50% Off Club"}));
  EXPECT_EQ(names(false, {}, "  "), (std::vector<std::string>{"50% Off Club", "Writers", "5000 Club"}));
  EXPECT_EQ(names(true, "group", {}), std::vector<std::string>{"Writers"});
  EXPECT_EQ(names(true, {}, {}, 1, 1), std::vector<std::string>{"Writers"});
  EXPECT_TRUE(names(true, {}, {}, 10, 10).empty());
  auto rows = list_entities_for_ui(conn_, true, {}, "club", 1, 0);
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].brief_def, "About 5000 Club");
}

TEST(FirstSentence, Snippets) {
  const std::string long200(200, 'x');
  const std::string exact160(160, 'y');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Version 2.5 is out. More later.  ", "Version 2"},
      {".starts with a stop", ""},
      {"   ", ""},
      {"No mark at all", "No mark at all"},
      {"Really? Yes", "Really"},
      {long200, std::string(157, 'x') + "…"},
      {exact160, exact160},
  };
  for (const auto& c : cases) EXPECT_EQ(first_sentence_snippet(c.in), c.out) << c.in;
  EXPECT_EQ(text_util::to_u32(first_sentence_snippet(long200)).size(), 158u);
}

TEST(EntityContent, StubsHaveNoContent) {
  EntityRow stub;
  EXPECT_FALSE(stub.has_content());
  EntityRow questions;
  questions.open_questions_json = R"(["q"])";
  questions.definition = "  ";
  EXPECT_FALSE(questions.has_content());
  EntityRow related;
  related.related_json = R"([{"name":"X"}])";
  EXPECT_TRUE(related.has_content());
  EntityRow spaced;
  spaced.key_facts_json = "[ ]";
  EXPECT_TRUE(spaced.has_content());
}

TEST_F(EntityStore, WritesKeepAliasesAndIgnoreCaseEqualAliases) {
  entity("Orvo", 1, 100);
  alias("Orvo", "ORVO");  // the name in another case: not stored
  alias("Orvo", "Orvo App");
  alias("Orvo", "Orvo App");
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_aliases"), 1);
  EXPECT_FALSE(add_entity_alias(conn_, "Missing", "x"));

  EntityRow updated;
  updated.canonical_name = "Orvo";
  updated.entity_type = "product";
  updated.sources_count = 9;
  updated.last_updated = 999;
  updated.definition = "New.";
  ASSERT_TRUE(upsert_entity(conn_, updated));
  auto r = find("Orvo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->row.entity_type, "product");
  EXPECT_EQ(r->row.sources_count, 9u);
  EXPECT_EQ(r->row.aliases, std::vector<std::string>{"Orvo App"});

  ASSERT_TRUE(create_entity_stub(conn_, "orvo", "concept", clock_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 1);
  ASSERT_TRUE(create_entity_stub(conn_, "Brand New", "concept", clock_));
  auto stub = find("Brand New");
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub->row.last_updated, now());
  EXPECT_FALSE(stub->row.has_content());
}

TEST_F(EntityStore, RenameAndMerge) {
  entity("Old Name", 2, 100);
  alias("Old Name", "Nick");
  ASSERT_TRUE(rename_entity_canonical(conn_, "Old Name", "Old Name"));
  ASSERT_TRUE(rename_entity_canonical(conn_, "Old Name", "New Name"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE canonical_name = 'Old Name'"), 0);
  auto renamed = find("New Name");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->row.definition, "About Old Name.");
  EXPECT_EQ(renamed->row.aliases, (std::vector<std::string>{"Nick", "Old Name"}));

  // Merge: the target keeps its page; a shared alias is kept once.
  entity("Target", 7, 700);
  alias("Target", "Nick");
  ASSERT_TRUE(rename_entity_canonical(conn_, "New Name", "Target"));
  auto merged = find("Target");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->row.sources_count, 7u);
  EXPECT_EQ(merged->row.definition, "About Target.");
  EXPECT_EQ(merged->row.aliases, (std::vector<std::string>{"New Name", "Nick", "Old Name"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 1);

  // A missing old entity fails and changes nothing.
  EXPECT_FALSE(rename_entity_canonical(conn_, "Ghost", "Elsewhere"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_aliases"), 3);
}

TEST(NameRatio, GestaltMatching) {
  struct Case {
    std::u32string a, b;
    float ratio;
  } cases[] = {
      {U"", U"", 1.0f},       {U"abc", U"abc", 1.0f}, {U"abcd", U"bcde", 0.75f},
      {U"abc", U"xyz", 0.0f}, {U"ab", U"", 0.0f},     {U"private", U"pirate", 2.0f * 5 / 13},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ratcliff_obershelp_ratio(c.a, c.b), c.ratio) << text_util::from_u32(c.a);
  // In a name of 200+ characters, a character occurring more than length/100 + 1 times never matches.
  const std::u32string name = std::u32string(197, U'a') + U"xyz";
  EXPECT_FLOAT_EQ(ratcliff_obershelp_ratio(U"aaxyz", name), 2.0f * 3 / 205);
  EXPECT_DOUBLE_EQ(best_name_ratio(U"acme", "ACME Corp", {"Acme"}), 1.0);
}

// The matcher the ranking replaced (a map of match lengths per row), kept as the oracle: the ratio
// must not change.
float map_based_ratio(std::u32string_view a, std::u32string_view b) {
  const size_t la = a.size(), lb = b.size();
  if (la + lb == 0) return 1.0f;
  std::unordered_map<char32_t, std::vector<size_t>> b2j;
  for (size_t j = 0; j < lb; ++j) b2j[b[j]].push_back(j);
  if (lb >= 200) {
    const size_t ntest = lb / 100 + 1;
    for (auto it = b2j.begin(); it != b2j.end();) it = it->second.size() > ntest ? b2j.erase(it) : std::next(it);
  }
  size_t matched = 0;
  std::vector<std::array<size_t, 4>> queue{{0, la, 0, lb}};
  std::unordered_map<size_t, size_t> j2len, next;
  while (!queue.empty()) {
    const auto [alo, ahi, blo, bhi] = queue.back();
    queue.pop_back();
    size_t besti = alo, bestj = blo, bestk = 0;
    j2len.clear();
    for (size_t i = alo; i < ahi; ++i) {
      next.clear();
      if (auto it = b2j.find(a[i]); it != b2j.end()) {
        for (size_t j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          auto p = j > 0 ? j2len.find(j - 1) : j2len.end();
          const size_t k = (p == j2len.end() ? 0 : p->second) + 1;
          next[j] = k;
          if (k > bestk) besti = i + 1 - k, bestj = j + 1 - k, bestk = k;
        }
      }
      std::swap(j2len, next);
    }
    if (bestk == 0) continue;
    matched += bestk;
    if (alo < besti && blo < bestj) queue.push_back({alo, besti, blo, bestj});
    if (besti + bestk < ahi && bestj + bestk < bhi) queue.push_back({besti + bestk, ahi, bestj + bestk, bhi});
  }
  return 2.0f * static_cast<float>(matched) / static_cast<float>(la + lb);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Names in several scripts, with case and accent variants, ties, the empty name, names of 63 to 65
// characters (one machine word of positions) and names long enough for the popular-character rule.
std::vector<std::string> script_names() {
  return {"Café Zürich",
          "cafe zurich",
          "CAFÉ ZÜRICH",
          "Cafe\u0301 Zu\u0308rich",
          "Ångström Lab",
          "angstrom lab",
          "naïve résumé",
          "Проект Альфа",
          "проект альфа 2",
          "ПРОЕКТ БЕТА",
          "Альфа",
          "東京タワー",
          "東京",
          "北京大学",
          "東京大学",
          "🚀 Launch",
          "launch 🚀🚀",
          "👩‍💻 dev",
          "🚀",
          "e\u0301e\u0301e\u0301",
          "",
          " ",
          "acme-parser",
          "acme_parser",
          "ACME Parser",
          "Milestone-2",
          "Milestone-2.5",
          repeat("abcd", 16),
          repeat("abcd", 16) + "e",
          repeat("dcba", 16).substr(1),
          std::string(230, 'a') + "xyz",
          repeat("Проект Альфа ", 20),
          repeat("ab", 150) + "c",
          repeat("東京", 120)};
}

// Random names over a small mixed alphabet: many near matches and equal ratios.
std::vector<std::string> random_names(size_t count, uint32_t seed) {
  static const char* const pieces[] = {"a", "b", "c", "A", "é", "e\u0301", "а", "б", "東", "京", "🚀", " ", "-", "1"};
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    const size_t len = rng() % 40 == 0 ? 200 + rng() % 120 : rng() % 16;
    std::string s;
    for (size_t k = 0; k < len; ++k) s += pieces[rng() % std::size(pieces)];
    out.push_back(std::move(s));
  }
  return out;
}

std::u32string lowered(std::string_view s) { return text_util::to_u32(text_util::to_lower_unicode(s)); }

TEST(NameRatio, TheMatcherGivesTheRatiosOfTheMapBasedOne) {
  std::vector<std::string> names = script_names();
  for (auto& n : random_names(150, 3)) names.push_back(std::move(n));
  std::vector<std::u32string> chars;
  for (const auto& n : names) chars.push_back(lowered(n));
  for (size_t i = 0; i < chars.size(); ++i)
    for (size_t j = 0; j < chars.size(); ++j)
      ASSERT_EQ(ratcliff_obershelp_ratio(chars[i], chars[j]), map_based_ratio(chars[i], chars[j]))
          << names[i] << " | " << names[j];
}

// The plain computation over every entity's best_name_ratio: kept at the cut-off, stably sorted, cut.
std::vector<EntityNameIndex::Hit> plain_rank(const std::vector<double>& ratios, size_t limit, double min_ratio) {
  std::vector<EntityNameIndex::Hit> out;
  for (size_t i = 0; i < ratios.size(); ++i)
    if (ratios[i] >= min_ratio) out.push_back({i, ratios[i]});
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.ratio > y.ratio; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

TEST(EntityNameIndex, RanksAsThePlainComputationAcrossScripts) {
  const std::vector<std::string> table = script_names();
  const std::vector<std::string> noise = random_names(400, 5);
  // Table names as canonical names and as aliases (some twice, for ties), then random entities.
  std::vector<ResolverEntity> entities;
  for (size_t i = 0; i < table.size(); ++i) {
    entities.push_back({table[i], "concept", {}});
    entities.push_back({"entity " + std::to_string(i), "tool", {table[(i + 3) % table.size()], table[i]}});
  }
  for (size_t i = 0; i + 2 < noise.size(); i += 3)
    entities.push_back({noise[i], "concept", {noise[i + 1], noise[i + 2]}});
  const EntityNameIndex index(entities);
  ASSERT_EQ(index.entities(), entities);

  std::vector<std::string> queries = table;
  for (const auto& t : table) queries.push_back(text_util::to_lower_unicode(t) + "x");
  for (auto& q : random_names(60, 7)) queries.push_back(std::move(q));
  for (const auto& q : queries) {
    std::vector<double> ratios;
    for (const auto& e : entities) ratios.push_back(best_name_ratio(lowered(q), e.canonical_name, e.aliases));
    for (size_t limit : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}})
      for (double min_ratio : {0.0, 0.3, 0.55, 0.8, 1.0})
        ASSERT_EQ(index.rank(q, limit, min_ratio), plain_rank(ratios, limit, min_ratio))
            << "'" << q << "' limit " << limit << " min " << min_ratio;
  }
  EXPECT_TRUE(EntityNameIndex(std::vector<ResolverEntity>{}).rank("a", 5, 0.0).empty());
}

TEST(EditDistance, OptimalStringAlignment) {
  EXPECT_EQ(osa_distance(U"", U"abc"), 3u);
  EXPECT_EQ(osa_distance(U"abc", U""), 3u);
  EXPECT_EQ(osa_distance(U"abcd", U"abdc"), 1u);
  EXPECT_EQ(osa_distance(U"ca", U"abc"), 3u);  // no substring edited twice
  EXPECT_EQ(osa_distance(U"kitten", U"sitting"), 3u);
}

TEST_F(EntityStore, CandidatesRankByRatioWithNameOrderOnTies) {
  entity("Bob");
  entity("Rob");
  entity("Robert");
  alias("Robert", "Bobby");
  auto c = fuzzy_candidates(conn_, "BOB", 5, 0.5);
  ASSERT_TRUE(c);
  ASSERT_GE(c->size(), 3u);
  EXPECT_EQ((*c)[0].canonical_name, "Bob");
  EXPECT_EQ((*c)[1].canonical_name, "Robert");  // "bobby": 0.75
  EXPECT_EQ((*c)[2].canonical_name, "Rob");
  EXPECT_TRUE(fuzzy_candidates(conn_, "bob", 0, 0.0)->empty());
  auto all = list_all_entities_for_resolver(conn_);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->front().canonical_name, "Bob");
  EXPECT_EQ(all->back().aliases, std::vector<std::string>{"Bobby"});
}

TEST_F(EntityStore, TopListsCountNamesAndRankEntities) {
  entity("Acme", 5, 100, "org");
  entity("Beta", 9, 50, "org");
  entity("Gamma", 9, 80, "person");
  auto e1 = db_test::episode("2025-03-01", 9, 0);
  e1.entities_json = R"([{"name":"Acme"},{"name":"acme"},{"name":"Acme"}])";
  auto e2 = db_test::episode("2025-03-02", 9, 0);
  e2.entities_json = R"([{"name":"Nobody"}, "not an object", {"name": 5}])";
  auto broken = db_test::episode("2025-03-02", 10, 0);
  broken.entities_json = "{not json";
  auto outside = db_test::episode("2025-04-01", 9, 0);
  outside.entities_json = R"([{"name":"Acme"}])";
  for (const auto& e : {e1, outside}) db_test::write_episode(conn_, e);
  db_test::write_episode_unindexed(conn_, e2);
  db_test::write_episode_unindexed(conn_, broken);
  auto top = top_entities_for_range(conn_, "2025-03-01", "2025-03-31", 10);
  ASSERT_TRUE(top) << top.error().to_string();
  EXPECT_EQ(*top, (std::vector<TopEntityRow>{{"Acme", "org", 2}, {"Nobody", "", 1}, {"acme", "", 1}}));

  auto ranked = list_top_entities(conn_, 2, std::nullopt, std::nullopt);
  ASSERT_TRUE(ranked);
  ASSERT_EQ(ranked->size(), 2u);
  EXPECT_EQ((*ranked)[0].canonical_name, "Gamma");
  EXPECT_EQ((*ranked)[1].canonical_name, "Beta");
  auto filtered = list_top_entities(conn_, 10, 60, std::string("org"));
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->size(), 1u);
  EXPECT_EQ((*filtered)[0].canonical_name, "Acme");
  EXPECT_EQ(list_entities_related(conn_)->size(), 3u);
}

}  // namespace
