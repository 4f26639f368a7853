#include "app/hotkey_commands.h"

#include <utility>

#include "settings/settings_file.h"

namespace app_lib::hotkey_commands {
namespace {

// The record's slot for a kind; unknown kinds use the text slot.
std::string& slot(HotkeySet& h, const std::string& kind) {
  if (kind == "voice") return h.voice;
  if (kind == "pomodoro") return h.pomodoro;
  if (kind == "entities") return h.entities;
  if (kind == "transcriber") return h.transcriber;
  if (kind == "notice") return h.notice;
  if (kind == "surface") return h.surface;
  return h.text;
}

// The page opens these itself; only their texts are kept.
bool bound_elsewhere(const std::string& kind) {
  return kind == "text" || kind == "voice" || kind == "pomodoro" || kind == "entities" || kind == "transcriber";
}

}  // namespace

json::Value get_hotkeys(Locked<HotkeySet>& hotkeys) {
  HotkeySet h = hotkeys.with([](HotkeySet& v) { return v; });
  json::Object o;
  o.insert_or_assign("entities", h.entities);
  o.insert_or_assign("notice", h.notice);
  o.insert_or_assign("pomodoro", h.pomodoro);
  o.insert_or_assign("surface", h.surface);
  o.insert_or_assign("text", h.text);
  o.insert_or_assign("transcriber", h.transcriber);
  o.insert_or_assign("voice", h.voice);
  return json::Value(std::move(o));
}

Res<void> set_hotkey(const Deps& deps, const std::string& kind, const std::string& shortcut) {
  if (shortcut.size() > kMaxShortcutBytes) return unexpected(Error("Invalid key combination: too long"));
  return deps.hotkeys->with([&](HotkeySet& record) -> Res<void> {
    std::string& field = slot(record, kind);
    // A text that only names a shortcut for the page can equal a bound one: never release
    // another kind's binding.
    const bool held_by_other = (&field != &record.notice && field == record.notice) ||
                               (&field != &record.surface && field == record.surface);
    // Whether or not it was bound; a failure here means nothing to release.
    if (!held_by_other) (void)deps.shortcuts->unregister(field);
    if (!bound_elsewhere(kind)) {
      auto r = deps.shortcuts->register_shortcut(shortcut, deps.handler_for(kind));
      if (!r) return unexpected(Error("Invalid key combination: " + r.error()));
    }
    field = shortcut;
    const HotkeySet now = record;
    auto saved = storage::update_settings([&](AppSettings& s) {
      s.hotkey_text = now.text;
      s.hotkey_voice = now.voice;
      s.hotkey_pomodoro = now.pomodoro;
      s.hotkey_entities = now.entities;
      s.hotkey_transcriber = now.transcriber;
      s.hotkey_notice = now.notice;
      s.hotkey_surface = now.surface;
    });
    if (!saved) return unexpected(Error(saved.error().message()));
    return {};
  });
}

}  // namespace app_lib::hotkey_commands
