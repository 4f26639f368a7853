#include "transcriber/pipeline.h"

#include <pthread.h>

#include <cstdio>
#include <future>
#include <thread>

#include "analytics/db/analytics_db.h"
#include "analytics/entity_wiki/entity_match.h"
#include "base/logging.h"
#include "json/json.h"
#include "platform/paths.h"
#include "transcriber/speech_model.h"
#include "transcriber/system_audio.h"

namespace app_lib::transcriber::pipeline {

namespace {

constexpr std::string_view kTarget = "app_lib::transcriber::pipeline";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// `audiotap` behind the pipeline's source interface.
class HelperSource final : public SystemSource {
 public:
  explicit HelperSource(std::unique_ptr<system_audio::SystemAudioStream> s) : s_(std::move(s)) {}
  runtime::Receiver<Chunk>& chunks() override { return s_->chunks(); }
  bool dead() const override { return s_->dead(); }

 private:
  std::unique_ptr<system_audio::SystemAudioStream> s_;
};

}  // namespace

constexpr auto json_record(PipelineStatus*) {
  using json::field;
  return json::record<PipelineStatus>("PipelineStatus", field("status", &PipelineStatus::status),
                                      field("message", &PipelineStatus::message));
}
constexpr auto json_record(TranscriptFinal*) {
  using json::field;
  using T = TranscriptFinal;
  return json::record<T>("TranscriptFinal", field("speaker", &T::speaker), field("text", &T::text),
                         field("t_start", &T::t_start), field("t_end", &T::t_end));
}
constexpr auto json_record(NerEntities*) {
  using json::field;
  using T = NerEntities;
  return json::record<T>("NerEntities", field("speaker", &T::speaker), field("text", &T::text),
                         field("entities", &T::entities));
}

std::string status_payload(std::string_view status, std::optional<std::string> message) {
  return json::to_text(PipelineStatus{std::string(status), std::move(message)});
}

std::string enabled_payload(bool enabled) { return enabled ? R"({"enabled":true})" : R"({"enabled":false})"; }

std::vector<NerEntity> match_ner_spans(const std::vector<ner::runner::NerSpan>& spans, sqlite::Connection* wiki) {
  std::vector<NerEntity> out;
  out.reserve(spans.size());
  for (const auto& s : spans) {
    NerEntity e{s.text, s.class_, s.score, std::nullopt};
    if (wiki) e.match = entity_match::lookup(*wiki, s.text, kFuzzyEdits);
    out.push_back(std::move(e));
  }
  return out;
}

PipelineDeps default_deps(std::function<void(std::string_view, const std::string&)> emit,
                          std::shared_ptr<platform::Microphone> mic, sqlite::KeySource keys) {
  PipelineDeps d;
  d.emit = std::move(emit);
  d.mic = std::move(mic);
  d.load_whisper = [](const std::filesystem::path& model) -> Res<std::unique_ptr<audio_notes::Transcriber>> {
    auto t = WhisperTranscriber::load(model);
    if (!t) return unexpected(std::move(t).error());
    return std::unique_ptr<audio_notes::Transcriber>(std::move(*t));
  };
  d.new_vad = []() -> Res<UtteranceDetector> {
    auto dir = platform::system_paths().resources_dir();
    if (!dir) return unexpected(std::move(dir).error());
    return new_vad(*dir / "silero_vad_legacy.onnx", kSampleRate);
  };
  d.open_wiki = [keys](const std::filesystem::path& data_dir) { return analytics_db::open_db(data_dir, keys); };
  d.start_system = [](const std::filesystem::path& helper) -> Res<std::unique_ptr<SystemSource>> {
    auto s = system_audio::SystemAudioStream::start(helper);
    if (!s) return unexpected(std::move(s).error());
    return std::unique_ptr<SystemSource>(new HelperSource(std::move(*s)));
  };
  return d;
}

Pipeline::Pipeline(PipelineConfig cfg, PipelineDeps deps, runtime::Receiver<PipelineCommand> rx)
    : cfg_(std::move(cfg)), deps_(std::move(deps)), rx_(std::move(rx)) {
  language_ = cfg_.language;
  input_device_ = cfg_.input_device;
}

Pipeline::~Pipeline() {
  // Capture ends before the channels it feeds; the helper is killed and reaped here.
  mic_.reset();
  sys_.reset();
  watch_.reset();
}

void Pipeline::emit(std::string_view event, const std::string& payload) const {
  if (deps_.emit) deps_.emit(event, payload);
}

void Pipeline::level(float value) const {
  if (deps_.emit_level)
    deps_.emit_level(mic_stream::level_payload(value));
  else
    emit(mic_stream::kAudioLevelEvent, mic_stream::level_payload(value));
}

void Pipeline::status(std::string_view s, std::optional<std::string> message) const {
  emit(kStatusEvent, status_payload(s, std::move(message)));
}

void Pipeline::sleep(std::chrono::milliseconds d) const {
  if (deps_.sleep)
    deps_.sleep(d);
  else
    std::this_thread::sleep_for(d);
}

Res<void> Pipeline::load() {
  status("loading", "loading whisper model");
  if (!deps_.load_whisper) return unexpected(Error("load whisper model: no loader"));
  auto w = deps_.load_whisper(cfg_.model_path);
  if (!w) return unexpected(std::move(w).error());
  whisper_ = std::move(*w);
  status("loading", "loading Silero VAD");
  auto vad = deps_.new_vad ? deps_.new_vad() : Res<UtteranceDetector>(unexpected(Error("no voice-activity model")));
  if (!vad) return unexpected(std::move(vad).error());
  mic_vad_.emplace(std::move(*vad));
  if (deps_.open_wiki) {
    auto conn = deps_.open_wiki(cfg_.data_dir);
    if (conn)
      wiki_.emplace(std::move(*conn));
    else
      log::warn(kTarget, "[pipeline] entity wiki connection unavailable: {}", conn.error().to_string());
  }
  auto [tx, rx] = runtime::make_channel<Chunk>(mic_stream::kPipelineChunks);
  mic_tx_.emplace(std::move(tx));
  mic_rx_.emplace(std::move(rx));
  auto [dtx, drx] = runtime::make_channel<mic_device::DefaultInputChanged>(kDeviceChangeCapacity);
  dev_rx_.emplace(std::move(drx));
  if (deps_.mic) {
    auto w2 = mic_device::watch_default_input(*deps_.mic, std::move(dtx));
    if (!w2) {
      std::fprintf(stderr, "[pipeline] mic_device watcher install failed: %s\n", w2.error().to_string().c_str());
      return unexpected(std::move(w2).error());
    }
    watch_ = std::move(*w2);
  }
  status("paused");
  emit(kMicStateEvent, enabled_payload(mic_enabled_->load()));
  emit(kSystemStateEvent, enabled_payload(false));
  return {};
}

void Pipeline::turn() {
  if (auto c = rx_.try_recv()) {
    handle(std::move(*c));
    return;
  }
  if (mic_ && dev_rx_) {
    bool changed = false;
    while (dev_rx_->try_recv()) changed = true;
    if (changed) {
      mic_.reset();
      if (auto r = open_mic(); !r) {
        std::fprintf(stderr, "[pipeline] mic_stream rebuild failed: %s\n", r.error().to_string().c_str());
      } else {
        mic_vad_->reset();
        discard_mic();
      }
    }
  }
  watch_sources();
  if (!running_->load()) {
    sleep(kPausedSleep);
    return;
  }
  const std::string language = language_;
  bool fed = false;
  if (mic_ && mic_enabled_->load()) {
    while (auto c = mic_rx_->try_recv()) {
      fed = true;
      for (auto& u : feed_vad(*mic_vad_, *c)) handle_utterance("you", u, language);
    }
  } else {
    discard_mic();
  }
  if (sys_ && sys_vad_) {
    while (auto c = sys_->chunks().try_recv()) {
      fed = true;
      for (auto& u : feed_vad(*sys_vad_, *c)) handle_utterance("remote", u, language);
      if (!sys_) break;
    }
  }
  if (!fed) sleep(kIdleSleep);
}

void Pipeline::watch_sources() {
  const Clock::Instant now = clock().now();
  if (mic_ && mic_->stream->lost()) {
    // The stream stays silent for good (a restarted sound server, a removed device): saying
    // "running" while deaf is worse than saying so.
    std::fprintf(stderr, "[pipeline] microphone stream lost, reopening\n");
    mic_.reset();
    discard_mic();
    level(0.0f);
    status("error", std::string(kMicLost));
    mic_retry_ = Retry{now + kMicRetryFirst, std::min(kMicRetryFirst * 2, kMicRetryMax)};
  }
  if (!mic_ && mic_retry_ && now >= mic_retry_->at) {
    if (!running_->load() || !mic_enabled_->load()) {
      mic_retry_.reset();
    } else if (open_mic()) {
      mic_retry_.reset();
      mic_vad_->reset();
      discard_mic();
      if (!sys_retry_) status("running");  // clears the window's error once all is back
    } else {
      mic_retry_ = Retry{now + mic_retry_->next, std::min(mic_retry_->next * 2, kMicRetryMax)};
    }
  }
  if (sys_ && sys_->dead()) {
    std::fprintf(stderr, "[system_audio] watchdog: helper dead, tearing down system stream\n");
    stop_system();
    helper_died("", now - sys_started_ < kHelperSteady);
  }
  if (!sys_ && sys_retry_ && now >= sys_retry_->at) {
    sys_retry_.reset();
    if (running_->load() && system_wanted_) {
      if (auto r = start_system(); !r) {
        helper_died(r.error().to_string(), true);
      } else {
        sys_vad_->reset();
        discard_system();
        if (!mic_retry_) status("running");
      }
    }
  }
}

// After a death soon after its start (or a failed restart) the pause grows; a helper that kept
// running for a while starts the count again.
void Pipeline::helper_died(std::string_view why, bool quick) {
  const Clock::Instant now = clock().now();
  sys_quick_deaths_ = quick ? sys_quick_deaths_ + 1 : 1;
  if (sys_quick_deaths_ >= kHelperQuickDeaths) {
    status("error", why.empty() ? std::string(kHelperDied) : "system audio: " + std::string(why));
    system_wanted_ = false;
    sys_retry_.reset();
    return;
  }
  status("error", std::string(kHelperRestarting));
  auto pause = kHelperRetryFirst;
  for (int i = 1; i < sys_quick_deaths_; ++i) pause = std::min(pause * 2, kHelperRetryMax);
  sys_retry_ = Retry{now + pause, pause};
}

void Pipeline::handle(PipelineCommand c) {
  std::visit(Overloaded{[this](Start) { on_start(); }, [this](Pause) { on_pause(); },
                        [this](SetLanguage& l) {
                          language_ = l.language;
                          status("language", l.language);
                        },
                        [this](SetMicEnabled m) { on_set_mic(m.on); },
                        [this](SetSystemEnabled s) { on_set_system(s.on); },
                        [this](SetInputDevice& d) { on_set_device(std::move(d.name)); }},
             c);
}

void Pipeline::on_start() {
  if (running_->load()) return;
  running_->store(true);
  sys_quick_deaths_ = 0;
  bool up = false;
  if (mic_enabled_->load()) {
    if (auto r = open_mic(); !r)
      status("error", "mic: " + r.error().to_string());
    else
      up = true;
  }
  if (system_wanted_) {
    if (auto r = start_system(); !r) {
      status("error", "system audio: " + r.error().to_string());
      emit(kSystemStateEvent, enabled_payload(false));
    } else {
      up = true;
    }
  }
  if (up) {
    system_wanted_ = sys_ != nullptr;
    mic_vad_->reset();
    if (sys_vad_) sys_vad_->reset();
    discard_mic();
    discard_system();
    status("running");
  } else {
    running_->store(false);
    stop_both();
    status("paused");
    system_wanted_ = false;
  }
}

void Pipeline::on_pause() {
  if (!running_->load()) return;
  running_->store(false);
  mic_retry_.reset();
  sys_retry_.reset();
  stop_both();
  status("paused");
}

void Pipeline::on_set_mic(bool on) {
  if (mic_enabled_->exchange(on) == on) return;
  if (!running_->load()) {
    if (!on) {
      mic_vad_->reset();
      discard_mic();
      level(0.0f);
    }
  } else if (on) {
    if (auto r = open_mic(); !r) {
      status("error", "mic: " + r.error().to_string());
    } else {
      mic_vad_->reset();
      discard_mic();
    }
  } else {
    mic_.reset();
    mic_retry_.reset();
    mic_vad_->reset();
    discard_mic();
    level(0.0f);
  }
  emit(kMicStateEvent, enabled_payload(on));
}

void Pipeline::on_set_system(bool on) {
  if (on == system_wanted_) return;
  if (!running_->load()) {
    emit(kSystemStateEvent, enabled_payload(on));
    system_wanted_ = on;
  } else if (on) {
    if (auto r = start_system(); !r) {
      status("error", "system audio: " + r.error().to_string());
      emit(kSystemStateEvent, enabled_payload(false));
      system_wanted_ = false;
    } else {
      system_wanted_ = true;
    }
  } else {
    stop_system();
    sys_retry_.reset();
    system_wanted_ = false;
  }
}

void Pipeline::on_set_device(std::optional<std::string> name) {
  if (name == input_device_) return;
  input_device_ = std::move(name);
  if (!mic_) return;
  mic_.reset();
  if (auto r = open_mic(); !r) {
    std::fprintf(stderr, "[pipeline] mic rebuild on device switch failed: %s\n", r.error().to_string().c_str());
  } else {
    mic_vad_->reset();
    discard_mic();
  }
}

Res<void> Pipeline::open_mic() {
  if (mic_) return {};
  mic_stream::MicStreamConfig cfg;
  cfg.mic = deps_.mic.get();
  cfg.target_rate = kSampleRate;
  cfg.sender = *mic_tx_;
  cfg.running = running_;
  cfg.mic_enabled = mic_enabled_;
  cfg.device_name = input_device_;
  if (deps_.emit_level)
    cfg.emit_level = [emit = deps_.emit_level](float v) { emit(mic_stream::level_payload(v)); };
  else if (deps_.emit)
    cfg.emit_level = [emit = deps_.emit](float v) { emit(mic_stream::kAudioLevelEvent, mic_stream::level_payload(v)); };
  cfg.dropped = dropped_;
  cfg.open_timeout = deps_.mic_open_timeout;
  auto s = mic_stream::open_mic_stream(std::move(cfg));
  if (!s) return unexpected(std::move(s).error());
  mic_.emplace(std::move(*s));
  json::Value v;
  v["name"] = json::Value(mic_->name);
  emit(kMicDeviceEvent, json::to_text(v));
  return {};
}

Res<void> Pipeline::start_system() {
  if (sys_) return {};
  if (!cfg_.helper_path) return unexpected(Error("helper_path not configured"));
  if (!deps_.start_system) return unexpected(Error("system audio is not available"));
  auto s = deps_.start_system(*cfg_.helper_path);
  if (!s) return unexpected(std::move(s).error());
  auto vad = deps_.new_vad();
  if (!vad) return unexpected(std::move(vad).error());  // the source goes with `s`
  sys_ = std::move(*s);
  sys_vad_.emplace(std::move(*vad));
  sys_started_ = clock().now();
  emit(kSystemStateEvent, enabled_payload(true));
  return {};
}

void Pipeline::stop_system() {
  if (!sys_) return;
  sys_.reset();
  sys_vad_.reset();
  emit(kSystemStateEvent, enabled_payload(false));
}

void Pipeline::stop_both() {
  mic_.reset();
  sys_.reset();
  sys_vad_.reset();
  level(0.0f);
}

void Pipeline::discard_mic() {
  if (!mic_rx_) return;
  while (mic_rx_->try_recv()) {
  }
}

void Pipeline::discard_system() {
  if (!sys_) return;
  while (sys_->chunks().try_recv()) {
  }
}

void Pipeline::handle_utterance(std::string_view speaker, const std::vector<float>& samples,
                                const std::string& language) {
  auto text = whisper_->transcribe(samples, language);
  if (!text) {
    log::warn(kTarget, "[pipeline] transcription failed: {}", text.error().to_string());
    return;
  }
  if (!*text) return;
  const std::string& t = **text;
  emit(kTranscriptEvent,
       json::to_text(TranscriptFinal{std::string(speaker), t, 0.0f, static_cast<float>(samples.size()) / kSampleRate}));
  // Speech is as private as screen text: only at debug level, off by default.
  log::debug(kTarget, "[transcript {}] {}", speaker, t);
  if (!cfg_.ner_model) return;
  auto spans = ner::runner::run_ner_long(*cfg_.ner_model, t);
  if (spans.empty()) return;
  auto entities = match_ner_spans(spans, wiki_ ? &*wiki_ : nullptr);
  emit(kEntitiesEvent, json::to_text(NerEntities{std::string(speaker), t, std::move(entities)}));
}

Res<TranscriberPipeline> spawn(runtime::Runtime& rt, PipelineConfig cfg, PipelineDeps deps) {
  auto [tx, rx] = runtime::make_channel<PipelineCommand>(kCommandCapacity);
  auto loaded = std::make_shared<std::promise<Res<void>>>();
  auto result = loaded->get_future();
  auto body = [cfg = std::move(cfg), deps = std::move(deps),
               rx = std::make_shared<runtime::Receiver<PipelineCommand>>(std::move(rx)),
               loaded](const CancellationToken& token) mutable {
    char old_name[16] = {};
    pthread_getname_np(pthread_self(), old_name, sizeof old_name);
    pthread_setname_np(pthread_self(), "transcriber-pip");
    {
      Pipeline p(std::move(cfg), deps, std::move(*rx));
      auto r = p.load();
      if (!r) {
        if (deps.emit) deps.emit(kStatusEvent, status_payload("error", r.error().to_string()));
        loaded->set_value(std::move(r));
      } else {
        loaded->set_value({});
        while (!token.is_cancelled()) p.turn();
      }
    }
    pthread_setname_np(pthread_self(), old_name);
  };
  auto handle = rt.spawn(std::move(body), runtime::TaskOptions{.name = "transcriber-pipeline"});
  handle.detach();  // the runtime's shutdown cancels and joins it
  Res<void> r;
  try {
    r = result.get();
  } catch (const std::future_error&) {
    r = unexpected(Error("transcriber pipeline did not start: the application is shutting down"));
  }
  if (!r) return unexpected(std::move(r).error());
  return TranscriberPipeline(std::move(tx), rt);
}

}  // namespace app_lib::transcriber::pipeline
