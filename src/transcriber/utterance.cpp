#include "transcriber/utterance.h"

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>

#include "analytics/embedding/ort_env.h"

namespace app_lib::transcriber::pipeline {

namespace {

class SileroVad final : public SpeechProbability {
 public:
  SileroVad(std::unique_ptr<Ort::Session> s, std::uint32_t rate) : session_(std::move(s)), sr_(rate) {}
  float probability(std::span<const float, kVadChunk> chunk) override {
    // Below the quiet floor nothing is speech, and the model is not asked: on silence its runs
    // (31 a second per source) were most of the transcriber's cost.
    double energy = 0;
    for (float x : chunk) energy += double(x) * x;
    if (energy < kQuietFloorRms * kQuietFloorRms * double(kVadChunk)) return 0.0f;
    std::copy(chunk.begin(), chunk.end(), input_.begin());
    const std::array<int64_t, 2> in_shape{1, static_cast<int64_t>(kVadChunk)};
    const std::array<int64_t, 3> state_shape{2, 1, 64};
    std::array<Ort::Value, 4> in{
        Ort::Value::CreateTensor<float>(mem_, input_.data(), input_.size(), in_shape.data(), in_shape.size()),
        Ort::Value::CreateTensor<int64_t>(mem_, &sr_, 1, nullptr, 0),
        Ort::Value::CreateTensor<float>(mem_, h_.data(), h_.size(), state_shape.data(), state_shape.size()),
        Ort::Value::CreateTensor<float>(mem_, c_.data(), c_.size(), state_shape.data(), state_shape.size())};
    static constexpr const char* kIn[] = {"input", "sr", "h", "c"};
    static constexpr const char* kOut[] = {"output", "hn", "cn"};
    try {
      auto out = session_->Run(Ort::RunOptions{nullptr}, kIn, in.data(), in.size(), kOut, 3);
      const float p = out[0].GetTensorData<float>()[0];
      const float* hn = out[1].GetTensorData<float>();
      const float* cn = out[2].GetTensorData<float>();
      std::copy(hn, hn + h_.size(), h_.begin());
      std::copy(cn, cn + c_.size(), c_.begin());
      return p;
    } catch (const Ort::Exception&) {
      return NAN;  // judged non-speech
    }
  }

 private:
  std::unique_ptr<Ort::Session> session_;
  int64_t sr_;
  Ort::MemoryInfo mem_ = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::array<float, kVadChunk> input_{};
  std::array<float, 2 * 64> h_{}, c_{};
};

}  // namespace

Res<std::unique_ptr<SpeechProbability>> load_silero_vad(const std::filesystem::path& model, std::uint32_t rate) {
  try {
    Ort::SessionOptions o;
    o.SetIntraOpNumThreads(1);
    o.SetInterOpNumThreads(1);
    o.AddConfigEntry("session.intra_op.allow_spinning", "0");
    o.AddConfigEntry("session.inter_op.allow_spinning", "0");
    auto s = std::make_unique<Ort::Session>(onnx::env(), model.c_str(), o);
    return std::unique_ptr<SpeechProbability>(std::make_unique<SileroVad>(std::move(s), rate));
  } catch (const Ort::Exception& e) {
    return unexpected(Error(std::string("voice activity model: ") + e.what()));
  }
}

UtteranceDetector::UtteranceDetector(std::unique_ptr<SpeechProbability> source) : source_(std::move(source)) {
  input_.reserve(4 * kVadChunk);
  speech_.reserve(kMaxUtteranceChunks * kVadChunk);
}

void UtteranceDetector::reset() {
  input_.clear();
  pre_roll_.clear();
  speech_.clear();
  in_speech_ = false;
  chunks_ = silent_ = 0;
}

std::vector<std::vector<float>> UtteranceDetector::feed(std::span<const float> samples) {
  std::vector<std::vector<float>> out;
  input_.insert(input_.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  for (; input_.size() - at >= kVadChunk; at += kVadChunk) {
    std::span<const float, kVadChunk> chunk(input_.data() + at, kVadChunk);
    const float p = source_->probability(chunk);
    const bool voiced = p >= kSpeechThreshold;  // NaN compares false: non-speech
    if (in_speech_) {
      speech_.insert(speech_.end(), chunk.begin(), chunk.end());
      ++chunks_;
      silent_ = voiced ? 0 : silent_ + 1;
      if (chunks_ >= kMaxUtteranceChunks || silent_ > kEndSilenceChunks) {
        const std::size_t spoken = chunks_ > silent_ ? chunks_ - silent_ : 0;
        if (spoken > kMinSpeechChunks) {
          out.push_back(std::move(speech_));
          speech_ = {};
        }
        speech_.clear();
        pre_roll_.clear();
        in_speech_ = false;
        chunks_ = silent_ = 0;
      }
    } else if (!voiced) {
      if (pre_roll_.size() == kPreRollChunks) pre_roll_.pop_front();
      pre_roll_.emplace_back(chunk.begin(), chunk.end());
    } else {
      speech_.clear();
      for (const auto& c : pre_roll_) speech_.insert(speech_.end(), c.begin(), c.end());
      speech_.insert(speech_.end(), chunk.begin(), chunk.end());
      chunks_ = 1;
      silent_ = 0;
      in_speech_ = true;
    }
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

Res<UtteranceDetector> new_vad(const std::filesystem::path& model, std::uint32_t rate) {
  auto source = load_silero_vad(model, rate);
  if (!source) return unexpected(std::move(source).error());
  return UtteranceDetector(std::move(*source));
}

}  // namespace app_lib::transcriber::pipeline
