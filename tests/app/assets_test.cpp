#include <gtest/gtest.h>

#include "app/assets.h"
#include "asset_pack.h"
#include "base/base64.h"

namespace app_lib::assets {
namespace {

// A small front-end build packed the way the build step packs frontend/dist.
class Assets : public ::testing::Test {
 protected:
  Assets() {
    std::string sound = std::string("ID3\x04\x00", 5) + std::string(5000, '\x7f') + std::string("\x00\xff", 2);
    packed = embed_assets::pack({{"/index.html",
                                  "<!doctype html><title>main</title><script>theme()</script>"
                                  "<script defer src=\"/assets/main-Ab_-x1yZ.js\"></script>"},
                                 {"/overlay.html", "<!doctype html><title>overlay</title>"},
                                 {"/assets/main-Ab_-x1yZ.js", "console.log('main')"},
                                 {"/assets/api-B_-uqqW_.js", "export const x = 1;"},
                                 {"/assets/main-WxJ0YiF6.css", "body{}"},
                                 {"/docs/index.html", "<p>docs</p>"},
                                 {"/sounds/start.mp3", sound}},
                                false);
    embed_assets::view(packed, store);
  }
  embed_assets::PackedTable packed;
  embed_assets::TableView store;
  AssetTable table{store.data};
};

TEST_F(Assets, GetDecompressesExactPathsOnly) {
  EXPECT_EQ(table.get("/overlay.html"), "<!doctype html><title>overlay</title>");
  EXPECT_EQ(table.get("/sounds/start.mp3")->size(), 5007u);
  EXPECT_EQ(table.get("index.html"), std::nullopt);  // keys always carry the leading "/"
  EXPECT_EQ(table.get("/Index.html"), std::nullopt);
  EXPECT_EQ(table.get("/missing.js"), std::nullopt);
  auto all = table.list();
  ASSERT_EQ(all.size(), 7u);
  for (const auto& [path, stored] : all) EXPECT_TRUE(table.get(path).has_value()) << path;
}

TEST_F(Assets, ScriptHashesCoverEveryScript) {
  auto hashes = table.page_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);
  for (const auto& h : hashes) {
    EXPECT_EQ(h.kind, "script");
    EXPECT_EQ(h.text.size(), 53u);
    EXPECT_TRUE(h.text.starts_with("'sha256-") && h.text.ends_with("='")) << h.text;
  }
}

TEST_F(Assets, InlineScriptsOfThePagesAreHashed) {
  // SHA-256 of "theme()", as the policy's hash source.
  EXPECT_EQ(table.inline_script_hashes(),
            (std::vector<std::string_view>{"'sha256-Rfr3GgHZFiXm+TmNr+li+0sZ4J9FGllo8jsXcJF5XZ8='"}));
}

TEST_F(Assets, RequestPathsResolveWithTheFallbacks) {
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/overlay", "/overlay.html", "text/html"},
      {"/overlay.html/", "/overlay.html", "text/html"},
      {"/settings", "/index.html", "text/html"},  // unknown pages get the main page
      {"/docs", "/docs/index.html", "text/html"},
      {"/assets/main-Ab_-x1yZ.js", "/assets/main-Ab_-x1yZ.js", "text/javascript"},
      {"/assets/main-WxJ0YiF6.css", "/assets/main-WxJ0YiF6.css", "text/css"},
      {"/sounds/%73tart.mp3", "/sounds/start.mp3", "audio/mpeg"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = resolve_request(table, c.request);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->key, c.served);
    EXPECT_EQ(r->content_type, c.type);
  }
}

TEST_F(Assets, ATableWithoutAMainPageFailsUnknownPaths) {
  auto only_script = embed_assets::pack({{"/app.js", "1"}}, false);
  embed_assets::TableView v;
  embed_assets::view(only_script, v);
  AssetTable t(v.data);
  EXPECT_TRUE(resolve_request(t, "/app.js").has_value());
  auto r = resolve_request(t, "/settings");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "asset not found: /settings");
}

TEST(EmbeddedAssets, TheProgramCarriesAMainPage) {
  AssetTable table;
  auto main = resolve_request(table, "/");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->key, "/index.html");
  EXPECT_EQ(main->content_type, "text/html");
}

}  // namespace
}  // namespace app_lib::assets
