// The secret record and the database key, against an in-memory credential store.
#include "account/keychain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "base/base64.h"
#include "base/logging.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::keychain;
using app_lib::platform::fake::FakeWrapKeyStore;
using platform::SecretStoreError;
using test_support::TestKeychain;

namespace {

const std::string kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// nullopt when the store cannot say.
std::optional<bool> has_key(const TestKeychain& kc) {
  auto r = has_db_key_entry(kc.deps);
  if (!r) return std::nullopt;
  return *r;
}

bool is_key_text(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{64}")); }

std::optional<KeychainError> kind_of(const Error& e) {
  if (auto* k = e.find<KeychainError>()) return *k;
  return std::nullopt;
}

std::string record_with_key(const std::string& wrap, const std::string& blob, const std::string& extra = "") {
  return "{" + extra + "\"db_key_wrapped\":{\"v\":1,\"wrap\":\"" + wrap + "\",\"blob\":\"" + blob + "\"}}";
}

}  // namespace

// ---------------------------------------------------------------- loading the record

TEST(KeychainRecord, LoadOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<KeychainError> error;  // nullopt: loads
    Secrets expected;
  };
  Secrets mcp_only;
  mcp_only.mcp_token = "m";
  const Case cases[] = {
      {"no item", std::nullopt, std::nullopt, {}},
      {"empty object", "{}", std::nullopt, {}},
      {"null member is absent", R"({"access_token":null})", std::nullopt, {}},
      {"unknown members skipped", R"({"zz":[1,{"a":null}],"mcp_token":"m"})", std::nullopt, mcp_only},
      // A stored record that does not parse is an error, never the empty record.
      {"wrapped key lacks v",
       R"({"mcp_token":"m","db_key_wrapped":{"wrap":"plain-v2","blob":"00"}})",
       KeychainError::Unreadable,
       {}},
      {"not JSON", "garbage", KeychainError::Unreadable, {}},
      {"duplicate member", R"({"mcp_token":"a","mcp_token":"b"})", KeychainError::Unreadable, {}},
      {"expiry with fraction", R"({"token_expires_at":1.5})", KeychainError::Unreadable, {}},
      {"not UTF-8", std::string("{\"mcp_token\":\"\xff\"}"), KeychainError::NotUtf8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestKeychain kc;
    if (c.stored) kc.set_record(*c.stored);
    auto r = try_load_secrets(kc.deps);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(kind_of(r.error()), c.error);
      // The item stays as it was, and an unreadable record is neither a key nor its absence.
      EXPECT_EQ(kc.record(), c.stored);
      auto has = has_db_key_entry(kc.deps);
      ASSERT_FALSE(has);
      EXPECT_EQ(kind_of(has.error()), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.expected);
    }
  }
}

TEST(KeychainRecord, UnreadableRecordErrorDoesNotQuoteStoredValues) {
  TestKeychain kc;
  kc.set_record(R"({"token_expires_at":"hunter2-secret"})");
  auto r = try_load_secrets(kc.deps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().find("hunter2"), std::string::npos) << r.error().to_string();
  EXPECT_NE(r.error().to_string().find("line 1"), std::string::npos) << r.error().to_string();
}

TEST(KeychainRecord, StoreFailureTexts) {
  struct Case {
    SecretStoreError::Kind kind;
    KeychainError expected;
    std::string text;
  } cases[] = {
      {SecretStoreError::Kind::Unavailable, KeychainError::StoreUnavailable,
       "Couldn't access platform secure storage: bus gone"},
      {SecretStoreError::Kind::Failure, KeychainError::StoreFailure, "Platform secure storage failure: bus gone"},
  };
  for (const auto& c : cases) {
    TestKeychain kc;
    kc.store->fail_reads(SecretStoreError{c.kind, "bus gone"});
    auto r = try_load_secrets(kc.deps);
    ASSERT_FALSE(r);
    EXPECT_EQ(kind_of(r.error()), c.expected);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

// ---------------------------------------------------------------- saving the record

TEST(KeychainRecord, SaveWritesCompactPresentMembersInOrder) {
  TestKeychain kc;
  Secrets only_key;
  only_key.db_key_wrapped = WrappedKey{1, "plain-v2", kKeyHex};
  ASSERT_TRUE(save_secrets(kc.deps, only_key));
  EXPECT_EQ(kc.record(), record_with_key("plain-v2", kKeyHex));

  Secrets full;
  full.db_key_wrapped = WrappedKey{1, "plain-v2", "b"};
  full.mcp_token = "m";
  full.llm_api_key = "k";
  full.token_expires_at = -5;
  full.refresh_token = "r";
  full.access_token = "a\"\n";
  ASSERT_TRUE(save_secrets(kc.deps, full));
  EXPECT_EQ(kc.record(), R"({"access_token":"a\"\n","refresh_token":"r","token_expires_at":-5,"llm_api_key":"k",)"
                         R"("mcp_token":"m","db_key_wrapped":{"v":1,"wrap":"plain-v2","blob":"b"}})");
  EXPECT_EQ(*try_load_secrets(kc.deps), full);
}

TEST(KeychainRecord, SavingTheEmptyRecordDeletesTheItem) {
  TestKeychain kc;
  EXPECT_TRUE(save_secrets(kc.deps, Secrets{}));  // nothing to delete: still a success
  EXPECT_EQ(kc.store->size(), 0u);
  EXPECT_EQ(kc.store->writes(), 0);

  kc.set_record(R"({"mcp_token":"m"})");
  EXPECT_TRUE(save_secrets(kc.deps, Secrets{}));
  EXPECT_FALSE(kc.record());
}

TEST(KeychainRecord, SaveFailures) {
  Secrets s;
  s.mcp_token = "new";
  {
    TestKeychain kc;
    kc.store->fail_writes(SecretStoreError{SecretStoreError::Kind::Failure, "denied"});
    EXPECT_FALSE(save_secrets(kc.deps, s));
  }
  {
    // A delete that fails is not reported as done.
    TestKeychain kc;
    kc.set_record(R"({"mcp_token":"m"})");
    kc.store->fail_removes(SecretStoreError{SecretStoreError::Kind::Failure, "denied"});
    EXPECT_FALSE(save_secrets(kc.deps, Secrets{}));
  }
  {
    // An unreadable stored record is never replaced, by a save or by an empty save.
    TestKeychain kc;
    const std::string stored = R"({"db_key_wrapped":{"wrap":"plain-v2"}})";
    kc.set_record(stored);
    EXPECT_FALSE(save_secrets(kc.deps, s));
    EXPECT_FALSE(save_secrets(kc.deps, Secrets{}));
    EXPECT_EQ(kc.record(), stored);
    EXPECT_FALSE(update_secrets(kc.deps, [](Secrets& r) {
      r.mcp_token = "x";
      return true;
    }));
    EXPECT_EQ(kc.record(), stored);
  }
}

TEST(KeychainRecord, OverlappingUpdatesKeepEachOthersChanges) {
  TestKeychain kc;
  kc.store->set_read_delay(std::chrono::milliseconds(20));
  std::thread a([&] {
    ASSERT_TRUE(update_secrets(kc.deps, [](Secrets& r) {
      r.access_token = "a";
      return true;
    }));
  });
  std::thread b([&] {
    ASSERT_TRUE(update_secrets(kc.deps, [](Secrets& r) {
      r.mcp_token = "m";
      return true;
    }));
  });
  std::thread c([&] { ASSERT_TRUE(get_or_create_db_key(kc.deps)); });
  a.join();
  b.join();
  c.join();
  auto rec = try_load_secrets(kc.deps);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->access_token, "a");
  EXPECT_EQ(rec->mcp_token, "m");
  EXPECT_TRUE(rec->db_key_wrapped);
}

TEST(KeychainRecord, ClearIgnoresEveryFailure) {
  TestKeychain kc;
  clear_secrets(kc.deps);  // no item
  kc.set_record("{}");
  kc.store->fail_removes(SecretStoreError{SecretStoreError::Kind::Unavailable, "x"});
  clear_secrets(kc.deps);
  kc.store->fail_removes(std::nullopt);
  clear_secrets(kc.deps);
  EXPECT_FALSE(kc.record());
}

// ---------------------------------------------------------------- the database key

TEST(DbKey, FirstCallCreatesPlainV2AndLaterCallsUseTheCache) {
  TestKeychain kc;
  log::Capture cap;
  kc.set_record(R"({"mcp_token":"m"})");
  EXPECT_EQ(has_key(kc), false);
  auto key = get_or_create_db_key(kc.deps);
  ASSERT_TRUE(key) << key.error().to_string();
  EXPECT_TRUE(is_key_text(*key));
  EXPECT_EQ(kc.record(), record_with_key("plain-v2", *key, R"("mcp_token":"m",)"));
  EXPECT_TRUE(cap.contains(log::Level::info, "[keychain] db_key created in format plain-v2", "app_lib::keychain"));
  // The key itself never reaches the log.
  for (const auto& l : cap.lines()) EXPECT_EQ(l.message.find(*key), std::string::npos);

  clear_secrets(kc.deps);
  const int reads = kc.store->reads();
  EXPECT_EQ(*get_or_create_db_key(kc.deps), *key);
  EXPECT_EQ(has_key(kc), true);
  EXPECT_EQ(kc.store->reads(), reads);
}

TEST(DbKey, ConcurrentFirstCallsYieldOneKey) {
  for (int round = 0; round < 5; ++round) {
    TestKeychain kc;
    kc.store->set_read_delay(std::chrono::milliseconds(5));
    constexpr int kThreads = 4;
    std::string keys[kThreads];
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
      ts.emplace_back([&, i] { keys[i] = get_or_create_db_key(kc.deps).value_or(std::string("fail")); });
    for (auto& t : ts) t.join();
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(keys[i], keys[0]);
    EXPECT_EQ(kc.record(), record_with_key("plain-v2", keys[0]));
  }
}

TEST(DbKey, NothingIsCreatedOverAnUnreadableOrUnreachableRecord) {
  {
    TestKeychain kc;
    const std::string stored = R"({"db_key_wrapped":{"v":1,"wrap":"plain-v2"}})";
    kc.set_record(stored);
    auto r = get_or_create_db_key(kc.deps);
    ASSERT_FALSE(r);
    EXPECT_EQ(kind_of(r.error()), KeychainError::Unreadable);
    EXPECT_EQ(kc.record(), stored);
    EXPECT_EQ(kc.store->writes(), 0);
  }
  {
    TestKeychain kc;
    kc.store->fail_reads(SecretStoreError{SecretStoreError::Kind::Unavailable, "locked"});
    auto r = get_or_create_db_key(kc.deps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Couldn't access platform secure storage: locked");
    EXPECT_EQ(kc.store->writes(), 0);
  }
}

TEST(DbKey, FailedSaveCachesNothing) {
  TestKeychain kc;
  kc.store->fail_writes(SecretStoreError{SecretStoreError::Kind::Failure, "read-only"});
  auto r = get_or_create_db_key(kc.deps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "keychain: failed to save db_key_wrapped");
  EXPECT_EQ(kind_of(r.error()), KeychainError::SaveFailed);
  EXPECT_EQ(has_key(kc), false);

  kc.store->fail_writes(std::nullopt);
  auto again = get_or_create_db_key(kc.deps);
  ASSERT_TRUE(again);
  EXPECT_EQ(kc.record(), record_with_key("plain-v2", *again));
}

// Stored plain formats and labels, without any wrapping-key store.
TEST(DbKey, StoredFormats) {
  std::string upper = kKeyHex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    const char* name;
    std::string wrap, blob;
    std::optional<std::string> key;  // nullopt: fails with `error`
    std::string error;
    std::optional<KeychainError> kind;
    std::string record_after;  // "" : unchanged
  } cases[] = {
      {"plain-v2 as stored", "plain-v2", kKeyHex, kKeyHex, "", {}, ""},
      {"plain-v1 upper case is read and moved to plain-v2",
       "plain-v1",
       upper,
       kKeyHex,
       "",
       {},
       record_with_key("plain-v2", kKeyHex)},
      {"plain-v2 upper case is not rewritten", "plain-v2", upper, kKeyHex, "", {}, ""},
      {"short plain key", "plain-v2", kKeyHex.substr(0, 32), std::nullopt, "plain unwrap: invalid key length (16)",
       KeychainError::BadKey, ""},
      {"odd digits", "plain-v1", "abc", std::nullopt, "plain unwrap hex decode: odd number of digits",
       KeychainError::BadKey, ""},
      {"bad digit", "plain-v2", "zz" + kKeyHex.substr(2), std::nullopt,
       "plain unwrap hex decode: invalid character at position 0", KeychainError::BadKey, ""},
      {"label differs in case", "Plain-v2", kKeyHex, std::nullopt, "unknown wrapping type: Plain-v2",
       KeychainError::UnknownWrap, ""},
      {"macOS formats cannot be unwrapped here", "macos-se-v2", "AAAA", std::nullopt,
       "db_key wrap 'macos-se-v2' cannot be unwrapped: unsupported on this platform", KeychainError::Unsupported, ""},
      {"old macOS formats neither", "macos-soft-v1", "AAAA", std::nullopt,
       "db_key wrap 'macos-soft-v1' cannot be unwrapped: unsupported on this platform", KeychainError::Unsupported, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestKeychain kc;
    const std::string stored = record_with_key(c.wrap, c.blob);
    kc.set_record(stored);
    auto r = get_or_create_db_key(kc.deps);
    if (c.key) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, *c.key);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
      EXPECT_EQ(kind_of(r.error()), c.kind);
      EXPECT_EQ(has_key(kc), true);                 // a stored key that cannot be used is still a key
      EXPECT_FALSE(get_or_create_db_key(kc.deps));  // failures are not cached
    }
    EXPECT_EQ(kc.record(), c.record_after.empty() ? stored : c.record_after);
  }
}

// ---------------------------------------------------------------- old EC-wrapped formats

class DbKeyWrapped : public ::testing::Test {
 protected:
  void SetUp() override { kc.use_fake_wrap(); }
  std::string ec_blob(std::string_view label, const std::vector<uint8_t>& key) {
    return base64_of(FakeWrapKeyStore::mix(label, key));
  }
  static std::string base64_of(const std::vector<uint8_t>& v);
  static std::vector<uint8_t> key_bytes(size_t n = 32) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
  }
  TestKeychain kc;
  std::shared_ptr<FakeWrapKeyStore> fake = kc.fake_wrap;
};

std::string DbKeyWrapped::base64_of(const std::vector<uint8_t>& v) { return base64_encode(v); }

TEST_F(DbKeyWrapped, RefusedOldFormatGivesUpTheKey) {
  for (std::string label : {"macos-se-v1", "macos-soft-v1"}) {
    SCOPED_TRACE(label);
    kc.restart();
    const std::string ec_label = label == "macos-se-v1" ? "tallowen-db-wrap-se-v1" : "tallowen-db-wrap-soft-v1";
    fake->keys = {ec_label};
    fake->denied = {ec_label};
    fake->deleted.clear();
    kc.set_record(record_with_key(label, ec_blob(ec_label, key_bytes()), R"("mcp_token":"m",)"));
    log::Capture cap;

    auto r = get_or_create_db_key(kc.deps);
    ASSERT_FALSE(r);
    const auto* denied = r.error().find<LegacyAclDenied>();
    ASSERT_NE(denied, nullptr) << r.error().to_string();
    EXPECT_EQ(denied->wrap_kind, label);
    EXPECT_EQ(r.error().to_string(),
              "legacy db_key wrap " + label + " cannot be decrypted (ACL lost on signature change)");
    EXPECT_EQ(kc.record(), R"({"mcp_token":"m"})");  // other members stay
    EXPECT_EQ(fake->deleted, std::vector<std::string>{ec_label});
    EXPECT_TRUE(cap.contains(log::Level::warn, "[keychain] legacy " + label + " ACL denied"));

    // The next call starts over with a new key.
    EXPECT_EQ(has_key(kc), false);
    auto fresh = get_or_create_db_key(kc.deps);
    ASSERT_TRUE(fresh) << fresh.error().to_string();
    EXPECT_TRUE(is_key_text(*fresh));
    EXPECT_EQ(has_key(kc), true);
    kc.set_record("{}");
  }
}

TEST_F(DbKeyWrapped, UnwrapFailuresLeaveTheRecord) {
  struct Case {
    const char* name;
    std::string wrap;
    std::set<std::string> keys, denied;
    std::string blob;
    std::string error;
  } cases[] = {
      {"current format refused",
       "macos-se-v2",
       {"tallowen-db-wrap-se-v2"},
       {"tallowen-db-wrap-se-v2"},
       ec_blob("tallowen-db-wrap-se-v2", key_bytes()),
       "ACL denied for db_key wrap='macos-se-v2'; DB not reset (current format)"},
      {"wrapping key gone",
       "macos-se-v1",
       {},
       {},
       ec_blob("tallowen-db-wrap-se-v1", key_bytes()),
       "SE key 'tallowen-db-wrap-se-v1' not found; likely a different machine or a clean macOS "
       "reinstall"},
      {"soft key gone", "macos-soft-v1", {}, {}, "AAAA", "soft EC key not found in keychain"},
      {"blob not canonical base64",
       "macos-se-v2",
       {"tallowen-db-wrap-se-v2"},
       {},
       "AB==",
       "base64 decode: invalid last symbol at offset 1"},
      // A key that is not 32 bytes is refused, with or without a re-wrap due.
      {"short key, no re-wrap due",
       "macos-se-v2",
       {"tallowen-db-wrap-se-v2"},
       {},
       ec_blob("tallowen-db-wrap-se-v2", key_bytes(16)),
       "decode_key_bytes: invalid key length (16)"},
      {"short key, re-wrap due",
       "macos-se-v1",
       {"tallowen-db-wrap-se-v1"},
       {},
       ec_blob("tallowen-db-wrap-se-v1", key_bytes(16)),
       "decode_key_bytes: invalid key length (16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kc.restart();
    fake->keys = c.keys;
    fake->denied = c.denied;
    const std::string stored = record_with_key(c.wrap, c.blob);
    kc.set_record(stored);
    auto r = get_or_create_db_key(kc.deps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(r.error().find<LegacyAclDenied>(), nullptr);
    EXPECT_EQ(kc.record(), stored);
  }
}

TEST_F(DbKeyWrapped, LowerRankFormatsMoveToTheTarget) {
  // Hardware keys usable here: the target is macos-se-v2.
  ASSERT_EQ(target_wrap_kind(kc.deps), WrapKind::MacosSeV2);
  const auto bytes = key_bytes();
  const std::string hex = to_hex(bytes);
  fake->keys = {"tallowen-db-wrap-se-v1"};
  kc.set_record(record_with_key("macos-se-v1", ec_blob("tallowen-db-wrap-se-v1", bytes)));
  log::Capture cap;
  ASSERT_EQ(get_or_create_db_key(kc.deps).value_or(std::string()), hex);
  EXPECT_TRUE(cap.contains(log::Level::info, "[keychain] db_key auto-upgrade: macos-se-v1 → macos-se-v2"));
  EXPECT_EQ(fake->deleted, std::vector<std::string>{"tallowen-db-wrap-se-v1"});
  EXPECT_EQ(kc.record(), record_with_key("macos-se-v2", ec_blob("tallowen-db-wrap-se-v2", bytes)));

  // The new wrapping reads back to the same key; at the top rank nothing moves.
  kc.restart();
  const int writes = kc.store->writes();
  EXPECT_EQ(get_or_create_db_key(kc.deps).value_or(std::string()), hex);
  EXPECT_EQ(kc.store->writes(), writes);
}

TEST_F(DbKeyWrapped, UnusableHardwareKeyKeepsPlainV2) {
  fake->fail_create = true;
  kc.set_record(record_with_key("plain-v2", kKeyHex));
  log::Capture cap;
  ASSERT_EQ(get_or_create_db_key(kc.deps).value_or(std::string()), kKeyHex);
  EXPECT_TRUE(cap.contains(log::Level::warn,
                           "[keychain] SE-v2 self-test failed (SE key gen "
                           "(tallowen-db-wrap-se-v2): no secure hardware), "
                           "fallback to plain-v2"));
  EXPECT_FALSE(cap.contains(log::Level::info, "auto-upgrade"));
  EXPECT_EQ(kc.record(), record_with_key("plain-v2", kKeyHex));
  EXPECT_EQ(kc.store->writes(), 0);
}

TEST(DbKeyWrap, WrapWithWritesOnlyCurrentFormats) {
  TestKeychain kc;
  std::vector<uint8_t> bytes(32, 0xab);
  auto plain = wrap_with(kc.deps, WrapKind::PlainV2, bytes);
  ASSERT_TRUE(plain);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(*plain, (WrappedKey{1, "plain-v2", hex}));
  // Without hardware keys the Secure Enclave form falls back to plain-v2.
  EXPECT_EQ(wrap_with(kc.deps, WrapKind::MacosSeV2, bytes)->wrap, "plain-v2");
  for (WrapKind k : {WrapKind::PlainV1, WrapKind::MacosSeV1, WrapKind::MacosSoftV1, WrapKind::Unknown}) {
    auto r = wrap_with(kc.deps, k, bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "wrap_with: format " + std::string(k.debug_name()) + " not supported for writing (read-only legacy?)");
  }
  EXPECT_FALSE(wrap_with(kc.deps, WrapKind::PlainV2, std::vector<uint8_t>(31)));
}

TEST(DbKeyWrap, LabelsAndRanks) {
  TestKeychain kc;
  struct Case {
    const char* label;
    WrapKind kind;
    int rank;
  } cases[] = {{"macos-soft-v1", WrapKind::MacosSoftV1, 1}, {"macos-se-v1", WrapKind::MacosSeV1, 1},
               {"plain-v1", WrapKind::PlainV1, 2},          {"plain-v2", WrapKind::PlainV2, 3},
               {"macos-se-v2", WrapKind::MacosSeV2, 4},     {"PLAIN-V2", WrapKind::Unknown, 0},
               {"plain-v2 ", WrapKind::Unknown, 0},         {"", WrapKind::Unknown, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WrapKind k = WrapKind::from_label(c.label);
    EXPECT_EQ(k, c.kind);
    EXPECT_EQ(k.rank(), c.rank);
    if (k != WrapKind::Unknown) {
      EXPECT_EQ(k.label(), c.label);
    }
  }
  EXPECT_EQ(target_wrap_kind(kc.deps), WrapKind::PlainV2);
}

// ---------------------------------------------------------------- asked once (the application's)

// A locked store is asked once: every later read, from any thread, answers the same at once,
// until the user's retry; then the opened keyring answers again.
TEST(KeyringGate, LockedStoreIsAskedOnceUntilRetried) {
  TestKeychain kc;
  kc.deps.ask_once = true;
  kc.set_record(R"({"refresh_token":"r"})");
  kc.store->fail_reads(SecretStoreError{SecretStoreError::Kind::Unavailable, "the keyring holding the item is locked"});
  std::vector<std::thread> readers;
  std::atomic<int> failed{0};
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      if (!try_load_secrets(kc.deps)) ++failed;
      if (!has_db_key_entry(kc.deps)) ++failed;
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(failed.load(), 8);
  EXPECT_EQ(kc.store->reads(), 1);
  EXPECT_EQ(kc.store->writes(), 0);
  auto again = try_load_secrets(kc.deps);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            "Couldn't access platform secure storage: the keyring holding the item is locked");

  // Retrying while still locked asks once more and answers the same.
  forget_keyring_answer(kc.deps);
  EXPECT_FALSE(try_load_secrets(kc.deps));
  EXPECT_EQ(kc.store->reads(), 2);

  kc.store->fail_reads(std::nullopt);
  EXPECT_FALSE(try_load_secrets(kc.deps)) << "no retry yet: the answer stands";
  forget_keyring_answer(kc.deps);
  auto open = try_load_secrets(kc.deps);
  ASSERT_TRUE(open) << open.error().to_string();
  EXPECT_EQ(open->refresh_token, "r");
}

// A store that does not answer holds no caller longer than the wait, later callers not at all;
// its late answer decides from then on.
TEST(KeyringGate, SilentStoreHoldsNobodyAndItsLateAnswerCounts) {
  TestKeychain kc;
  kc.deps.ask_once = true;
  EXPECT_EQ(kc.deps.first_answer_wait, std::chrono::seconds(2));  // the application's
  kc.deps.first_answer_wait = std::chrono::milliseconds(200);
  kc.set_record(R"({"refresh_token":"r"})");
  kc.store->set_read_delay(std::chrono::milliseconds(1200));
  const auto t0 = std::chrono::steady_clock::now();
  auto first = try_load_secrets(kc.deps);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "Couldn't access platform secure storage: the keyring does not answer");
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_FALSE(has_db_key_entry(kc.deps));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(200));

  kc.store->set_read_delay(std::chrono::milliseconds(0));
  // Until the first ask comes back, every read answers its trouble at once without asking.
  auto late = try_load_secrets(kc.deps);
  for (const auto end = t0 + std::chrono::seconds(10); !late && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    late = try_load_secrets(kc.deps);
  }
  ASSERT_TRUE(late) << late.error().to_string();
  EXPECT_EQ(late->refresh_token, "r");
  EXPECT_EQ(kc.store->reads(), 2);  // the one slow ask, then this read
}

// A write the keyring holds for its own prompt (say, to create its default collection) holds no
// caller past the wait; meanwhile every call answers that at once and nothing asks the store
// again; the prompt's answer decides, and the listeners hear both ends.
TEST(KeyringGate, AWriteWaitingForThePromptHoldsNobodyAndItsAnswerDecides) {
  TestKeychain kc;
  kc.deps.ask_once = true;
  kc.deps.first_answer_wait = std::chrono::milliseconds(200);
  std::atomic<int> heard{0};
  on_keyring_change(kc.deps, [&] { ++heard; });
  kc.store->hold_writes(true);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = update_secrets(kc.deps, [](Secrets& s) {
    s.mcp_token = "tlcp_x";
    return true;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(kind_of(r.error()), KeychainError::PromptPending);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_EQ(heard.load(), 1);

  const auto t1 = std::chrono::steady_clock::now();
  auto read = try_load_secrets(kc.deps);
  ASSERT_FALSE(read);
  EXPECT_EQ(kind_of(read.error()), KeychainError::PromptPending);
  auto key = get_or_create_db_key(kc.deps);
  ASSERT_FALSE(key);
  EXPECT_EQ(kind_of(key.error()), KeychainError::PromptPending) << key.error().to_string();
  EXPECT_FALSE(has_db_key_entry(kc.deps));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(200)) << "nobody waits again";
  EXPECT_EQ(kc.store->writes(), 1) << "one prompt, not one per write";
  forget_keyring_answer(kc.deps);  // the prompt still decides
  EXPECT_TRUE(keyring_write_trouble(kc.deps));

  kc.store->hold_writes(false);  // the user set a password
  for (const auto end = t0 + std::chrono::seconds(10);
       keyring_write_trouble(kc.deps) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(keyring_write_trouble(kc.deps));
  EXPECT_EQ(heard.load(), 2);
  EXPECT_NE(kc.record().value_or("").find("tlcp_x"), std::string::npos) << "the late write stands";
  auto made = get_or_create_db_key(kc.deps);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_NE(kc.record().value_or("").find("tlcp_x"), std::string::npos);
}

// A write the keyring refuses (its prompt cancelled) is said once: later writes ask nothing until
// the user tries again; reads go on.
TEST(KeyringGate, ARefusedWriteAsksNoMoreUntilTriedAgain) {
  TestKeychain kc;
  kc.deps.ask_once = true;
  kc.store->fail_writes(SecretStoreError{SecretStoreError::Kind::Failure, "The operation was cancelled"});
  auto first = get_or_create_db_key(kc.deps);
  ASSERT_FALSE(first);
  EXPECT_EQ(kind_of(first.error()), KeychainError::WriteRefused);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(get_or_create_db_key(kc.deps));
    EXPECT_FALSE(update_secrets(kc.deps, [](Secrets& s) {
      s.mcp_token = "t";
      return true;
    }));
  }
  EXPECT_EQ(kc.store->writes(), 1);
  EXPECT_TRUE(try_load_secrets(kc.deps)) << "reads still answer";
  EXPECT_EQ(has_key(kc), false);
  const auto trouble = keyring_write_trouble(kc.deps);
  ASSERT_TRUE(trouble);
  EXPECT_EQ(trouble->root_cause().message(), "The operation was cancelled");

  kc.store->fail_writes(std::nullopt);
  forget_keyring_answer(kc.deps);
  auto again = get_or_create_db_key(kc.deps);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(kc.store->writes(), 2);
  EXPECT_FALSE(keyring_write_trouble(kc.deps));
}

// Without ask_once (tests, tools) every read asks the store.
TEST(KeyringGate, OffAsksEveryTime) {
  TestKeychain kc;
  kc.store->fail_reads(SecretStoreError{SecretStoreError::Kind::Unavailable, "locked"});
  EXPECT_FALSE(try_load_secrets(kc.deps));
  kc.store->fail_reads(std::nullopt);
  EXPECT_TRUE(try_load_secrets(kc.deps));
  EXPECT_EQ(kc.store->reads(), 2);
}
