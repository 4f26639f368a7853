// Each folder of src/ is a wing that includes only its own headers and those of the wings its row
// names (docs/architecture.md shows the same table). The few includes that cross a row on purpose
// are listed below it with their reason. Desktop toolkit headers (GTK, GLib, WebKit, X11) are
// included by platform/linux alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Wing -> the wings it may include besides itself. Lowest first.
const std::map<std::string, std::set<std::string>>& rules() {
  static const std::set<std::string> kStore = {"base", "json", "sqlite", "platform"};
  static const auto with = [](std::set<std::string> s, std::initializer_list<std::string> more) {
    s.insert(more);
    return s;
  };
  static const std::map<std::string, std::set<std::string>> table = [] {
    std::map<std::string, std::set<std::string>> t;
    t["base"] = {};
    t["json"] = {"base"};
    t["sqlite"] = {"base", "json"};
    t["platform"] = {"base"};
    t["platform/linux"] = {"base", "platform"};
    t["platform/fake"] = {"base", "platform"};
    t["apps"] = kStore;
    t["settings"] = with(kStore, {"apps"});
    t["http"] = kStore;
    t["models"] = with(kStore, {"apps", "settings", "http"});
    t["account"] = with(kStore, {"apps", "settings", "http"});
    t["records"] = with(kStore, {"apps", "settings", "http", "account"});
    t["capture"] = with(kStore, {"apps", "settings", "http", "account", "records"});
    t["update"] = with(kStore, {"settings", "http", "account"});
    t["analytics"] = with(kStore, {"apps", "settings", "http", "models", "account", "records"});
    t["mcp"] = with(kStore, {"apps", "settings", "http", "models", "account", "records", "analytics"});
    t["voice_notes"] = with(kStore, {"apps", "settings", "http", "models", "account", "records", "analytics"});
    t["transcriber"] = with(t["voice_notes"], {"voice_notes"});
    t["surface"] = with(t["transcriber"], {"transcriber"});
    t["commands"] = with(t["surface"], {"capture", "update", "mcp", "surface"});
    t["app"] = with(t["commands"], {"commands", "platform/linux"});
    return t;
  }();
  return table;
}

// Includes that cross a row on purpose: "from file" -> "included file".
const std::set<std::pair<std::string, std::string>>& allowed_crossings() {
  static const std::set<std::pair<std::string, std::string>> s = {
      // The voice-note table lives in analytics.db; its schema is made with the others at open.
      {"analytics/db/analytics_db.cpp", "voice_notes/store.h"},
  };
  return s;
}

// `rel` is relative to src/: "platform/linux/x.cpp" -> "platform/linux", "analytics/db/x.h" ->
// "analytics", "x.h" (src/ itself) -> "".
std::string wing_of(const fs::path& rel) {
  auto it = rel.begin();
  if (std::next(it) == rel.end()) return "";
  const std::string top = it->string();
  if (top == "platform") {
    const auto second = std::next(it);
    if (std::next(second) != rel.end() && (second->string() == "linux" || second->string() == "fake"))
      return top + "/" + second->string();
  }
  return top;
}

// The file of a line `#include "file"`, or of `#include <file>` when `open` is '<' (spaces allowed
// around '#' and 'include').
bool include_of(std::string_view line, std::string& file, char open = '"') {
  auto skip_spaces = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_spaces();
  if (line.empty() || line.front() != '#') return false;
  line.remove_prefix(1);
  skip_spaces();
  if (line.substr(0, 7) != "include") return false;
  line.remove_prefix(7);
  skip_spaces();
  if (line.empty() || line.front() != open) return false;
  line.remove_prefix(1);
  const auto end = line.find(open == '<' ? '>' : '"');
  if (end == std::string_view::npos || end == 0) return false;
  file = std::string(line.substr(0, end));
  return true;
}

// A header of the desktop toolkits (GTK, GDK, GLib, GIO, WebKit, X11): only their backends in
// platform/linux include one; every other wing reaches the desktop through platform/.
bool toolkit_header(std::string_view file) {
  for (std::string_view prefix : {"gtk/", "gdk/", "gdk-pixbuf/", "glib", "gio/", "webkit2/", "webkit/", "X11/"})
    if (file.starts_with(prefix)) return true;
  return false;
}

// Every include under `src` its wing's row does not allow, as "file: #include \"x\" (wing -> wing)".
std::vector<std::string> upward_includes(const fs::path& src) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const std::string from = wing_of(rel);
    const auto rule = rules().find(from);
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::string name;
      if (include_of(line, name, '<')) {
        if (from != "platform/linux" && toolkit_header(name))
          out.push_back(rel.string() + ": #include <" + name + "> (" + (from.empty() ? "src" : from) +
                        " -> a desktop toolkit: go through platform/)");
        continue;
      }
      if (!include_of(line, name)) continue;
      // Rooted at src/, or else beside the including file.
      fs::path target = src / name;
      if (!fs::exists(target)) target = entry.path().parent_path() / name;
      if (!fs::exists(target)) continue;  // not ours (a generated or third-party header)
      const fs::path to_rel = fs::relative(fs::weakly_canonical(target), fs::weakly_canonical(src));
      const std::string to = wing_of(to_rel);
      if (to == from || allowed_crossings().count({rel.string(), to_rel.string()})) continue;
      if (rule == rules().end() || !rule->second.count(to))
        out.push_back(rel.string() + ": #include \"" + name + "\" (" + (from.empty() ? "src" : from) + " -> " +
                      (to.empty() ? "src" : to) + ")");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Layering, NoHeaderOrSourceIncludesUpward) {
  const fs::path src = fs::path(ORVO_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src / "base"));
  std::string report;
  for (const auto& v : upward_includes(src)) report += "\n  " + v;
  EXPECT_TRUE(report.empty()) << "upward includes:" << report;
}

TEST(Layering, CatchesEachKindOfUpwardInclude) {
  test_support::TempDir tmp;
  const fs::path src = tmp / "src";
  auto file = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((src / rel).parent_path());
    test_support::write_file(src / rel, text);
  };
  for (const char* h : {"app/state.h", "commands/c.h", "capture/worker.h", "surface/pins.h", "settings/s.h",
                        "records/r.h", "account/a.h", "apps/id.h", "voice_notes/store.h", "analytics/db/x.h"})
    file(h, "");
  file("analytics/types.h", "#include \"json/json.h\"\n#include \"sqlite/db.h\"\n#include \"records/r.h\"\n");  // allowed
  file("json/json.h", "#include \"base/result.h\"\n");                                  // allowed
  file("sqlite/db.h", "#include \"json/json.h\"\n");                                    // allowed
  file("platform/paths.h", "#include \"base/result.h\"\n");                             // allowed
  file("platform/fake/fake_paths.h", "#include \"platform/paths.h\"\n");                // allowed
  file("settings/file.cpp", "#include \"apps/id.h\"\n#include \"capture/worker.h\"\n");
  file("records/db.cpp", "#include \"account/a.h\"\n#include \"capture/worker.h\"\n");
  file("apps/x.cpp", "#include \"settings/s.h\"\n");
  file("voice_notes/y.cpp", "#include \"analytics/types.h\"\n#include \"surface/pins.h\"\n");
  file("commands/z.cpp", "#include \"surface/pins.h\"\n#include \"app/state.h\"\n");
  file("analytics/db/analytics_db.cpp", "#include \"voice_notes/store.h\"\n");        // listed crossing
  file("analytics/db/other.cpp", "#include \"voice_notes/store.h\"\n#include \"commands/c.h\"\n");
  file("base/result.h", "#include <vector>\n#include \"json/json.h\"\n");
  file("base/clock.cpp", "  #  include \"app/state.h\"\n");
  file("platform/linux/paths.cpp", "#include \"sqlite/db.h\"\n#include \"platform/fake/fake_paths.h\"\n");
  file("store.cpp", "#include \"base/result.h\"\n");
  file("analytics/thing.cpp", "#include \"types.h\"\n#include \"app/state.h\"\n#include \"platform/fake/fake_paths.h\"\n");
  file("app/run.cpp", "#include <glib-unix.h>\n# include <gtk/gtk.h>\n#include <sys/file.h>\n#include <X11/Xlib.h>\n");
  file("platform/linux/ui_loop_gtk.cpp", "#include <gtk/gtk.h>\n#include <X11/Xlib.h>\n");  // allowed

  const std::vector<std::string> want = {
      "analytics/db/other.cpp: #include \"commands/c.h\" (analytics -> commands)",
      "analytics/db/other.cpp: #include \"voice_notes/store.h\" (analytics -> voice_notes)",
      "analytics/thing.cpp: #include \"app/state.h\" (analytics -> app)",
      "analytics/thing.cpp: #include \"platform/fake/fake_paths.h\" (analytics -> platform/fake)",
      "app/run.cpp: #include <X11/Xlib.h> (app -> a desktop toolkit: go through platform/)",
      "app/run.cpp: #include <glib-unix.h> (app -> a desktop toolkit: go through platform/)",
      "app/run.cpp: #include <gtk/gtk.h> (app -> a desktop toolkit: go through platform/)",
      "apps/x.cpp: #include \"settings/s.h\" (apps -> settings)",
      "base/clock.cpp: #include \"app/state.h\" (base -> app)",
      "base/result.h: #include \"json/json.h\" (base -> json)",
      "commands/z.cpp: #include \"app/state.h\" (commands -> app)",
      "platform/linux/paths.cpp: #include \"platform/fake/fake_paths.h\" (platform/linux -> platform/fake)",
      "platform/linux/paths.cpp: #include \"sqlite/db.h\" (platform/linux -> sqlite)",
      "records/db.cpp: #include \"capture/worker.h\" (records -> capture)",
      "settings/file.cpp: #include \"capture/worker.h\" (settings -> capture)",
      "store.cpp: #include \"base/result.h\" (src -> base)",
      "voice_notes/y.cpp: #include \"surface/pins.h\" (voice_notes -> surface)",
  };
  EXPECT_EQ(upward_includes(src), want);
}
