#include "transcriber/mic_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "json/json.h"

namespace app_lib::transcriber::mic_stream {

float input_level(const float* samples, std::size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / static_cast<double>(n));
  if (!(rms >= 0.00001)) return 0;
  return static_cast<float>(std::clamp((20 * std::log10(rms) + 50) / 40, 0.0, 1.0));
}

std::string level_payload(float level) {
  json::Value v;
  v["level"] = json::Value(level);
  return json::to_text(v);
}

std::optional<float> LevelMeter::add(float level, std::chrono::steady_clock::time_point now) {
  peak_ = std::max(peak_, level);
  if (start_ && now - *start_ < window_) return std::nullopt;  // the first one goes at once
  const long hundredths = std::lround(peak_ * 100);
  start_ = now;
  peak_ = 0;
  if (sent_ == hundredths) return std::nullopt;
  sent_ = hundredths;
  return static_cast<float>(hundredths) / 100;
}

void on_buffer(const MicStreamConfig& cfg, const float* samples, std::size_t n) {
  if (!cfg.running || !cfg.running->load()) return;
  if (n > 0 && cfg.mic_enabled && cfg.mic_enabled->load() && cfg.emit_level) {
    const float level = input_level(samples, n);
    if (!cfg.meter)
      cfg.emit_level(level);
    else if (auto l = cfg.meter->add(level, std::chrono::steady_clock::now()))
      cfg.emit_level(*l);
  }
  if (n == 0) return;
  // The server already delivers mono at the target rate: no down-mix or resampler here.
  const bool sent = cfg.sender && cfg.sender->try_send(Chunk(samples, samples + n));
  if (!sent && cfg.dropped) cfg.dropped->fetch_add(1);
}

Res<MicStream> open_mic_stream(MicStreamConfig cfg) {
  if (!cfg.mic) return unexpected(Error("no input device available"));
  platform::CaptureSpec spec;
  spec.device = cfg.device_name;
  spec.rate = cfg.target_rate;
  spec.open_timeout = cfg.open_timeout;
  if (!cfg.meter) cfg.meter = std::make_shared<LevelMeter>();
  auto shared = std::make_shared<MicStreamConfig>(cfg);
  spec.on_data = [shared](const float* s, std::size_t n) { on_buffer(*shared, s, n); };
  spec.on_error = [](std::string_view why) {
    std::fprintf(stderr, "[mic_stream] %.*s\n", static_cast<int>(why.size()), why.data());
  };
  auto stream = cfg.mic->open(std::move(spec));
  if (!stream) return unexpected(std::move(stream).error());
  MicStream out;
  out.name = (*stream)->device_name();
  out.stream = std::move(*stream);
  return out;
}

}  // namespace app_lib::transcriber::mic_stream

namespace app_lib::transcriber::mic_device {

std::vector<std::string> list_input_devices(platform::Microphone& mic) { return mic.input_devices(); }

Res<std::unique_ptr<platform::InputWatch>> watch_default_input(platform::Microphone& mic,
                                                               runtime::Sender<DefaultInputChanged> tx) {
  return mic.watch_default_input([tx] { (void)tx.try_send(DefaultInputChanged{}); });
}

}  // namespace app_lib::transcriber::mic_device
