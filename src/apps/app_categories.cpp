#include "apps/app_categories.h"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "json/atomic_io.h"
#include "json/json.h"
#include "base/text_util.h"

namespace app_lib::app_categories {
namespace {

using Table = std::vector<std::pair<const char*, std::vector<const char*>>>;

// Application names as the desktop reports them, category by category.
const Table& builtin_names() {
  static const Table t = {
      {"coding",
       {"Cursor",
        "VSCode",
        "Visual Studio Code",
        "Xcode",
        "Nova",
        "Zed",
        "Neovim",
        "Vim",
        "Emacs",
        "Sublime Text",
        "TextMate",
        "BBEdit",
        "CotEditor",
        "IntelliJ IDEA",
        "PyCharm",
        "RustRover",
        "GoLand",
        "WebStorm",
        "CLion",
        "Android Studio",
        "Fleet",
        "AppCode",
        "Rider",
        "DataGrip",
        "Eclipse",
        "NetBeans",
        "JupyterLab",
        "RStudio",
        "Spyder",
        "Terminal",
        "iTerm2",
        "Warp",
        "Hyper",
        "kitty",
        "Alacritty",
        "SSH",
        "Prompt 3",
        "Secure ShellFish",
        "GitHub Desktop",
        "GitKraken",
        "SourceTree",
        "Tower",
        "Fork",
        "Kaleidoscope",
        "FileMerge",
        "Retcon",
        "Gitfox",
        "Postman",
        "Insomnia",
        "Paw",
        "HTTPie",
        "RapidAPI",
        "Proxyman",
        "Charles",
        "Wireshark",
        "Little Snitch",
        "TablePlus",
        "Postico",
        "DBngin",
        "Sequel Pro",
        "DBeaver",
        "Robo 3T",
        "MongoDB Compass",
        "Redis Insight",
        "pgAdmin",
        "Sequel Ace",
        "Docker",
        "OrbStack",
        "Rancher Desktop",
        "Pockity",
        "Transmit",
        "Cyberduck",
        "FileZilla",
        "FTP Disk"}},
      {"writing",
       {"Obsidian",
        "Notion",
        "Bear",
        "Craft",
        "Logseq",
        "Roam Research",
        "Typora",
        "iA Writer",
        "Ulysses",
        "Scrivener",
        "Markdown Editor",
        "ghostwriter",
        "Drafts",
        "Mango 5Star",
        "Tot",
        "Day One",
        "Journey",
        "Microsoft Word",
        "Pages",
        "Google Docs",
        "LibreOffice Writer",
        "TextEdit",
        "WriteRoom",
        "FocusWriter",
        "Highland 2",
        "Hemingway Editor",
        "Celtx",
        "Final Draft",
        "Evernote",
        "OneNote",
        "Notability",
        "GoodNotes",
        "Noteship",
        "MarsEdit",
        "Ulbow",
        "Typora"}},
      {"communication",
       {"Telegram",
        "WhatsApp",
        "Signal",
        "Viber",
        "Line",
        "WeChat",
        "Discord",
        "Slack",
        "Mattermost",
        "Rocket.Chat",
        "Twist",
        "Basecamp",
        "Messages",
        "iMessage",
        "Mail",
        "Spark",
        "Airmail",
        "Mimestream",
        "Superhuman",
        "Hey",
        "Microsoft Outlook",
        "Outlook",
        "Thunderbird",
        "Edison Mail",
        "Google Gmail",
        "Canary Mail",
        "Zoom",
        "Teams",
        "Microsoft Teams",
        "Google Meet",
        "FaceTime",
        "Skype",
        "Webex",
        "BlueJeans",
        "Whereby",
        "Around",
        "Loom",
        "Claap",
        "Tella",
        "Linear",
        "Jira",
        "Asana",
        "Height",
        "Shortcut"}},
      {"design",
       {"Figma",
        "Sketch",
        "Adobe XD",
        "Framer",
        "Principle",
        "ProtoPie",
        "InVision",
        "Marvel",
        "Zeplin",
        "Abstract",
        "Adobe Photoshop",
        "Affinity Photo",
        "Pixelmator Pro",
        "GIMP",
        "Luminar Neo",
        "Luminar AI",
        "Darkroom",
        "Lightroom",
        "Capture One",
        "Lightroom Classic",
        "Photos",
        "Preview",
        "Adobe Illustrator",
        "Affinity Designer",
        "Vectornator",
        "Linearity Curve",
        "Inkscape",
        "Fontlab",
        "Glyphs",
        "RightFont",
        "FontExplorer X",
        "Keynote",
        "Microsoft PowerPoint",
        "PowerPoint",
        "Google Slides",
        "Pitch",
        "Beautiful.ai",
        "Canva",
        "Adobe Express",
        "Webflow",
        "Lottie",
        "Rotato",
        "ScreenFloat"}},
      {"video",
       {"Final Cut Pro",
        "DaVinci Resolve",
        "Adobe Premiere Pro",
        "Premiere Pro",
        "iMovie",
        "Kdenlive",
        "OpenShot",
        "Adobe After Effects",
        "After Effects",
        "Motion",
        "ScreenFlow",
        "Camtasia",
        "Screenium",
        "Rottenwood",
        "OBS",
        "OBS Studio",
        "Ecamm Live",
        "Restream",
        "Kap",
        "Gifox",
        "CleanShot X",
        "HandBrake",
        "Permute",
        "WWDC for macOS",
        "Riverside",
        "SquadCast"}},
      {"audio",
       {"Logic Pro",
        "GarageBand",
        "Ableton Live",
        "Pro Tools",
        "Reaper",
        "FL Studio",
        "Reason",
        "Cubase",
        "Studio One",
        "Bitwig Studio",
        "Nuendo",
        "Audacity",
        "Adobe Audition",
        "Ferrite Recording Studio",
        "Hindenburg Journalist",
        "Fission",
        "Amadeus Pro",
        "Splice",
        "Loopback",
        "Audio Hijack",
        "SoundSource",
        "Focusrite Control",
        "Universal Control",
        "Podcast Soundboard",
        "Forecast",
        "Descript",
        "Podium",
        "Whisper Transcription",
        "Aiko",
        "MacWhisper"}},
      {"3d",
       {"Blender",
        "Cinema 4D",
        "Maya",
        "3ds Max",
        "ZBrush",
        "Substance Painter",
        "Substance Designer",
        "Houdini",
        "SketchUp",
        "Rhino",
        "Vectorworks",
        "ArchiCAD",
        "Modo",
        "Marvelous Designer",
        "CLO 3D",
        "Unity",
        "Unreal Engine",
        "Godot",
        "Reality Composer",
        "Reality Composer Pro"}},
      {"browser",
       {"Google Chrome", "Chrome", "Safari", "Firefox", "Arc", "Brave Browser", "Brave", "Microsoft Edge", "Edge",
        "Yandex", "Opera", "Opera GX", "Vivaldi", "Chromium", "Orion", "Tor Browser", "SigmaOS", "Wavebox"}},
      {"productivity",
       {"Things 3",
        "OmniFocus",
        "Todoist",
        "TickTick",
        "2Do",
        "GoodTask",
        "Due",
        "Reminders",
        "Microsoft To Do",
        "Calendar",
        "Fantastical",
        "BusyCal",
        "Cron",
        "Morgen",
        "Google Calendar",
        "Outlook Calendar",
        "Timing",
        "RescueTime",
        "Toggl Track",
        "Harvest",
        "Clockify",
        "Time Zone Pro",
        "Klokki",
        "Alfred",
        "Raycast",
        "Keyboard Maestro",
        "Hazel",
        "BetterTouchTool",
        "PopClip",
        "Shortcuts",
        "Focus Flow",
        "Be Focused",
        "Session",
        "Flow",
        "Fokus",
        "Cold Turkey Blocker",
        "HeyFocus",
        "Airtable",
        "Coda",
        "Notion Calendar",
        "Sunsama",
        "Akiflow"}},
      {"finance",
       {"Microsoft Excel",
        "Excel",
        "Numbers",
        "Google Sheets",
        "LibreOffice Calc",
        "Rows",
        "Causal",
        "Pigment",
        "QuickBooks",
        "Xero",
        "FreshBooks",
        "Wave",
        "Sage",
        "MoneyMoney",
        "iFinance",
        "Banktivity",
        "Robinhood",
        "Interactive Brokers",
        "Thinkorswim",
        "Coinbase",
        "Binance",
        "Crypto Pro",
        "Airtable",
        "Google Data Studio"}},
      {"reading", {"Reeder",        "Reeder 5",         "NetNewsWire", "Readkit",         "Unread",     "Feedly",
                   "Inoreader",     "Instapaper",       "Pocket",      "Readwise Reader", "Matter",     "Books",
                   "Kindle",        "Ebook Reader",     "Yomu",        "PDF Expert",      "Preview",    "Skim",
                   "Adobe Acrobat", "ABBYY FineReader", "PDFpen",      "Zotero",          "Mendeley",   "Papers",
                   "Bookends",      "ReadCube Papers",  "DEVONthink",  "DEVONthink 3",    "EagleFiler", "Keep It",
                   "MarginNote",    "LiquidText"}},
      {"ai_tools",
       {"Claude", "ChatGPT", "Perplexity", "Copilot", "Poe", "Jasper", "Lex", "Notion AI", "Mem", "GitHub Copilot",
        "Tabnine", "Codeium", "Runway", "Descript", "ElevenLabs", "Whisper Transcription", "MacWhisper", "Aiko"}},
      {"media",
       {"Spotify",      "Music",          "Apple Music", "YouTube Music", "Tidal",    "Deezer",           "Vox",
        "Capo",         "Doppler",        "Marvis Pro",  "VLC",           "IINA",     "QuickTime Player", "Infuse",
        "Plex",         "Elmedia Player", "Movist",      "Mango 5Star",   "Podcasts", "Overcast",         "Castro",
        "Pocket Casts", "Downcast",       "Podverse",    "Netflix",       "Disney+",  "Apple TV",         "Photos"}},
      {"system",
       {"Finder",
        "Path Finder",
        "ForkLift",
        "Commander One",
        "System Settings",
        "System Preferences",
        "Activity Monitor",
        "iStat Menus",
        "Stats",
        "TopNotch",
        "CleanMyMac",
        "DiskDrill",
        "Daisy Disk",
        "OmniDiskSweeper",
        "Spotlight",
        "Alfred",
        "Raycast",
        "Automator",
        "Script Editor",
        "Apple Configurator",
        "AnyDesk",
        "TeamViewer",
        "Remote Desktop",
        "Microsoft Remote Desktop",
        "Screens",
        "Jump Desktop",
        "Rectangle",
        "Magnet",
        "Moom",
        "Mosaic",
        "BetterSnapTool",
        "Disk Utility",
        "Console",
        "Migration Assistant",
        "Keychain Access",
        "Directory Utility",
        "The Unarchiver",
        "Archiver",
        "BetterZip",
        "Keka",
        "Paste",
        "PastePal",
        "ClipMenu",
        "Clipboard Manager",
        "Bartender",
        "Lungo",
        "Amphetamine",
        "HiDock",
        "AppCleaner",
        "Uninstaller",
        "Karabiner-Elements",
        "Dropzone",
        "Yoink",
        "PopClip"}},
  };
  return t;
}

// Names under which the same applications show on a Linux desktop (window classes and the
// display names of their desktop entries), appended to the lists above.
const Table& linux_names() {
  static const Table t = {
      {"coding",
       {"code",
        "Code - OSS",
        "codium",
        "VSCodium",
        "gnome-terminal-server",
        "Gnome-terminal",
        "GNOME Terminal",
        "org.gnome.Terminal",
        "org.gnome.Console",
        "Console",
        "konsole",
        "xterm",
        "xfce4-terminal",
        "terminator",
        "tilix",
        "jetbrains-idea",
        "jetbrains-idea-ce",
        "jetbrains-pycharm",
        "jetbrains-pycharm-ce",
        "jetbrains-clion",
        "jetbrains-goland",
        "jetbrains-webstorm",
        "jetbrains-rustrover",
        "gvim",
        "sublime_text",
        "geany",
        "kate",
        "meld",
        "gitg",
        "Wireshark-gtk"}},
      {"writing",
       {"libreoffice-writer", "gedit", "org.gnome.gedit", "Text Editor", "org.gnome.TextEditor", "gnome-text-editor",
        "mousepad", "xed", "pluma", "Joplin", "Zettlr", "marktext", "Xournal++"}},
      {"communication",
       {"telegram-desktop", "Telegram Desktop", "TelegramDesktop", "Element", "element-desktop", "evolution", "geary",
        "org.gnome.Geary", "teams-for-linux", "signal-desktop", "skypeforlinux"}},
      {"design",
       {"gimp-2.10", "GNU Image Manipulation Program", "org.inkscape.Inkscape", "krita", "libreoffice-impress",
        "LibreOffice Impress", "libreoffice-draw", "LibreOffice Draw", "darktable", "rawtherapee", "Pinta"}},
      {"video", {"com.obsproject.Studio", "shotcut", "Pitivi", "ghb"}},
      {"audio", {"ardour", "lmms", "pavucontrol", "PulseAudio Volume Control", "easyeffects"}},
      {"3d", {"FreeCAD"}},
      {"browser",
       {"firefox-esr", "Firefox ESR", "Firefox Web Browser", "google-chrome", "Chromium-browser",
        "Chromium Web Browser", "brave-browser", "microsoft-edge", "LibreWolf", "epiphany", "org.gnome.Epiphany",
        "falkon", "qutebrowser", "vivaldi-stable"}},
      {"productivity", {"gnome-calendar", "org.gnome.Calendar", "org.gnome.Todo", "Endeavour", "Planner"}},
      {"finance", {"libreoffice-calc", "GnuCash", "KMyMoney", "Gnumeric"}},
      {"reading",
       {"evince", "Document Viewer", "org.gnome.Evince", "okular", "org.kde.okular", "zathura", "Foliate", "calibre",
        "calibre-gui", "Xreader", "atril"}},
      {"ai_tools", {}},
      {"media", {"rhythmbox", "totem", "Videos", "org.gnome.Totem", "mpv", "celluloid", "Lollypop", "Amberol"}},
      {"system",
       {"org.gnome.Nautilus",
        "Nautilus",
        "Files",
        "nemo",
        "thunar",
        "dolphin",
        "pcmanfm",
        "gnome-control-center",
        "Settings",
        "gnome-system-monitor",
        "System Monitor",
        "htop",
        "gnome-disks",
        "Disks",
        "file-roller",
        "Archive Manager",
        "org.gnome.FileRoller",
        "gnome-software",
        "Software",
        "synaptic",
        "xfce4-settings-manager"}},
  };
  return t;
}

}  // namespace

namespace {

std::string lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii &= (unsigned char)c < 0x80;
  if (!ascii) return text_util::to_lower_unicode(s);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Whether `name` lower-cases to `want`; ASCII names (nearly all) are compared without a copy,
// since the category lookup runs on every capture tick.
bool lowers_to(std::string_view name, std::string_view want) {
  bool ascii = true;
  for (char c : name) ascii &= (unsigned char)c < 0x80;
  if (!ascii) return lower(name) == want;
  if (name.size() != want.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

std::vector<std::string> entry_names(const AppEntry& e) {
  if (auto* one = std::get_if<std::string>(&e.names)) return {*one};
  return std::get<AppEntry::Names>(e.names);
}

// Lower-cased (category, name) pairs of the built-in table.
const std::unordered_set<std::string>& builtin_pairs() {
  static const std::unordered_set<std::string> pairs = [] {
    std::unordered_set<std::string> out;
    for (auto& [cat, names] : build_builtin_table())
      for (auto& e : names)
        for (auto& n : entry_names(e)) out.insert(cat + '\n' + lower(n));
    return out;
  }();
  return pairs;
}

}  // namespace

const std::vector<std::string>& builtin_category_order() {
  static const std::vector<std::string> order = [] {
    std::vector<std::string> out;
    for (auto& [cat, _] : builtin_names()) out.emplace_back(cat);
    return out;
  }();
  return order;
}

CategoryMap build_builtin_table() {
  CategoryMap out;
  for (auto& [cat, names] : builtin_names()) {
    auto& list = out[cat];
    for (auto* n : names) list.push_back(AppEntry{std::string(n)});
  }
  for (auto& [cat, names] : linux_names()) {
    auto& list = out[cat];
    for (auto* n : names) list.push_back(AppEntry{std::string(n)});
  }
  return out;
}

AppCategoriesConfig builtin_config() { return {build_builtin_table(), default_non_work_categories()}; }

bool merge_builtin(AppCategoriesConfig& cfg) {
  bool changed = false;
  for (auto& [cat, builtin_list] : build_builtin_table()) {
    auto it = cfg.categories.find(cat);
    if (it == cfg.categories.end()) {
      it = cfg.categories.emplace(cat, std::vector<AppEntry>{}).first;
      changed = true;
    }
    auto& list = it->second;
    std::unordered_set<std::string> present;
    for (auto& e : list)
      for (auto& n : entry_names(e)) present.insert(lower(n));
    for (auto& e : builtin_list) {
      bool known = false;
      auto names = entry_names(e);
      for (auto& n : names) known |= present.count(lower(n)) > 0;
      if (known) continue;
      for (auto& n : names) present.insert(lower(n));
      list.push_back(e);
      changed = true;
    }
  }
  return changed;
}

const std::string& get_category(const AppCategoriesConfig& cfg, std::string_view app) {
  static const std::string other = "other";
  const std::string want = lower(app);
  std::vector<const std::pair<const std::string, std::vector<AppEntry>>*> order;
  const auto& builtin = builtin_category_order();
  for (auto& kv : cfg.categories)
    if (std::find(builtin.begin(), builtin.end(), kv.first) == builtin.end()) order.push_back(&kv);
  for (auto& name : builtin)
    if (auto it = cfg.categories.find(name); it != cfg.categories.end()) order.push_back(&*it);

  const std::string* fallback = nullptr;
  for (auto* kv : order)
    for (auto& e : kv->second) {
      const std::string* one = std::get_if<std::string>(&e.names);
      const std::span<const std::string> names = one ? std::span<const std::string>(one, 1)
                                                     : std::span<const std::string>(std::get<AppEntry::Names>(e.names));
      for (auto& n : names) {
        if (!lowers_to(n, want)) continue;
        if (!builtin_pairs().count(kv->first + '\n' + want)) return kv->first;
        if (!fallback) fallback = &kv->first;
      }
    }
  return fallback ? *fallback : other;
}

AppCategoriesConfig load_categories_config(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "app_categories.json";
  auto write = [&](const AppCategoriesConfig& cfg) {
    (void)atomic_io::write_text_atomic(path, serialize_config_pretty(cfg));
  };
  auto bytes = atomic_io::read_existing(path);
  if (!bytes) return builtin_config();  // there but unreadable: leave it alone
  if (!*bytes) {
    auto cfg = builtin_config();
    write(cfg);
    return cfg;
  }
  json::Res<AppCategoriesConfig> parsed = unexpected(json::Error("stream did not contain valid UTF-8"));
  if (atomic_io::is_valid_utf8(**bytes)) parsed = json::parse_app_categories_config(**bytes);
  if (!parsed) {
    // The file holds the user's edits: it is moved aside before the built-in table replaces it.
    atomic_io::quarantine(path, parsed.error().text());
    auto cfg = builtin_config();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) write(cfg);
    return cfg;
  }
  AppCategoriesConfig cfg = std::move(*parsed);
  if (merge_builtin(cfg)) write(cfg);
  return cfg;
}

std::optional<CategoriesFile::Stamp> CategoriesFile::stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return (long long)t.tv_sec * 1'000'000'000LL + t.tv_nsec; };
  return Stamp{(unsigned long long)st.st_dev, (unsigned long long)st.st_ino, (long long)st.st_size, ns(st.st_mtim),
               ns(st.st_ctim)};
}

const AppCategoriesConfig& CategoriesFile::get(const std::filesystem::path& data_dir) {
  // Stamped before the load: a file the load writes (missing, completed, set aside) is read once
  // more at the next call, and then stays cached.
  auto now = stamp_of(data_dir / "app_categories.json");
  if (stamp_ && now && *stamp_ == *now && dir_ == data_dir) return cfg_;
  cfg_ = load_categories_config(data_dir);
  dir_ = data_dir;
  stamp_ = now;
  return cfg_;
}

}  // namespace app_lib::app_categories
