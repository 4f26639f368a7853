#include "http/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/fake_backend.h"

namespace app_lib::http {
namespace {

using test_support::Answer;
using test_support::FakeBackend;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheReply) {
  FakeBackend backend;
  backend.script("/auth/me", Answer::json(200, R"({"id":"u1"})"));
  Request req;
  req.url = backend.url() + "/auth/me?x=1";
  req.headers.push_back({"Authorization", "Bearer abc"});
  auto r = shared_client().send(req, CancellationToken::none());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"id":"u1"})");
  EXPECT_EQ(r->content_type, "application/json");

  Request post;
  post.method = "POST";
  post.url = backend.url() + "/auth/logout";
  post.headers.push_back({"Content-Type", "application/json"});
  post.body = R"({"refresh_token":"r"})";
  auto p = shared_client().send(post, CancellationToken::none());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 404);  // nothing scripted

  auto got = backend.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].query, "x=1");
  EXPECT_EQ(got[0].header("authorization"), "Bearer abc");
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].body, R"({"refresh_token":"r"})");
  EXPECT_EQ(got[1].header("Content-Type"), "application/json");
}

TEST(HttpClient, DecodesTheBodyWithTheNamedCharset) {
  Response latin;
  latin.content_type = "text/plain; charset=ISO-8859-1";
  latin.body = "caf\xe9";
  EXPECT_EQ(latin.text(), "caf\xc3\xa9");
  Response plain;
  plain.body = "ok \xff";
  EXPECT_EQ(plain.text(), "ok \xef\xbf\xbd");
}

TEST(HttpClient, ServerThatNeverAnswersTimesOut) {
  FakeBackend backend;
  backend.script("/llm/chat", Answer::hang());
  Request req;
  req.method = "POST";
  req.url = backend.url() + "/llm/chat";
  req.timeout = std::chrono::milliseconds(300);
  auto r = shared_client().send(req, CancellationToken::none());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
}

TEST(HttpClient, CancelledTokenStopsTheTransfer) {
  FakeBackend backend;
  backend.script("/llm/chat", Answer::hang());
  CancellationToken token;
  std::thread canceller([&] {
    backend.wait_for("/llm/chat", 1);
    token.cancel();
  });
  Request req;
  req.url = backend.url() + "/llm/chat";
  req.timeout = std::chrono::minutes(5);
  auto r = shared_client().send(req, token);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
}

TEST(HttpClient, ReplyLargerThanTheBoundFails) {
  FakeBackend backend;
  backend.script("/big", Answer::text(200, std::string(100'000, 'x')));
  Request req;
  req.url = backend.url() + "/big";
  req.max_reply_bytes = 1000;
  auto r = shared_client().send(req, CancellationToken::none());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TooLarge);
}

// A streamed reply comes in pieces no larger than the receive buffer, with its announced length;
// an error reply is kept only in part, whatever its size.
TEST(HttpClient, StreamedBodyComesInBoundedPiecesAndAnErrorBodyIsKeptInPart) {
  FakeBackend backend;
  const std::string big(1 << 20, 'z');
  backend.script("/a.tgz", Answer::streamed({big}, /*with_length=*/true));
  backend.script("/a.tgz", Answer::streamed({big}, /*with_length=*/false));
  backend.script("/a.tgz", Answer::text(404, big));
  for (bool sized : {true, false}) {
    std::size_t largest = 0, sum = 0;
    std::optional<std::uint64_t> total;
    Request req;
    req.url = backend.url() + "/a.tgz";
    req.receive_buffer_bytes = 65'536;
    req.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> t) {
      largest = std::max(largest, chunk.size());
      sum += chunk.size();
      total = t;
      return true;
    };
    auto r = shared_client().send(req, CancellationToken::none());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(sum, big.size());
    EXPECT_LE(largest, 65'536u);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(r->content_length, sized ? std::optional<std::uint64_t>(big.size()) : std::nullopt);
    EXPECT_EQ(total, r->content_length);
  }
  Request req;
  req.url = backend.url() + "/a.tgz";
  bool streamed = false;
  req.on_body = [&](std::string_view, std::optional<std::uint64_t>) { return streamed = true; };
  auto r = shared_client().send(req, CancellationToken::none());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_FALSE(streamed);
  EXPECT_EQ(r->body.size(), kErrorBodyKeep);
}

TEST(HttpClient, RefusedConnectionIsAConnectError) {
  int port = 0;
  {
    FakeBackend gone;
    port = gone.port();
  }
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto r = shared_client().send(req, CancellationToken::none());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Connect);
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  Request req;
  req.url = "file:///etc/passwd";
  auto r = shared_client().send(req, CancellationToken::none());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Refused);
}

TEST(HttpClient, CredentialsGoOnlyToHttpsOrLoopback) {
  struct Case {
    const char* url;
    bool safe;
  } cases[] = {
      {"https://api.example.com", true},
      {"HTTPS://api.example.com/v1", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost", true},
      {"http://localhost:11434/v1", true},
      {"http://[::1]:8000/", true},
      {"http://example.com", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost@evil.example/", false},
      {"http://localhost.evil.example", false},
      {"ftp://127.0.0.1/", false},
      {"https://", false},
      {"", false},
      // Judged as libcurl reads them: the host after the user-info is the one it connects to.
      {"http://127.0.0.1\\@127.0.0.2:8080/", false},
      {"http://127.0.0.1%2f@evil.example/", false},
      {"http://user:secret@127.0.0.1:8080/", false},
      {"https://user@api.example.com/v1", false},
      {"HTTP://LOCALHOST:11434", true},
      {"http://127.0.0.1#@evil.example/", true},  // the part after # is no host
      {"https://exa mple.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_credential_url(c.url), c.safe) << c.url;
  // An address that does not parse is told apart (a configuration error), and a refused
  // user-info address is not repeated (it may hold a password).
  EXPECT_TRUE(check_credential_url("https://exa mple.com/").error().malformed);
  EXPECT_TRUE(check_credential_url("http://127.0.0.1:99999/").error().malformed);
  EXPECT_FALSE(check_credential_url("http://example.com/").error().malformed);
  EXPECT_EQ(check_credential_url("http://user:secret@127.0.0.1/").error().message.find("secret"), std::string::npos);
}

TEST(HttpClient, PercentCoding) {
  EXPECT_EQ(percent_encode("http://127.0.0.1:5000"), "http%3A%2F%2F127.0.0.1%3A5000");
  EXPECT_EQ(percent_encode("a b~_-."), "a%20b~_-.");
  EXPECT_EQ(percent_decode("4%2F0Ab+c%zz%4"), "4/0Ab+c%zz%4");
  EXPECT_EQ(status_line(500), "500 Internal Server Error");
  EXPECT_EQ(status_line(599), "599");
}

}  // namespace
}  // namespace app_lib::http
