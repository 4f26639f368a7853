// The set-up dialog's two commands through the real dispatcher: not cached, prepared from the
// model host (progress to every window), then cached; a refusal is the reply's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dispatch_fixture.h"
#include "base/logging.h"
#include "models/local_models.h"
#include "support/embedding_archive.h"
#include "support/fake_backend.h"
#include "support/model_host.h"

namespace app_lib {
namespace {

using dispatch_test::quoted;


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
    EXPECT_EQ(sent.front(),
              " model-download-progress {\"phase\":\"downloading\",\"percent\":0,\"downloaded_bytes\":0,"
              "\"total_bytes\":" +
                  std::to_string(tgz.size()) + "}");
    EXPECT_EQ(sent.back(),
              R"( model-download-progress {"phase":"ready","percent":100,"downloaded_bytes":0,"total_bytes":null})");
  }
  EXPECT_TRUE(
      std::filesystem::is_regular_file(data_dir() / ".embedding_cache" / "multilingual-e5-small-v1" / "model.onnx"));
  EXPECT_EQ(call("check_ai_model_cached").json, "true");
}

// The list of the three models as Settings and the model panel read it: missing with what fetching
// would need, downloading while a download holds the model's lock, present once complete.
TEST_F(ModelCommands, TheThreeModelsWithTheirStateFolderAndSetting) {
  const auto models = [&] { return call("local_models_status").json; };
  const std::string speech_dir = (data_dir() / ".whisper_cache" / "whisper-base-multilang-v1").string();
  EXPECT_EQ(
      models(),
      R"({"models":[)"
      R"({"id":"embedding","state":"missing","folder":)" +
          quoted((data_dir() / ".embedding_cache" / "multilingual-e5-small-v1").string()) +
          R"(,"files":["model.onnx","tokenizer.json","config.json","tokenizer_config.json","special_tokens_map.json"],)"
          R"("archive":"multilingual-e5-small-v1.tgz","not_configured":"no SHA-256 configured for multilingual-e5-small-v1.tgz"},)"
          R"({"id":"entity","state":"missing","folder":)" +
          quoted((data_dir() / ".ner_cache" / "gliner-v1").string()) +
          R"(,"files":["models_quantized.onnx","tokenizer.json"],"archive":"gliner-v1.tgz",)"
          R"("not_configured":"no SHA-256 configured for gliner-v1.tgz"},)"
          R"({"id":"speech","state":"missing","folder":)" +
          quoted(speech_dir) +
          R"(,"files":["ggml-base.bin"],"archive":"whisper-base-multilang-v1.tgz",)"
          R"("not_configured":"no SHA-256 configured for whisper-base-multilang-v1.tgz"}],"setup_skipped":false})");
  {
    auto held = local_models::download_lock(local_models::Kind::Entity).try_hold();
    ASSERT_TRUE(held);
    EXPECT_NE(models().find(R"("id":"entity","state":"downloading")"), std::string::npos);
  }
  std::filesystem::create_directories(speech_dir);
  test_support::write_file(std::filesystem::path(speech_dir) / "ggml-base.bin", "model");
  EXPECT_NE(models().find(R"("id":"speech","state":"present")"), std::string::npos);

  EXPECT_EQ(call("skip_model_setup").json, "null");
  EXPECT_NE(models().find(R"("setup_skipped":true)"), std::string::npos);

  std::vector<std::string> opened;
  app.open_file_uri = [&](const std::string& uri) -> Res<void> {
    opened.push_back(uri);
    return {};
  };
  EXPECT_EQ(call("reveal_model_folder", R"({"id":"entity"})").json, "null");
  EXPECT_TRUE(std::filesystem::is_directory(data_dir() / ".ner_cache" / "gliner-v1"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("file://") && opened[0].ends_with("/.ner_cache/gliner-v1")) << opened[0];
  auto unknown = call("reveal_model_folder", R"({"id":"../x"})");
  EXPECT_EQ(unknown.kind, "reject");
  EXPECT_EQ(opened.size(), 1u);
}

// A command that needs a missing model says which one and what to do; the raw reason goes to the log.
TEST_F(ModelCommands, AMissingModelIsTheReplyInWordsAndTheReasonInTheLog) {
  log::Capture logs{log::Level::info};
  auto dictation = call("start_voice_input", R"({"channel":"__CHANNEL__:5"})");
  EXPECT_EQ(dictation.kind, "reject");
  EXPECT_EQ(
      dictation.json,
      quoted("The speech model is not on this computer yet. Settings › Local models shows where to put its files."));
  EXPECT_TRUE(logs.contains(
      log::Level::warn,
      "[dictation] the speech model is not available: no SHA-256 configured for whisper-base-multilang-v1.tgz"));
}

}  // namespace
}  // namespace app_lib
