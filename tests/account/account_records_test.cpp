// JSON forms of the account and secret records, and Base64.
#include <gtest/gtest.h>

#include "account/auth.h"
#include "base/base64.h"
#include "account/keychain.h"
#include "account/legacy_secrets.h"

using namespace app_lib;

namespace {

template <class R>
std::string error_text(const R& r) {
  return r ? std::string("<read>") : r.error().text();
}

}  // namespace

TEST(UserInfoJson, ReadRules) {
  auto ok = json::parse_bytes_user_info(
      std::string_view(R"({"id":"u1","email":"a@b.c","name":null,"extra":{"x":[1]},"expires_in":30})"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, (auth::UserInfo{"u1", "a@b.c", std::nullopt, std::nullopt, std::nullopt, 30}));

  EXPECT_EQ(error_text(json::parse_bytes_user_info(std::string_view(R"({"id":"u1"})"))),
            "missing field `email` at line 1 column 11");
  EXPECT_EQ(error_text(json::parse_bytes_user_info(std::string_view("7"))),
            "invalid type: integer `7`, expected struct UserInfo at line 1 column 1");
}

TEST(UserInfoJson, WriterLeavesOutOnlyExpiresIn) {
  auth::UserInfo u{"u1", "a@b.c", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text_user_info(u),
            R"({"id":"u1","email":"a@b.c","name":null,"picture_url":null,"created_at":null})");
  u.expires_in = 3600;
  u.name = "N";
  json::Writer w;
  u.write_json(w);
  EXPECT_EQ(w.text(),
            R"({"id":"u1","email":"a@b.c","name":"N","picture_url":null,"created_at":null,"expires_in":3600})");
}

TEST(SecretsJson, KeychainRecordForms) {
  struct Case {
    const char* text;
    std::string expect;  // compact text written back, or the error text
  } cases[] = {
      {"{}", "{}"},
      {R"({"mcp_token":"m"})", R"({"mcp_token":"m"})"},
      {R"({"mcp_token":"m","access_token":null})", R"({"mcp_token":"m"})"},
      // Array form: an array that ends early leaves the rest absent.
      {R"(["acc"])", R"({"access_token":"acc"})"},
      {R"([null,null,5,null,null,{"v":1,"wrap":"odd-kind","blob":"b"}])",
       R"({"token_expires_at":5,"db_key_wrapped":{"v":1,"wrap":"odd-kind","blob":"b"}})"},
      {R"({"db_key_wrapped":{"v":1,"wrap":"plain-v2"}})", "missing field `blob` at line 1 column 43"},
      {R"({"db_key_wrapped":{"v":-1,"wrap":"w","blob":"b"}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {R"({"db_key_wrapped":["1"]})", "invalid type: string \"1\", expected u32 at line 1 column 22"},
      {R"({"db_key_wrapped":[1,"w"]})",
       "invalid length 2, expected struct WrappedKey with 3 elements at line 1 column 25"},
      {R"({"token_expires_at":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 23"},
      {R"("x")", "invalid type: string \"x\", expected struct Secrets at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::parse_keychain_secrets(c.text);
    EXPECT_EQ(r ? json::to_text_keychain_secrets(*r) : r.error().text(), c.expect);
  }
}

TEST(SecretsJson, WrappedKeyWritesAllThreeInOrder) {
  keychain::WrappedKey k{1, "plain-v2", "ab"};
  json::Writer w;
  k.write_json(w);
  EXPECT_EQ(w.text(), R"({"v":1,"wrap":"plain-v2","blob":"ab"})");
}

TEST(SecretsJson, LegacyFileRecord) {
  auto full = json::parse_secrets(R"(["k","a","r",9])");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(*full, (secrets::Secrets{"k", "a", "r", 9}));
  auto three = json::parse_secrets(R"(["k","a","r"])");
  ASSERT_FALSE(three);
  EXPECT_NE(three.error().text().find("struct Secrets with 4 elements"), std::string::npos);
  auto obj = json::parse_secrets(R"({"refresh_token":"r","llm_api_key":null})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj, (secrets::Secrets{std::nullopt, std::nullopt, "r", std::nullopt}));
  // The emptied file is exactly "{}".
  EXPECT_EQ(json::to_text_pretty(secrets::Secrets{}), "{}");
}

TEST(Base64, EncodeAndStrictDecode) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\xfb\xff\x00", 3), "+/8A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    auto back = base64_decode(c.text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes);
  }
  for (std::string bad : {"YQ=", "YQ", "Y===", "YR==", "YWJ=", "YW=j", "YQ==YQ==", "YW-j", "YWJj\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
}
