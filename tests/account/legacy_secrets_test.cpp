// Start-up consolidation of the old per-secret items and the plain secrets.json into the record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "account/keychain.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::keychain;
using platform::SecretStoreError;
using test_support::TestKeychain;

namespace {

using Items = std::map<std::string, std::string>;

struct Env {
  test_support::TempDir home;
  TestKeychain kc{home.path() / ".tallowen"};

  std::filesystem::path file() const { return home.path() / ".tallowen" / "secrets.json"; }
  void write_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    test_support::write_file(file(), text);
  }
  std::optional<std::string> file_text() const {
    if (!std::filesystem::exists(file())) return std::nullopt;
    return test_support::read_file(file());
  }
  void put_items(const Items& items) {
    for (const auto& [acc, v] : items) kc.store->put(kService, acc, v);
  }
  Items items() const {
    Items out;
    for (auto acc : {"access_token", "refresh_token", "token_expires_at", "llm_api_key"})
      if (auto v = kc.store->get(kService, acc)) out[acc] = *v;
    return out;
  }
};

}  // namespace

TEST(LegacySecrets, Consolidation) {
  const std::string full_file = R"({"access_token":"fa","refresh_token":"fr","token_expires_at":5,"llm_api_key":"fk"})";
  struct Case {
    const char* name;
    std::optional<std::string> record_before;
    Items items;
    std::optional<std::string> file;
    bool fail_save;
    std::optional<std::string> record_after;
    Items items_after;
    std::optional<std::string> file_after;
  } cases[] = {
      {"old items win; file tokens only as a pair when the items have none",
       std::nullopt,
       {{"access_token", "ia"}, {"llm_api_key", "ik"}, {"token_expires_at", "+1700000000"}},
       full_file,
       false,
       R"({"access_token":"ia","token_expires_at":1700000000,"llm_api_key":"ik"})",
       {},
       "{}"},
      {"file tokens come with the file's expiry",
       std::nullopt,
       {},
       full_file,
       false,
       R"({"access_token":"fa","refresh_token":"fr","token_expires_at":5,"llm_api_key":"fk"})",
       {},
       "{}"},
      {"an old expiry item beats the file's",
       std::nullopt,
       {{"token_expires_at", "-7"}},
       R"({"access_token":"fa","refresh_token":"fr","token_expires_at":5})",
       false,
       R"({"access_token":"fa","refresh_token":"fr","token_expires_at":-7})",
       {},
       "{}"},
      {"a lone refresh token in the file is not taken, the file is still emptied",
       std::nullopt,
       {},
       R"({"refresh_token":"fr"})",
       false,
       std::nullopt,
       {},
       "{}"},
      {"an unparsable expiry alone supplies nothing and deletes nothing",
       std::nullopt,
       {{"token_expires_at", " 17"}},
       std::nullopt,
       false,
       std::nullopt,
       {{"token_expires_at", " 17"}},
       std::nullopt},
      {"a record holding anything is left alone",
       R"({"mcp_token":"m"})",
       {{"access_token", "ia"}},
       full_file,
       false,
       R"({"mcp_token":"m"})",
       {{"access_token", "ia"}},
       full_file},
      // Old copies go only once the merged record is stored.
      {"a failed save keeps the old copies",
       std::nullopt,
       {{"access_token", "ia"}},
       R"({"llm_api_key":"fk"})",
       true,
       std::nullopt,
       {{"access_token", "ia"}},
       R"({"llm_api_key":"fk"})"},
      {"an unreadable record is not replaced",
       R"({"db_key_wrapped":{"v":1}})",
       {{"access_token", "ia"}},
       full_file,
       false,
       R"({"db_key_wrapped":{"v":1}})",
       {{"access_token", "ia"}},
       full_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    if (c.record_before) env.kc.set_record(*c.record_before);
    env.put_items(c.items);
    if (c.file) env.write_file(*c.file);
    if (c.fail_save) env.kc.store->fail_writes(SecretStoreError{SecretStoreError::Kind::Failure, "denied"});

    migrate_legacy_secrets(env.kc.deps);

    EXPECT_EQ(env.kc.record(), c.record_after);
    EXPECT_EQ(env.items(), c.items_after);
    EXPECT_EQ(env.file_text(), c.file_after);
  }
}

TEST(LegacySecrets, EmptiedFileIsPrivate) {
  Env env;
  env.write_file(R"({"llm_api_key":"fk"})");
  ::chmod(env.file().c_str(), 0644);
  migrate_legacy_secrets(env.kc.deps);
  EXPECT_EQ(env.file_text(), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(env.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(env.kc.record(), R"({"llm_api_key":"fk"})");
}

TEST(LegacySecrets, ExpiryItemParsing) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {{"17", 17},
               {"+17", 17},
               {"-17", -17},
               {"9223372036854775807", INT64_MAX},
               {"-9223372036854775808", INT64_MIN},
               {"9223372036854775808", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"-", std::nullopt},
               {"+-1", std::nullopt},
               {" 17", std::nullopt},
               {"17 ", std::nullopt},
               {"1e3", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Env env;
    env.put_items({{"token_expires_at", c.text}});
    migrate_legacy_secrets(env.kc.deps);
    if (c.value) {
      EXPECT_EQ(env.kc.record(), "{\"token_expires_at\":" + std::to_string(*c.value) + "}");
      EXPECT_TRUE(env.items().empty());
    } else {
      EXPECT_EQ(env.kc.record(), std::nullopt);
      EXPECT_EQ(env.items().size(), 1u);
    }
  }
}
