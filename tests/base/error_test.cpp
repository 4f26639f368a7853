#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

using app_lib::Error;

namespace {
enum class DbError { Locked, Corrupt };
enum class NetError { Timeout };
struct ModelError {
  int code;
};

app_lib::Res<int> parse_positive(int v) {
  if (v <= 0) return app_lib::fail(DbError::Corrupt, "not positive");
  return v;
}
}  // namespace

TEST(Error, FindWalksChainOutermostFirst) {
  Error inner(DbError::Locked, "database is locked");
  Error middle(NetError::Timeout, "sync failed", inner);
  Error outer(DbError::Corrupt, "loading day", middle);
  Error top = outer.context("command failed");

  ASSERT_NE(top.find<DbError>(), nullptr);
  EXPECT_EQ(*top.find<DbError>(), DbError::Corrupt);  // the outer one wins
  EXPECT_EQ(*top.find<NetError>(), NetError::Timeout);
  EXPECT_EQ(top.find<ModelError>(), nullptr);
  EXPECT_EQ(top.find_error<NetError>()->message(), "sync failed");
  EXPECT_FALSE(top.has_payload());
  EXPECT_EQ(top.payload<DbError>(), nullptr);  // own payload only
  EXPECT_EQ(top.root_cause().message(), "database is locked");

  std::vector<std::string> seen;
  for (const Error& e : top.chain()) seen.push_back(e.message());
  EXPECT_EQ(seen, (std::vector<std::string>{"command failed", "loading day", "sync failed", "database is locked"}));
}

TEST(Error, ToStringJoinsNonEmptyMessages) {
  struct Case {
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {Error(), ""},
      {Error("alone"), "alone"},
      {Error("outer", Error("inner")), "outer: inner"},
      {Error("outer", Error(ModelError{3}, "", Error("root"))), "outer: root"},
      {Error("", Error("inner")), "inner"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.to_string(), c.want);
}

TEST(Error, StructPayloadAndCopiesShareCause) {
  Error e(ModelError{42}, "model failed", Error("file missing"));
  Error copy = e;
  EXPECT_EQ(copy.payload<ModelError>()->code, 42);
  EXPECT_EQ(copy.cause(), e.cause());  // the cause is shared, not deep-copied
  Error moved = std::move(e).context("outer");
  EXPECT_EQ(moved.cause()->payload<ModelError>()->code, 42);
}

TEST(Error, FailBuildsFailedResult) {
  auto bad = parse_positive(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(*bad.error().payload<DbError>(), DbError::Corrupt);
  EXPECT_EQ(*parse_positive(5), 5);

  app_lib::Res<void> failed = app_lib::fail("plain text");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "plain text");
}
