#pragma once
// The live transcriber's engine: one long-lived task that owns the whisper model, an utterance
// detector per source, the microphone stream and the system-audio helper, and turns speech into
// `transcript-final` and `ner-entities` events. The rest of the app steers it only through its
// command channel.
//
//   auto p = pipeline::spawn(rt, config, pipeline::default_deps(emit, mic, keys));  // waits for loading
//   if (p) p->send(pipeline::Start{}, token);                                         // waits for room
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analytics/ner/recogniser.h"
#include "analytics/ner/runner.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/task_pool.h"
#include "platform/microphone.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"
#include "transcriber/mic_stream.h"
#include "transcriber/ner_entity.h"
#include "transcriber/pipeline_command.h"
#include "transcriber/utterance.h"
#include "voice_notes/speech.h"

namespace app_lib::transcriber::pipeline {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kDeviceChangeCapacity = 4;
inline constexpr std::chrono::milliseconds kPausedSleep{50};
inline constexpr std::chrono::milliseconds kIdleSleep{20};
inline constexpr std::uint32_t kFuzzyEdits = 2;
// A lost microphone (the sound server restarted, the device went) is opened again after pauses
// growing from the first to the last; a dead system-audio helper is restarted likewise, and given
// up after so many deaths in a row that came soon after their start.
inline constexpr std::chrono::milliseconds kMicRetryFirst{500};
inline constexpr std::chrono::milliseconds kMicRetryMax{5000};
inline constexpr std::chrono::milliseconds kHelperRetryFirst{1000};
inline constexpr std::chrono::milliseconds kHelperRetryMax{30000};
inline constexpr std::chrono::seconds kHelperSteady{10};
inline constexpr int kHelperQuickDeaths = 5;
inline constexpr std::string_view kMicLost = "mic: the input went away; reconnecting";
inline constexpr std::string_view kHelperRestarting = "system audio helper died; restarting";
inline constexpr std::string_view kHelperDied = "system audio helper died";

inline constexpr std::string_view kStatusEvent = "pipeline-status";
inline constexpr std::string_view kMicStateEvent = "mic-state";
inline constexpr std::string_view kSystemStateEvent = "system-state";
inline constexpr std::string_view kMicDeviceEvent = "mic-device";
inline constexpr std::string_view kTranscriptEvent = "transcript-final";
inline constexpr std::string_view kEntitiesEvent = "ner-entities";


struct PipelineConfig {
  std::filesystem::path model_path;
  std::string language;
  std::filesystem::path data_dir;
  std::optional<std::string> input_device;
  std::optional<std::filesystem::path> helper_path;
  std::shared_ptr<const ner::Recogniser> ner_model;  // null: no entities
};

using Chunk = std::vector<float>;

// The system's audio as the pipeline reads it (the `audiotap` stream in the app); releasing it
// stops the source.
class SystemSource {
 public:
  virtual ~SystemSource() = default;
  virtual runtime::Receiver<Chunk>& chunks() = 0;
  virtual bool dead() const = 0;
};

struct PipelineDeps {
  // One event to every window.
  std::function<void(std::string_view event, const std::string& payload)> emit;
  // An `audio-level` payload, only to the windows that show a meter; empty: through `emit`.
  std::function<void(const std::string& payload)> emit_level;
  Clock* clock = nullptr;                     // the system's when null; times the reconnections
  std::shared_ptr<platform::Microphone> mic;  // null: the microphone never opens
  audio_notes::LoadTranscriber load_whisper;
  std::function<Res<UtteranceDetector>()> new_vad;
  std::function<Res<sqlite::Connection>(const std::filesystem::path& data_dir)> open_wiki;
  std::function<Res<std::unique_ptr<SystemSource>>(const std::filesystem::path& helper)> start_system;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
  std::chrono::milliseconds mic_open_timeout{5000};
};

// The app's: whisper.cpp, the Silero model of the resources folder, analytics.db with `keys`
// and `audiotap`.
PipelineDeps default_deps(std::function<void(std::string_view, const std::string&)> emit,
                          std::shared_ptr<platform::Microphone> mic, sqlite::KeySource keys);

// Payloads, compact; a float that is not finite is null.
struct PipelineStatus {
  std::string status;
  std::optional<std::string> message;
};
struct TranscriptFinal {
  std::string speaker;
  std::string text;
  float t_start = 0.0f;
  float t_end = 0.0f;
};
struct NerEntities {
  std::string speaker;
  std::string text;
  std::vector<NerEntity> entities;
};
std::string status_payload(std::string_view status, std::optional<std::string> message);
std::string enabled_payload(bool enabled);

// The entities of a transcript's spans; with a wiki each carries its lookup (fuzzy allowance 2).
std::vector<NerEntity> match_ner_spans(const std::vector<ner::runner::NerSpan>& spans, sqlite::Connection* wiki);

// The engine itself; `turn` is one pass of the main loop (exposed for tests).
class Pipeline {
 public:
  Pipeline(PipelineConfig cfg, PipelineDeps deps, runtime::Receiver<PipelineCommand> rx);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Loads model, detector, wiki and default-input watch, then reports "paused".
  Res<void> load();
  void turn();

  bool running() const { return running_->load(); }
  bool mic_open() const { return mic_.has_value(); }
  bool system_open() const { return sys_ != nullptr; }
  std::uint64_t mic_drops() const { return dropped_->load(); }

 private:
  void handle(PipelineCommand c);
  void on_start();
  void on_pause();
  void on_set_mic(bool on);
  void on_set_system(bool on);
  void on_set_device(std::optional<std::string> name);
  Res<void> open_mic();
  Res<void> start_system();
  void stop_system();
  void stop_both();
  void discard_mic();
  void discard_system();
  void handle_utterance(std::string_view speaker, const std::vector<float>& samples, const std::string& language);
  // The sources that went away, and their reopening when due.
  void watch_sources();
  void helper_died(std::string_view why, bool quick);
  void emit(std::string_view event, const std::string& payload) const;
  void level(float value) const;
  Clock& clock() const { return deps_.clock ? *deps_.clock : system_clock(); }
  void status(std::string_view s, std::optional<std::string> message = std::nullopt) const;
  void sleep(std::chrono::milliseconds d) const;

  PipelineConfig cfg_;
  PipelineDeps deps_;
  runtime::Receiver<PipelineCommand> rx_;
  std::unique_ptr<audio_notes::Transcriber> whisper_;
  std::optional<UtteranceDetector> mic_vad_, sys_vad_;
  std::optional<sqlite::Connection> wiki_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> mic_enabled_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool system_wanted_ = false;
  // When the lost microphone or the dead helper is tried next, and the pause after that.
  struct Retry {
    Clock::Instant at;
    std::chrono::milliseconds next;
  };
  std::optional<Retry> mic_retry_, sys_retry_;
  Clock::Instant sys_started_{};
  int sys_quick_deaths_ = 0;
  std::string language_;
  std::optional<std::string> input_device_;
  std::optional<runtime::Sender<Chunk>> mic_tx_;
  std::optional<runtime::Receiver<Chunk>> mic_rx_;
  std::optional<runtime::Receiver<mic_device::DefaultInputChanged>> dev_rx_;
  // Sources last: they go first, before the channels their callbacks feed.
  std::unique_ptr<platform::InputWatch> watch_;
  std::optional<mic_stream::MicStream> mic_;
  std::unique_ptr<SystemSource> sys_;
};


// Starts the pipeline task "transcriber-pipeline" on `rt` (its shutdown stops it) and waits for
// loading: a failure is reported as `pipeline-status` "error" and is the result.
Res<TranscriberPipeline> spawn(runtime::Runtime& rt, PipelineConfig cfg, PipelineDeps deps);

}  // namespace app_lib::transcriber::pipeline
