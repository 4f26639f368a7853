#include "app/hotkey_commands.h"

#include <utility>

#include "settings/settings_file.h"

namespace app_lib::hotkey_commands {
namespace {

// The record's slot for a kind; unknown kinds use the text slot.
template <class Set>
auto& slot(Set& h, std::string_view kind) {
  if (kind == "voice") return h.voice;
  if (kind == "pomodoro") return h.pomodoro;
  if (kind == "entities") return h.entities;
  if (kind == "transcriber") return h.transcriber;
  if (kind == "notice") return h.notice;
  if (kind == "surface") return h.surface;
  return h.text;
}

// The kind whose slot a kind text uses.
std::string slot_kind(const std::string& kind) {
  for (auto k : kKinds)
    if (kind == k) return kind;
  return "text";
}

// Whether a kind other than `kind` has `text` as its shortcut (and so owns its binding).
bool held_by_other(const HotkeySet& h, std::string_view kind, const std::string& text) {
  for (auto k : kKinds)
    if (k != kind && slot(h, k) == text) return true;
  return false;
}

}  // namespace

void bind_all(const Deps& deps, const Report& report) {
  // The two kinds bound since the first version go first: a key two kinds share in the file
  // keeps serving the one it always did.
  constexpr std::string_view kOrder[] = {"notice", "surface", "text", "voice", "pomodoro", "entities", "transcriber"};
  deps.hotkeys->with([&](HotkeySet& record) {
    record.unbound.clear();
    for (auto k : kOrder) {
      const std::string kind(k);
      const std::string& text = slot(record, kind);
      if (text.empty()) continue;
      auto r = deps.shortcuts->register_shortcut(text, deps.handler_for(kind));
      if (r) continue;
      record.unbound[kind] = r.error();
      if (report) report(kind, text, r.error());
    }
  });
}

json::Value get_hotkeys(Locked<HotkeySet>& hotkeys) {
  HotkeySet h = hotkeys.get();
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

json::Value get_unbound_hotkeys(Locked<HotkeySet>& hotkeys) {
  json::Object o;
  for (const auto& [kind, why] : hotkeys.get().unbound) o.insert_or_assign(kind, why);
  return json::Value(std::move(o));
}

Res<void> set_hotkey(const Deps& deps, const std::string& kind, const std::string& shortcut) {
  if (shortcut.size() > kMaxShortcutBytes) return unexpected(Error("Invalid key combination: too long"));
  const std::string owner = slot_kind(kind);
  return deps.hotkeys->with([&](HotkeySet& record) -> Res<void> {
    std::string& field = slot(record, owner);
    const std::string old = field;
    // A kind whose text equals another kind's never owned that binding: never release it.
    const bool released = !held_by_other(record, owner, old) && deps.shortcuts->unregister(old).has_value();
    if (auto r = deps.shortcuts->register_shortcut(shortcut, deps.handler_for(kind)); !r) {
      // The working shortcut stays working.
      if (released) {
        if (auto back = deps.shortcuts->register_shortcut(old, deps.handler_for(owner)); !back)
          record.unbound[owner] = back.error();
      }
      return unexpected(Error("Invalid key combination: " + r.error()));
    }
    field = shortcut;
    record.unbound.erase(owner);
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
