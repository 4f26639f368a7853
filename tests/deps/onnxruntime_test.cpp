// ONNX Runtime through its C++ API: a generated model with checked numbers, and Silero VAD v5.
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <vector>

#include "support/fixtures.h"
#include "support/test_support.h"

namespace {

Ort::Env& env() {
  static Ort::Env e(ORT_LOGGING_LEVEL_WARNING, "orvo-tests");
  return e;
}

Ort::SessionOptions cpu_options() {
  Ort::SessionOptions o;
  o.SetIntraOpNumThreads(1);
  o.SetInterOpNumThreads(1);
  o.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  return o;
}

}  // namespace

TEST(DepsOnnxRuntime, GeneratedModelComputesExpectedValues) {
  test_support::TempDir dir;
  auto model = test_support::make_tiny_onnx_model(dir / "tiny.onnx");
  Ort::Session session(env(), model.c_str(), cpu_options());

  ASSERT_EQ(session.GetInputCount(), 1u);
  ASSERT_EQ(session.GetOutputCount(), 1u);
  Ort::AllocatorWithDefaultOptions alloc;
  EXPECT_STREQ(session.GetInputNameAllocated(0, alloc).get(), "x");
  EXPECT_STREQ(session.GetOutputNameAllocated(0, alloc).get(), "y");

  // Two rows; y = relu(x @ W + b) with W, b from the fixture script.
  std::array<float, 8> x{1, 2, 3, 4, -1, 0, 0, 0};
  std::array<int64_t, 2> shape{2, 4};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value in = Ort::Value::CreateTensor<float>(mem, x.data(), x.size(), shape.data(), shape.size());
  const char* in_names[] = {"x"};
  const char* out_names[] = {"y"};
  auto out = session.Run(Ort::RunOptions{nullptr}, in_names, &in, 1, out_names, 1);
  ASSERT_EQ(out.size(), 1u);
  auto info = out[0].GetTensorTypeAndShapeInfo();
  EXPECT_EQ(info.GetShape(), (std::vector<int64_t>{2, 3}));
  const float* y = out[0].GetTensorData<float>();
  const std::array<float, 6> expected{7.5f, 1.0f, 3.0f, 0.0f, 0.0f, 1.0f};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(y[i], expected[i]) << i;
}

TEST(DepsOnnxRuntime, MissingModelThrowsOrtException) {
  test_support::TempDir dir;
  EXPECT_THROW(Ort::Session(env(), (dir / "absent.onnx").c_str(), cpu_options()), Ort::Exception);
}

TEST(DepsOnnxRuntime, SileroVadV5ReportsSilenceAsNoSpeech) {
  const std::string model = std::string(ORVO_DEPS_DIR) + "/models/silero_vad_v5.onnx";
  Ort::Session session(env(), model.c_str(), cpu_options());

  // 16 kHz streaming: 512-sample hops with the previous hop's last 64 samples in front.
  constexpr int64_t kContext = 64, kHop = 512;
  std::vector<float> audio(kContext + kHop, 0.0f);
  std::vector<float> state(2 * 1 * 128, 0.0f);
  int64_t sr = 16000;
  const std::array<int64_t, 2> audio_shape{1, kContext + kHop};
  const std::array<int64_t, 3> state_shape{2, 1, 128};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const char* in_names[] = {"input", "state", "sr"};
  const char* out_names[] = {"output", "stateN"};

  float max_prob = 0.0f;
  for (int hop = 0; hop < 10; ++hop) {
    std::array<Ort::Value, 3> in{
        Ort::Value::CreateTensor<float>(mem, audio.data(), audio.size(), audio_shape.data(), audio_shape.size()),
        Ort::Value::CreateTensor<float>(mem, state.data(), state.size(), state_shape.data(), state_shape.size()),
        Ort::Value::CreateTensor<int64_t>(mem, &sr, 1, nullptr, 0)};
    auto out = session.Run(Ort::RunOptions{nullptr}, in_names, in.data(), in.size(), out_names, 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].GetTensorTypeAndShapeInfo().GetShape(), (std::vector<int64_t>{1, 1}));
    ASSERT_EQ(out[1].GetTensorTypeAndShapeInfo().GetElementCount(), state.size());
    max_prob = std::max(max_prob, out[0].GetTensorData<float>()[0]);
    const float* next = out[1].GetTensorData<float>();
    state.assign(next, next + state.size());
  }
  EXPECT_GT(max_prob, 0.0f);
  EXPECT_LT(max_prob, 0.2f);
}
