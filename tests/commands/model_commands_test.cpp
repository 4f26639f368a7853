// The set-up dialog's two commands through the real dispatcher: not cached, prepared from the
// model host (progress to every window), then cached; a refusal is the reply's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dispatch_fixture.h"
#include "support/embedding_archive.h"
#include "support/fake_backend.h"
#include "support/model_host.h"

namespace app_lib {
namespace {


class ModelCommands : public dispatch_test::DispatchFixture {
 protected:
  ModelCommands() {
    app.emit = [this](const std::string& label, const std::string& event, const std::string& payload) {
      std::lock_guard l(mu);
      sent.push_back(label + " " + event + " " + payload);
    };
  }
  void configure(const std::string& digest) {
    test_support::configure_model_host(backend.url() + "/m/", "multilingual-e5-small-v1.tgz", digest);
  }
  test_support::FakeBackend backend;
  std::mutex mu;
  std::vector<std::string> sent;
};

TEST_F(ModelCommands, PrepareBringsTheModelThatCheckThenFinds) {
  auto before = call("check_ai_model_cached");
  EXPECT_EQ(before.kind, "resolve");
  EXPECT_EQ(before.json, "false");

  configure("");
  auto refused = call("prepare_ai_model");
  EXPECT_EQ(refused.kind, "reject");
  EXPECT_NE(refused.json.find("no SHA-256 configured for multilingual-e5-small-v1.tgz"), std::string::npos)
      << refused.json;
  EXPECT_TRUE(backend.received().empty());

  const std::string tgz = test_support::embedding_model_tgz();
  configure(test_support::sha256_hex(tgz));
  backend.script("/m/multilingual-e5-small-v1.tgz", test_support::Answer::streamed_in(tgz, 8192, true));
  auto prepared = call("prepare_ai_model");
  EXPECT_EQ(prepared.kind, "resolve");
  EXPECT_EQ(prepared.json, "null");
  {
    std::lock_guard l(mu);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), " model-download-progress {\"phase\":\"downloading\",\"percent\":0,\"downloaded_bytes\":0,"
                            "\"total_bytes\":" + std::to_string(tgz.size()) + "}");
    EXPECT_EQ(sent.back(),
              R"( model-download-progress {"phase":"ready","percent":100,"downloaded_bytes":0,"total_bytes":null})");
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / ".embedding_cache" / "multilingual-e5-small-v1" /
                                               "model.onnx"));
  EXPECT_EQ(call("check_ai_model_cached").json, "true");
}

}  // namespace
}  // namespace app_lib
