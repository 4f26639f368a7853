#include "capture/capture_health.h"

#include <sqlite3.h>

#include "base/text_util.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::capture_health {

std::string not_saving_text(const Error& e) {
  if (const auto* db = e.find<sqlite::DbError>()) {
    switch (db->code & 0xff) {
      case SQLITE_FULL: return "Not saving: the disk is full";
      case SQLITE_READONLY: return "Not saving: the data folder is read-only";
      case SQLITE_IOERR: return "Not saving: the disk cannot be written to";
      case SQLITE_CANTOPEN: return "Not saving: the database cannot be opened";
      default: break;
    }
  }
  // Another failure (the keyring, an open that failed): its own words, kept to one short line.
  const std::string why = text_util::utf8_lossy(e.to_string());
  const std::string_view shown = text_util::first_chars(why, 160);
  return "Not saving: " + std::string(shown) + (shown.size() < why.size() ? "…" : "");
}

void Health::saved(const Res<void>& result) {
  std::unique_lock lk(mu_);
  const auto now = clock_->now();
  if (!result) {
    last_failure_ = now;
    std::string text = not_saving_text(result.error());
    if (view_.failing == text) return;
    view_.failing = std::move(text);
    changed(lk);
    return;
  }
  if (!view_.failing || now - last_failure_ < kSettle) return;
  view_.failing.reset();
  changed(lk);
}

void Health::display(bool asleep) {
  std::unique_lock lk(mu_);
  if (view_.display_asleep == asleep) return;
  view_.display_asleep = asleep;
  changed(lk);
}

View Health::view() const {
  std::lock_guard lk(mu_);
  return view_;
}

void Health::changed(std::unique_lock<std::mutex>& lk) {
  const View v = view_;
  lk.unlock();
  if (on_change_) on_change_(v);
}

void attach(worker::WorkerDeps& deps, std::shared_ptr<Health> health) {
  auto& h = deps.hooks;
  if (auto keyframe = h.insert_keyframe)
    h.insert_keyframe = [keyframe, health](const std::filesystem::path& dir, const OcrRecord& rec) {
      Res<void> r = keyframe(dir, rec);
      health->saved(r);
      return r;
    };
  if (auto heartbeat = h.insert_heartbeat)
    h.insert_heartbeat = [heartbeat, health](const std::filesystem::path& dir, std::int64_t ts, const std::string& dt,
                                             const std::string& app, const std::string& title, std::uint64_t hash) {
      Res<void> r = heartbeat(dir, ts, dt, app, title, hash);
      health->saved(r);
      return r;
    };
  h.display_asleep = [before = h.display_asleep, health](bool asleep) {
    if (before) before(asleep);
    health->display(asleep);
  };
}

}  // namespace app_lib::capture_health
