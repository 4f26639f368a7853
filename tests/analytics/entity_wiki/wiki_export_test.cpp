// The entity wiki as Markdown pages: slugs, page texts, and a target folder that is only ever
// written through names the export makes, replaced only when an earlier export owns it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <set>
#include <string>

#include "analytics/entity_wiki/wiki_export.h"
#include "analytics/db/entities.h"
#include "support/analytics_db_fixture.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::analytics::entity_wiki::wiki_export;
using analytics_db::EntityRow;
namespace fs = std::filesystem;

namespace {

TEST(WikiExportNames, SlugsAreSafeFileNamesAndUniqueInOrder) {
  struct Case {
    std::string name;
    std::string slug;
  };
  for (const Case& c : {
           Case{"Rust Lang", "rust-lang"},
           Case{"  --C++ / Qt--  ", "c-qt"},
           Case{"Straße 2", "stra-e-2"},
           Case{"Привет", "entity"},
           Case{"", "entity"},
           Case{"../../etc/passwd", "etc-passwd"},
           Case{".bashrc", "bashrc"},
           Case{std::string("a\0b", 3), "a-b"},
           Case{"ÀBC", "bc"},
           Case{std::string(300, 'x'), std::string(kMaxSlugBytes, 'x')},
           Case{std::string(kMaxSlugBytes - 1, 'x') + " y", std::string(kMaxSlugBytes - 1, 'x')},
       }) {
    EXPECT_EQ(slugify(c.name), c.slug) << c.name;
  }
  EXPECT_EQ(unique_slugs({"API", "api", "Api 2", "Ключ", "鍵", "api"}),
            (std::vector<std::string>{"api", "api-2", "api-2-2", "entity", "entity-2", "api-3"}));
}

TEST(WikiExportNames, TimesAreRfc3339InUtcOrTheirSeconds) {
  EXPECT_EQ(rfc3339_utc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(1'741'091'696), "2025-03-04T12:34:56Z");
  EXPECT_EQ(rfc3339_utc(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(rfc3339_utc(253'402'300'799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(rfc3339_utc(253'402'300'800), "253402300800");
  EXPECT_EQ(rfc3339_utc(INT64_MIN), std::to_string(INT64_MIN));
}

TEST(WikiExportPages, SectionsAppearOnlyWithContent) {
  EntityRow bare;
  bare.canonical_name = "Bare";
  bare.entity_type = "concept";
  bare.definition = "   ";
  EXPECT_EQ(render_entity_page(bare),
            "# Bare\n\n- **Type:** concept\n- **Sources:** 0\n- **Last updated:** 1970-01-01T00:00:00Z\n\n");

  EntityRow full = bare;
  full.canonical_name = "Rust";
  full.sources_count = 4;
  full.last_updated = 1'741'091'696;
  full.aliases = {"rs", "rust-lang"};
  full.definition = "  A language.  ";
  full.key_facts_json = R"([{"text":" fast ","episode_ref":"2025-03-04_14-00_ep2"},{"text":"plain","episode_ref":""},)"
                        R"({"text":"  "}])";
  full.related_json = R"([{"name":"cargo","note":" builds "},{"name":"serde"}])";
  full.open_questions_json = R"(["  why?",{"text":"obj"},"  "])";
  full.contradictions_json = "not json";
  EXPECT_EQ(render_entity_page(full),
            "# Rust\n\n- **Type:** concept\n- **Sources:** 4\n- **Last updated:** 2025-03-04T12:34:56Z\n"
            "- **Aliases:** rs, rust-lang\n\n"
            "## Definition\n\nA language.\n\n"
            "## Key facts\n\n- fast _(ep: 2025-03-04_14-00_ep2)_\n- plain\n\n"
            "## Related\n\n- [[cargo]] \u2014 builds\n- [[serde]]\n\n"
            "## Open questions\n\n-   why?\n\n");

  // Lists whose items are all skipped still give their heading (key facts and related only).
  EntityRow skipped = bare;
  skipped.key_facts_json = R"([{"text":""}])";
  skipped.related_json = R"([{"note":"x"}])";
  skipped.open_questions_json = R"([{"text":"obj"}])";
  EXPECT_EQ(render_entity_page(skipped).substr(render_entity_page(bare).size()), "## Key facts\n\n\n## Related\n\n\n");
}

class WikiExport : public db_test::AnalyticsDbTest {
 protected:
  void entity(const std::string& name, const std::string& type, uint32_t sources, int64_t updated = 1'740'000'000) {
    EntityRow r;
    r.canonical_name = name;
    r.entity_type = type;
    r.sources_count = sources;
    r.last_updated = updated;
    r.definition = name + " is a thing.";
    ASSERT_TRUE(analytics_db::upsert_entity(conn_, r));
  }
  Res<analytics::entity_wiki::WikiExportResult> run(const fs::path& target) {
    return export_all(dir_.path(), target, db_test::FakeKeys(db_test::kKeyA, true).source(), clock_);
  }
  fs::path target() const { return out_.path() / "vault"; }
  // Every entry below the output root, as paths relative to it.
  std::set<std::string> tree() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(out_.path()))
      out.insert(fs::relative(e.path(), out_.path()).string());
    return out;
  }
  static std::string read(const fs::path& p) { return test_support::read_file(p); }

  test_support::TempDir out_;
};

TEST_F(WikiExport, AnEmptyFolderReceivesPagesTypePagesAndTheIndex) {
  entity("Rust", "tool", 5);
  entity("api", "concept", 3, 1'740'000'100);
  entity("API", "concept", 3);
  entity("Zed", "tool", 5);
  ASSERT_TRUE(analytics_db::add_entity_alias(conn_, "Rust", "rs"));
  fs::create_directory(target());

  auto r = run(target());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (analytics::entity_wiki::WikiExportResult{target().string(), 4, 2}));
  EXPECT_EQ(tree(), (std::set<std::string>{"vault", "vault/_index.md", "vault/rust.md", "vault/zed.md", "vault/api.md",
                                           "vault/api-2.md", "vault/_by_type", "vault/_by_type/concept.md",
                                           "vault/_by_type/tool.md"}));
  // The more recently updated of two equal sources keeps the plain slug.
  EXPECT_EQ(read(target() / "api.md").rfind("# api\n", 0), 0u);
  EXPECT_EQ(read(target() / "api-2.md").rfind("# API\n", 0), 0u);
  EXPECT_NE(read(target() / "rust.md").find("- **Aliases:** rs\n"), std::string::npos);
  EXPECT_EQ(
      read(target() / "_by_type" / "tool.md"),
      "# Type: tool\n\n2 entities.\n\n- [Rust](../rust.md) \u2014 sources: 5\n- [Zed](../zed.md) \u2014 sources: 5\n");
  EXPECT_EQ(read(target() / "_index.md"),
            "# Tallowen Entity Wiki\n\n"
            "Auto-generated by Tallowen. 4 entities, 2 types. Last build: 2025-03-02T12:00:00Z.\n\n"
            "> This file is the vault marker. A re-export\n"
            "> overwrites every `*.md` in the root and the `_by_type/` folder.\n\n"
            "## By type\n\n"
            "- [concept](_by_type/concept.md) \u2014 2\n- [tool](_by_type/tool.md) \u2014 2\n\n"
            "## All entities (alphabetical)\n\n"
            "- [api](api.md) \u2014 _concept_, sources: 3\n- [API](api-2.md) \u2014 _concept_, sources: 3\n"
            "- [Rust](rust.md) \u2014 _tool_, sources: 5\n- [Zed](zed.md) \u2014 _tool_, sources: 5\n");
}

TEST_F(WikiExport, WithoutEntitiesTheIndexListsNothing) {
  fs::create_directory(target());
  auto r = run(target());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->entities_written, 0u);
  EXPECT_EQ(tree(), (std::set<std::string>{"vault", "vault/_index.md", "vault/_by_type"}));
  EXPECT_NE(read(target() / "_index.md").find("0 entities, 0 types."), std::string::npos);
}

TEST_F(WikiExport, ReExportReplacesPagesAndKeepsEverythingElse) {
  entity("Old", "person", 1);
  entity("Kept", "tool", 2);
  fs::create_directory(target());
  ASSERT_TRUE(run(target()));
  test_support::write_file(target() / "notes.txt", "mine");
  fs::create_directories(target() / "attachments");
  test_support::write_file(target() / "attachments" / "page.md", "mine");
  exec("DELETE FROM entities WHERE canonical_name = 'Old'");

  auto r = run(target());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(tree(),
            (std::set<std::string>{"vault", "vault/_index.md", "vault/kept.md", "vault/notes.txt", "vault/attachments",
                                   "vault/attachments/page.md", "vault/_by_type", "vault/_by_type/tool.md"}));
}

TEST_F(WikiExport, TargetsThatAreNotAnExistingFolderOrAreForeignAreRefusedUntouched) {
  entity("Rust", "tool", 1);
  fs::create_directory(target());
  test_support::write_file(target() / "diary.md", "mine");
  test_support::write_file(out_.path() / "file", "x");
  fs::create_directory(out_.path() / "index-is-a-folder");
  fs::create_directory(out_.path() / "index-is-a-folder" / "_index.md");
  fs::create_symlink(out_.path() / "file", out_.path() / "linked-index");
  const std::set<std::string> before = tree();

  struct Case {
    fs::path target;
    std::string message;
  };
  for (const Case& c : {
           Case{target(),
                target().string() +
                    " is not empty and does not contain _index.md \u2014 refusing to overwrite a foreign folder"},
           Case{out_.path() / "index-is-a-folder",
                (out_.path() / "index-is-a-folder").string() +
                    " is not empty and does not contain _index.md \u2014 refusing to overwrite a foreign folder"},
           Case{out_.path() / "file", (out_.path() / "file").string() + " exists but is not a directory"},
           Case{out_.path() / "missing", (out_.path() / "missing").string() + " does not exist"},
           Case{"relative/vault", "\"relative/vault\" is not an absolute folder path"},
           Case{"", "\"\" is not an absolute folder path"},
       }) {
    auto r = run(c.target);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(tree(), before);
  EXPECT_FALSE(fs::exists(out_.path() / "missing"));
}

// The clean-up used to delete the old _index.md with the other pages, so an export that failed
// after it left a folder every later export refused.
TEST_F(WikiExport, AnExportFailingMidwayKeepsTheIndexAndTheNextOneSucceeds) {
  entity("Rust", "tool", 5);
  fs::create_directory(target());
  ASSERT_TRUE(run(target()));
  const std::string index = read(target() / "_index.md");
  entity("Fresh", "tool", 9);
  entity("Blocked", "tool", 1);
  fs::create_directory(target() / "blocked.md");

  auto r = run(target());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "write " + (target() / "blocked.md").string());
  EXPECT_EQ(read(target() / "_index.md"), index);
  // The page the failed run added (the old index does not list it) went again.
  EXPECT_FALSE(fs::exists(target() / "fresh.md"));

  fs::remove(target() / "blocked.md");
  r = run(target());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(tree(), (std::set<std::string>{"vault", "vault/_index.md", "vault/rust.md", "vault/fresh.md",
                                           "vault/blocked.md", "vault/_by_type", "vault/_by_type/tool.md"}));
}

TEST_F(WikiExport, AHandWrittenIndexMarksAForeignFolderLeftUntouched) {
  entity("Rust", "tool", 1);
  fs::create_directory(target());
  test_support::write_file(target() / "_index.md", "---\ntitle: My site\n---\n");
  test_support::write_file(target() / "post.md", "mine");
  const std::set<std::string> before = tree();
  auto r = run(target());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            target().string() + " has an _index.md that no export wrote \u2014 refusing to overwrite a foreign folder");
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(read(target() / "_index.md"), "---\ntitle: My site\n---\n");
}

TEST_F(WikiExport, MarkdownTheUserKeepsInAnExportIsNeitherRemovedNorOverwritten) {
  entity("Rust", "tool", 2);
  fs::create_directory(target());
  ASSERT_TRUE(run(target()));
  test_support::write_file(target() / "diary.md", "mine");
  test_support::write_file(target() / "_by_type" / "notes.md", "mine too");
  entity("Diary", "notes", 1);

  auto r = run(target());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read(target() / "diary.md"), "mine");
  EXPECT_EQ(read(target() / "_by_type" / "notes.md"), "mine too");
  EXPECT_EQ(read(target() / "diary-2.md").rfind("# Diary\n", 0), 0u);
  EXPECT_TRUE(fs::exists(target() / "_by_type" / "notes-2.md"));
  EXPECT_NE(read(target() / "_index.md").find("- [Diary](diary-2.md)"), std::string::npos);

  // The next export removes its own numbered pages again and keeps the user's.
  exec("DELETE FROM entities WHERE canonical_name = 'Diary'");
  ASSERT_TRUE(run(target()));
  EXPECT_EQ(tree(), (std::set<std::string>{"vault", "vault/_index.md", "vault/rust.md", "vault/diary.md",
                                           "vault/_by_type", "vault/_by_type/tool.md", "vault/_by_type/notes.md"}));
}

TEST_F(WikiExport, AFixtureWikiEqualsTheCommittedPages) {
  EntityRow rust;
  rust.canonical_name = "Rust";
  rust.entity_type = "tool";
  rust.sources_count = 4;
  rust.last_updated = 1'741'091'696;
  rust.definition = "A language.";
  rust.key_facts_json = R"([{"episode_ref":"2025-03-04_14-00_ep2","text":"fast"}])";
  rust.related_json = R"([{"name":"cargo","note":"builds"}])";
  rust.open_questions_json = R"(["why?"])";
  rust.contradictions_json = R"(["ep0 used one client, ep4 another"])";
  EntityRow cargo;
  cargo.canonical_name = "cargo";
  cargo.entity_type = "tool";
  cargo.sources_count = 2;
  cargo.last_updated = 1'741'091'696;
  cargo.definition = "The build tool.";
  ASSERT_TRUE(analytics_db::upsert_entity(conn_, rust));
  ASSERT_TRUE(analytics_db::upsert_entity(conn_, cargo));
  ASSERT_TRUE(analytics_db::add_entity_alias(conn_, "Rust", "rs"));
  fs::create_directory(target());
  ASSERT_TRUE(run(target()));

  const fs::path golden = fs::path(ORVO_SOURCE_DIR) / "tests" / "fixtures" / "entity_wiki_export";
  std::set<std::string> want, got;
  for (const auto& e : fs::recursive_directory_iterator(golden)) want.insert(fs::relative(e.path(), golden).string());
  for (const auto& e : fs::recursive_directory_iterator(target()))
    got.insert(fs::relative(e.path(), target()).string());
  EXPECT_EQ(got, want);
  for (const auto& name : want) {
    if (!fs::is_regular_file(golden / name)) continue;
    EXPECT_EQ(read(target() / name), read(golden / name)) << name;
  }
}

TEST_F(WikiExport, HostileNamesStayInsideTheFolder) {
  for (const char* name : {"../escape", "/etc/passwd", ".hidden", "_index", "..", "a/b/c"}) entity(name, "../types", 1);
  fs::create_directory(target());
  auto r = run(target());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(tree(), (std::set<std::string>{"vault", "vault/_index.md", "vault/escape.md", "vault/etc-passwd.md",
                                           "vault/hidden.md", "vault/index.md", "vault/entity.md", "vault/a-b-c.md",
                                           "vault/_by_type", "vault/_by_type/types.md"}));
}

TEST_F(WikiExport, SymbolicLinksInsideAnExportAreNeitherFollowedNorWrittenThrough) {
  entity("Evil", "tool", 1);
  fs::create_directory(target());
  ASSERT_TRUE(run(target()));
  // Outside files, and links to them planted where the next export removes and writes.
  fs::create_directories(out_.path() / "outside");
  test_support::write_file(out_.path() / "outside" / "keep.md", "outside");
  fs::remove_all(target() / "_by_type");
  fs::create_directory_symlink(out_.path() / "outside", target() / "_by_type");
  fs::remove(target() / "evil.md");
  fs::create_symlink(out_.path() / "outside" / "keep.md", target() / "evil.md");

  auto r = run(target());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "write " + (target() / "evil.md").string());
  EXPECT_EQ(read(out_.path() / "outside" / "keep.md"), "outside");
  EXPECT_TRUE(fs::exists(out_.path() / "outside" / "keep.md"));
  EXPECT_TRUE(fs::is_directory(target() / "_by_type"));
  EXPECT_FALSE(fs::is_symlink(target() / "_by_type"));
}

TEST_F(WikiExport, AnUnreadableDatabaseLeavesAnEarlierExportWhole) {
  entity("Rust", "tool", 1);
  fs::create_directory(target());
  ASSERT_TRUE(run(target()));
  const std::set<std::string> before = tree();
  auto r = export_all(dir_.path(), target(), db_test::FakeKeys(db_test::kKeyB, true).source(), clock_);
  ASSERT_FALSE(r);
  EXPECT_EQ(tree(), before);
}

// An export killed while it writes (SIGKILL, as a crash or a forced quit does) leaves the folder as
// the export before it left it; the next export removes what the killed one left behind.
TEST_F(WikiExport, AnExportKilledMidwayLeavesTheFolderAsItWas) {
  entity("Rust", "tool", 5);
  fs::create_directory(target());
  ASSERT_TRUE(run(target()));
  const std::set<std::string> before = tree();
  const std::string index = read(target() / "_index.md");
  exec("BEGIN");
  for (int i = 0; i < 6000; ++i) entity("Entity " + std::to_string(i), i % 2 ? "tool" : "person", 1);
  exec("COMMIT");
  auto leftovers = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(target()))
      if (e.path().filename().string().rfind(".wiki-export.partial-", 0) == 0) out.push_back(e.path());
    return out;
  };

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)run(target());
    _exit(0);
  }
  // Killed once its pages are being written, wherever it writes them.
  auto entries = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(target(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      ++n;
    return n;
  };
  bool writing = false;
  for (int i = 0; i < 30000 && !writing; ++i) {
    writing = entries() > before.size() + 200;
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(writing);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export finished before it was killed";

  std::set<std::string> visible;
  for (const auto& p : tree())
    if (p.find(".wiki-export.partial-") == std::string::npos) visible.insert(p);
  EXPECT_EQ(visible, before);
  EXPECT_EQ(read(target() / "_index.md"), index);
  EXPECT_EQ(leftovers().size(), 1u);  // hidden, and removed by the next export

  auto r = run(target());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->entities_written, 6001u);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(fs::exists(target() / "entity-5999.md"));
}

}  // namespace
