// The whisper model's download against a local HTTP server serving a generated archive.
#include "transcriber/whisper_download.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "settings/settings_file.h"
#include "support/fake_backend.h"
#include "support/model_host.h"
#include "support/test_support.h"
#include "support/tgz.h"

namespace {

using namespace app_lib;
namespace wd = transcriber::whisper_download;
namespace fs = std::filesystem;
using test_support::Answer;

class WhisperDownload : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  test_support::FakeBackend backend;
  fs::path data = tmp / "data";
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;

  std::string archive() {
    const std::string model(300'000, 'w');
    return test_support::make_tgz({test_support::TarEntry::dir("whisper-base-multilang-v1"),
                                   test_support::TarEntry::file("whisper-base-multilang-v1/ggml-base.bin", model)});
  }
  void configure(const std::string& digest) {
    test_support::configure_model_host(backend.url() + "/m", "whisper-base-multilang-v1.tgz", digest);
  }
  archive_download::Deps deps() {
    archive_download::Deps d;
    d.emit = [this](std::string_view e, const std::string& p) {
      std::lock_guard l(mu);
      events.emplace_back(std::string(e), p);
    };
    return d;
  }
  std::size_t count_phase(const std::string& phase) {
    std::lock_guard l(mu);
    std::size_t n = 0;
    for (auto& [e, p] : events) {
      EXPECT_EQ(e, "whisper-model-progress");
      n += p.find("\"phase\":\"" + phase + "\"") != std::string::npos;
    }
    return n;
  }
};

TEST_F(WhisperDownload, DownloadsOnceThenAnswersFromTheCache) {
  const std::string tgz = archive();
  configure(test_support::sha256_hex(tgz));
  backend.set_fallback("/m/whisper-base-multilang-v1.tgz", Answer::streamed_in(tgz, 8192, true));
  auto first = std::async(std::launch::async, [&] { return wd::ensure_model(deps(), data); });
  auto second = std::async(std::launch::async, [&] { return wd::ensure_model(deps(), data); });
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(*a, data / ".whisper_cache" / "whisper-base-multilang-v1" / "ggml-base.bin");
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(backend.count("/m/whisper-base-multilang-v1.tgz"), 1u);
  EXPECT_GE(count_phase("downloading"), 1u);
  EXPECT_EQ(count_phase("ready"), 2u);
  // Cached now: no request.
  ASSERT_TRUE(wd::ensure_model(deps(), data));
  EXPECT_EQ(backend.count("/m/whisper-base-multilang-v1.tgz"), 1u);
}

TEST_F(WhisperDownload, WithoutADigestNothingIsFetchedButAHandPlacedModelCounts) {
  AppSettings s;
  s.model_host = ModelHostSettings{backend.url() + "/m", {}, {}};
  ASSERT_TRUE(storage::save_settings(s));
  auto r = wd::ensure_model(deps(), data);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("no SHA-256 configured for whisper-base-multilang-v1.tgz"), std::string::npos)
      << r.error().to_string();
  EXPECT_EQ(count_phase("error"), 0u) << "a model not set up is no failed download";
  EXPECT_TRUE(backend.received().empty());
  const fs::path by_hand = data / ".whisper_cache" / "whisper-base-multilang-v1" / "ggml-base.bin";
  fs::create_directories(by_hand.parent_path());
  test_support::write_file(by_hand, "model");
  auto cached = wd::ensure_model(deps(), data);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, by_hand);
}

}  // namespace
