#include "surface/actor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/logging.h"
#include "base/text_util.h"
#include "models/local_models.h"

namespace app_lib::surface {

namespace notify {

void OcrNotifier::notify_ocr_ready(OcrReadyNotice notice) {
  auto r = tx_.try_send(std::move(notice));
  if (r || r.error() != runtime::ChannelError::Closed) return;  // full: dropped silently
  std::lock_guard lk(mu_);
  const auto now = clock_->now();
  if (last_closed_log_ && now - *last_closed_log_ < std::chrono::minutes(1)) return;
  last_closed_log_ = now;
  log::warn("app_lib::surface::notify", "[surface] ocr_ready channel closed");
}

void notify_ocr_ready(OcrNotifier* notifier, OcrReadyNotice notice) {
  if (notifier) notifier->notify_ocr_ready(std::move(notice));
}

}  // namespace notify

namespace actor {

namespace {
constexpr const char* kLog = "app_lib::surface::actor";

std::size_t count_words(const std::u32string& text) {
  std::size_t n = 0;
  bool in_word = false;
  for (char32_t c : text) {
    const bool space = text_util::is_white_space(c);
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}
}  // namespace

Actor::Actor(Deps d, Recognise model)
    : d_(std::move(d)),
      model_(std::move(model)),
      clock_(d_.clock ? *d_.clock : system_clock()),
      window_start_(clock_.now()) {
  if (!d_.lookup)
    d_.lookup = [](sqlite::Connection& c, const std::string& name) { return entity_match::lookup(c, name, 0); };
  if (!d_.build_note_index) d_.build_note_index = audio_notes::resurrect::build_entity_note_index;
}

std::size_t Actor::handle(const OcrReadyNotice& n) {
  // 2.-3.
  const auto s = d_.state->get().settings;
  if (!s.enabled) return 0;
  // 4.-6.
  const auto now = clock_.now();
  const auto secs = [](std::uint64_t v) {
    return std::chrono::duration_cast<Clock::Duration>(
        std::chrono::seconds(std::int64_t(std::min<std::uint64_t>(v, 1ull << 32))));
  };
  if (last_run_ && now - *last_run_ < secs(s.min_interval_secs)) return 0;
  if (now - window_start_ >= std::chrono::seconds(60)) {
    window_start_ = now;
    pins_in_window_ = 0;
  }
  const auto dedup = secs(s.dedup_window_secs);
  std::erase_if(seen_, [&](const auto& e) { return now - e.second >= dedup; });
  // 7.-10. The model on the blocking pool; a failed run finds nothing.
  const auto chars = text_util::to_u32(n.text);
  const std::size_t words = count_words(chars);
  std::vector<ner::runner::NerSpan> spans;
  {
    auto job = [model = model_, text = n.text] { return model(text); };
    runtime::TaskOptions opts{.name = "surface_ner"};
    auto r = d_.rt ? d_.rt->spawn_blocking(std::move(job), opts).join()
                   : runtime::spawn_blocking(std::move(job), opts).join();
    if (r) spans = std::move(*r);
  }
  last_run_ = now;
  log::info(kLog, "[surface] NER on {} chars / {} words app=\"{}\" — {} span(s)", chars.size(), words, n.app,
            spans.size());
  if (spans.empty()) return 0;
  // 12.-14.
  if (!db_ && d_.open_db && d_.data_dir) {
    if (auto c = d_.open_db(d_.data_dir())) db_.emplace(std::move(*c));
  }
  if (db_) {
    const bool dirty = d_.voice_notes_dirty && d_.voice_notes_dirty->exchange(false, std::memory_order_acq_rel);
    if (dirty || !index_built_) {
      index_ = d_.build_note_index(*db_);
      index_built_ = true;
    }
  }
  std::erase_if(shown_notes_, [&](const auto& e) { return now - e.second >= kShownNoteWindow; });
  // 15.
  std::size_t emitted = 0;
  for (const auto& span : spans) {
    if (span.score < s.confidence_threshold) continue;  // NaN compares false: it passes
    if (!s.types_filter.empty() &&
        std::find(s.types_filter.begin(), s.types_filter.end(), span.class_) == s.types_filter.end())
      continue;
    std::optional<entity_match::EntityMatch> match;
    if (db_) match = d_.lookup(*db_, span.text);
    if (s.known_only && !(match && match->found)) continue;
    const std::string key = match && match->canonical_name ? *match->canonical_name
                                                           : text_util::to_lower_unicode(span.text);
    if (auto it = seen_.find(key); it != seen_.end() && now - it->second < dedup) continue;
    if (pins_in_window_ >= s.max_per_minute) continue;
    const std::string lower = text_util::to_lower_unicode(key);
    std::vector<audio_notes::resurrect::NoteHit> notes;
    if (auto it = index_.find(lower); it != index_.end())
      for (const auto& hit : it->second)
        if (!shown_notes_.contains({lower, hit.id})) notes.push_back(hit);
    SurfacePin pin{span.text, span.class_, span.score, n.ts, n.app, n.window_title, match, notes};
    if (!d_.emit_pin || !d_.emit_pin(pin)) continue;
    seen_[key] = now;
    for (const auto& hit : notes) shown_notes_[{lower, hit.id}] = now;
    ++pins_in_window_;
    ++emitted;
  }
  if (emitted) log::info(kLog, "[surface] emitted {} pin(s)", emitted);
  return emitted;
}

bool emit_pin_entity(platform::WindowShell* windows, const SurfacePin& pin) {
  if (!windows || !windows->exists("surface")) return false;
  windows->emit("pin_entity", serialize_pin(pin));
  return true;
}

void run_actor(const Deps& d, runtime::Receiver<OcrReadyNotice>& rx, const CancellationToken& token) {
  log::info(kLog, "[surface] actor started");
  const std::function<std::filesystem::path()> dir = [&d] {
    return d.data_dir ? d.data_dir() : std::filesystem::path();
  };
  const std::function<Res<Recognise>()> start = [&]() -> Res<Recognise> {
    if (!d.start_model) return fail("no entity model");
    return d.start_model(dir());
  };
  // Without the model there is nothing to pin: notices that arrive meanwhile are dropped, not
  // kept for a model that may come hours later.
  const std::function<void()> drop = [&rx] {
    while (rx.try_recv()) {
    }
  };
  auto model = local_models::wait_until_ready<Recognise>(local_models::Kind::Entity, dir, start, token,
                                                         d.clock ? *d.clock : system_clock(), "surface", d.model_wait,
                                                         drop);
  if (!model) return;
  Actor a(d, std::move(*model));
  for (;;) {
    auto n = rx.recv(token);
    if (!n) {
      if (n.error() == runtime::ChannelError::Closed) log::warn(kLog, "[surface] actor channel closed — exiting");
      return;
    }
    a.handle(*n);
  }
}

void run_from_slot(const Deps& d, ReceiverSlot& slot, const CancellationToken& token) {
  auto rx = slot.exchange(nullptr);
  if (!rx) {
    log::warn("app_lib", "[surface] receiver already consumed; actor not restarted");
    return;
  }
  struct PutBack {
    ReceiverSlot& slot;
    std::shared_ptr<runtime::Receiver<OcrReadyNotice>>& rx;
    ~PutBack() { slot.set(std::move(rx)); }
  } put_back{slot, rx};
  run_actor(d, *rx, token);
}

}  // namespace actor
}  // namespace app_lib::surface
