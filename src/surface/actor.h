#pragma once
// The surface actor: names in freshly captured text become entity pins on the surface page, with
// the voice notes that mention them.
//
//   Actor a(deps, model);        // after the model is ready
//   a.handle(notice);            // one capture's text; pins go out through deps.emit_pin
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/entity_wiki/entity_match.h"
#include "analytics/ner/runner.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/locked.h"
#include "base/runtime.h"
#include "models/local_models.h"
#include "platform/windows.h"
#include "sqlite/sqlite_db.h"
#include "surface/pins.h"
#include "surface/surface_state.h"
#include "voice_notes/note_index.h"

namespace app_lib::surface {

// One recognised frame, from the capture worker.
struct OcrReadyNotice {
  std::string app;
  std::string window_title;
  std::string text;
  std::int64_t ts = 0;  // capture time, Unix seconds
};

namespace notify {
// The sending end as the capture worker uses it: never waits; a full channel drops the notice, a
// closed one logs "[surface] ocr_ready channel closed" (at most once a minute).
class OcrNotifier {
 public:
  OcrNotifier(runtime::Sender<OcrReadyNotice> tx, Clock& clock) : tx_(std::move(tx)), clock_(&clock) {}
  void notify_ocr_ready(OcrReadyNotice notice);

 private:
  runtime::Sender<OcrReadyNotice> tx_;
  Clock* clock_;
  std::mutex mu_;
  std::optional<Clock::Instant> last_closed_log_;
};
// Without a notifier (no application state) the notice is dropped.
void notify_ocr_ready(OcrNotifier* notifier, OcrReadyNotice notice);
}  // namespace notify

namespace actor {

using Recognise = std::function<std::vector<ner::runner::NerSpan>(const std::string& text)>;

struct Deps {
  std::shared_ptr<Locked<SurfaceState>> state;
  std::function<std::filesystem::path()> data_dir;
  // Prepares the recogniser for the data folder (may download and load the model).
  std::function<Res<Recognise>(const std::filesystem::path& data_dir)> start_model;
  std::function<Res<sqlite::Connection>(const std::filesystem::path& data_dir)> open_db;
  // Empty: entity_match::lookup without the fuzzy fallback, build_entity_note_index.
  std::function<entity_match::EntityMatch(sqlite::Connection&, const std::string& name)> lookup;
  std::function<audio_notes::resurrect::EntityNoteIndex(sqlite::Connection&)> build_note_index;
  // Raised by every voice-note change.
  std::shared_ptr<std::atomic<bool>> voice_notes_dirty;
  // emit_pin_entity of the application: false when nothing was emitted.
  std::function<bool(const SurfacePin&)> emit_pin;
  Clock* clock = nullptr;              // null: the system clock
  runtime::Runtime* rt = nullptr;      // whose blocking pool runs the model; null: the global one
  local_models::WaitTimes model_wait;  // how a missing model is waited for
};

inline constexpr std::chrono::seconds kShownNoteWindow{1800};

class Actor {
 public:
  Actor(Deps d, Recognise model);
  // The per-notice steps; answers the number of pins emitted.
  std::size_t handle(const OcrReadyNotice& notice);

 private:
  Deps d_;
  Recognise model_;
  Clock& clock_;
  std::optional<Clock::Instant> last_run_;
  Clock::Instant window_start_;
  std::uint32_t pins_in_window_ = 0;
  std::map<std::string, Clock::Instant> seen_;
  std::optional<sqlite::Connection> db_;
  audio_notes::resurrect::EntityNoteIndex index_;
  bool index_built_ = false;
  std::map<std::pair<std::string, std::int64_t>, Clock::Instant> shown_notes_;
};

// `pin_entity` to every window; false, with nothing emitted, without the window "surface".
bool emit_pin_entity(platform::WindowShell* windows, const SurfacePin& pin);

// Starts the model, then handles notices until the channel closes or `token` is cancelled. A
// model that is missing or does not load is waited for (local_models::wait_until_ready), its
// notices dropped meanwhile: it is not a crash for the supervisor to restart.
void run_actor(const Deps& d, runtime::Receiver<OcrReadyNotice>& rx, const CancellationToken& token);

// Where the receiving end waits between runs of the actor.
using ReceiverSlot = Locked<std::shared_ptr<runtime::Receiver<OcrReadyNotice>>>;
// The supervised task: takes the receiving end from the slot, runs the actor, and puts it back
// however the run ends, so the supervisor's restart resumes. An empty slot (taken by a run still
// going) logs and ends.
void run_from_slot(const Deps& d, ReceiverSlot& slot, const CancellationToken& token);

}  // namespace actor
}  // namespace app_lib::surface
