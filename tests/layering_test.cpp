// Each folder of src/ is a wing that includes only its own headers and those of the wings its row
// names (docs/architecture.md shows the same table). The few includes that cross a row on purpose
// are listed below it with their reason. Desktop toolkit headers (GTK, GLib, WebKit, X11) are
// included by platform/linux alone. Every namespace a header holds is one the namespace table of
// docs/architecture.md lists for the header's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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

// ---------------------------------------------------------------- namespaces

// The code of a C++ file with comments, string and character literals blanked (quotes kept) and
// preprocessor lines dropped, so that braces, semicolons and words inside them do not count.
std::string code_only(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool line_start = true;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (line_start && (c == ' ' || c == '\t')) {
      out += c;
      ++i;
      continue;
    }
    if (line_start && c == '#') {  // to the end of the line, past backslash continuations
      while (i < s.size() && !(s[i] == '\n' && s[i - 1] != '\\')) ++i;
      continue;
    }
    line_start = c == '\n';
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (s.compare(i, 2, "/*") == 0) {
      const auto end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
      out += ' ';
      continue;
    }
    const bool word_before = i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_');
    if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"') {
      const auto open = s.find('(', i + 2);
      if (open != std::string_view::npos) {
        const std::string close = ")" + std::string(s.substr(i + 2, open - i - 2)) + "\"";
        const auto end = s.find(close, open);
        i = end == std::string_view::npos ? s.size() : end + close.size();
        out += "\"\"";
        continue;
      }
    }
    // A quote after a digit is a digit separator (17'600), not a character literal.
    if (c == '"' || (c == '\'' && !word_before)) {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != c && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      i = j + 1;
      out += c;
      out += c;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// The namespaces a header holds: each one in which it declares or defines something other than a
// forward declaration of a type (that type lives elsewhere). Written with `app_lib::` dropped, the
// top namespace itself as "app_lib", one outside it with a leading "::" and the global scope as "".
std::set<std::string> held_namespaces(std::string_view text) {
  static const std::regex kOpen(R"(^(inline\s+)?namespace(\s+([A-Za-z_][\w:]*))?$)");
  static const std::regex kForward(
      R"(^((template\s*<[^;{}]*>\s*)?(class|struct|union)\s+\w+|typedef (struct|union) \w+ \w+)$)");
  const std::string code = code_only(text);
  struct Scope {
    bool is_namespace;
    std::string name;  // empty: anonymous, or not a namespace
  };
  std::vector<Scope> scopes;
  std::set<std::string> held;
  auto at_namespace_scope = [&] { return scopes.empty() || scopes.back().is_namespace; };
  auto current = [&] {
    std::string path;
    for (const auto& sc : scopes)
      if (!sc.name.empty()) path += (path.empty() ? "" : "::") + sc.name;
    if (path == "app_lib" || path.empty()) return path;
    if (path.starts_with("app_lib::")) return path.substr(9);
    return "::" + path;
  };
  std::size_t from = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c != '{' && c != '}' && c != ';') continue;
    std::string head;  // the text since the last brace or semicolon, its white space folded
    for (std::size_t k = from; k < i; ++k) {
      if (!std::isspace(static_cast<unsigned char>(code[k])))
        head += code[k];
      else if (!head.empty() && head.back() != ' ')
        head += ' ';
    }
    if (!head.empty() && head.back() == ' ') head.pop_back();
    from = i + 1;
    std::smatch m;
    if (c == '{' && std::regex_match(head, m, kOpen)) {
      scopes.push_back({true, m[3].str()});
      continue;
    }
    if (c == '{' && head == "extern \"\"") {  // extern "C" { ... }: the scope around it
      scopes.push_back({true, ""});
      continue;
    }
    if (at_namespace_scope() && !head.empty() && !(c == ';' && std::regex_match(head, kForward)))
      held.insert(current());
    if (c == '{') scopes.push_back({false, ""});
    if (c == '}' && !scopes.empty()) scopes.pop_back();
  }
  return held;
}

// The namespace table of the architecture text: "| `folder/` | `ns`, `ns` | what it is |" rows
// after the heading "## Namespaces". Namespace -> the folders that hold it.
std::map<std::string, std::set<std::string>> namespace_table(std::string_view doc) {
  std::map<std::string, std::set<std::string>> table;
  const auto start = doc.find("\n## Namespaces");
  if (start == std::string_view::npos) return table;
  std::istringstream in{std::string(doc.substr(start + 1))};
  std::string line;
  std::getline(in, line);
  static const std::regex kRow(R"(^\|\s*`([\w/]+)/`\s*\|([^|]*)\|)");
  static const std::regex kName("`([^`]+)`");
  while (std::getline(in, line) && !line.starts_with("## ")) {
    std::smatch row;
    if (!std::regex_search(line, row, kRow)) continue;
    const std::string cell = row[2].str();
    for (std::sregex_iterator it(cell.begin(), cell.end(), kName), end; it != end; ++it)
      table[(*it)[1].str()].insert(row[1].str());
  }
  return table;
}

// Every header under `src` that holds a namespace the table does not list for its folder, and
// every table entry no header of its folder holds. A namespace nested in a listed one belongs to
// the most specific entry that encloses it (`analytics::hourly::pipeline` to `analytics::hourly`);
// "app_lib" covers only the top namespace itself.
std::vector<std::string> namespace_findings(const fs::path& src, std::string_view doc) {
  const auto table = namespace_table(doc);
  std::vector<std::string> out;
  std::set<std::pair<std::string, std::string>> used;  // (entry, folder)
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const std::string folder = rel.parent_path().generic_string();
    for (const std::string& ns : held_namespaces(test_support::read_file(entry.path()))) {
      if (ns.empty()) {
        out.push_back(rel.generic_string() + ": declares outside any namespace");
        continue;
      }
      std::string key = ns;
      auto row = table.find(key);
      while (row == table.end() && key != "app_lib") {
        const auto cut = key.rfind("::");
        if (cut == std::string::npos || cut == 0) break;
        key.resize(cut);
        row = table.find(key);
      }
      if (row == table.end()) {
        out.push_back(rel.generic_string() + ": namespace " + ns + " (no row of the table names it)");
      } else if (!row->second.count(folder)) {
        std::string where;
        for (const auto& f : row->second) where += (where.empty() ? "" : ", ") + f + "/";
        out.push_back(rel.generic_string() + ": namespace " + ns + " (the table has `" + key + "` in " + where + ")");
      } else {
        used.insert({key, folder});
      }
    }
  }
  for (const auto& [ns, folders] : table)
    for (const auto& folder : folders)
      if (!used.count({ns, folder}))
        out.push_back("the table lists `" + ns + "` for " + folder + "/, where no header holds it");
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
  file("analytics/types.h",
       "#include \"json/json.h\"\n#include \"sqlite/db.h\"\n#include \"records/r.h\"\n");  // allowed
  file("json/json.h", "#include \"base/result.h\"\n");                                     // allowed
  file("sqlite/db.h", "#include \"json/json.h\"\n");                                       // allowed
  file("platform/paths.h", "#include \"base/result.h\"\n");                                // allowed
  file("platform/fake/fake_paths.h", "#include \"platform/paths.h\"\n");                   // allowed
  file("settings/file.cpp", "#include \"apps/id.h\"\n#include \"capture/worker.h\"\n");
  file("records/db.cpp", "#include \"account/a.h\"\n#include \"capture/worker.h\"\n");
  file("apps/x.cpp", "#include \"settings/s.h\"\n");
  file("voice_notes/y.cpp", "#include \"analytics/types.h\"\n#include \"surface/pins.h\"\n");
  file("commands/z.cpp", "#include \"surface/pins.h\"\n#include \"app/state.h\"\n");
  file("analytics/db/analytics_db.cpp", "#include \"voice_notes/store.h\"\n");  // listed crossing
  file("analytics/db/other.cpp", "#include \"voice_notes/store.h\"\n#include \"commands/c.h\"\n");
  file("base/result.h", "#include <vector>\n#include \"json/json.h\"\n");
  file("base/clock.cpp", "  #  include \"app/state.h\"\n");
  file("platform/linux/paths.cpp", "#include \"sqlite/db.h\"\n#include \"platform/fake/fake_paths.h\"\n");
  file("store.cpp", "#include \"base/result.h\"\n");
  file("analytics/thing.cpp",
       "#include \"types.h\"\n#include \"app/state.h\"\n#include \"platform/fake/fake_paths.h\"\n");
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

TEST(Layering, EveryHeaderHoldsOnlyTheNamespacesTheTableListsForItsFolder) {
  const fs::path root(ORVO_SOURCE_DIR);
  const std::string doc = test_support::read_file(root / "docs/architecture.md");
  ASSERT_FALSE(namespace_table(doc).empty()) << "docs/architecture.md has no \"## Namespaces\" table";
  std::string report;
  for (const auto& v : namespace_findings(root / "src", doc)) report += "\n  " + v;
  EXPECT_TRUE(report.empty()) << "namespaces against the table of docs/architecture.md:" << report;
}

TEST(Layering, NamespaceCheckReadsCodeNotCommentsAndFindsEachKindOfMismatch) {
  test_support::TempDir tmp;
  const fs::path src = tmp / "src";
  auto file = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((src / rel).parent_path());
    test_support::write_file(src / rel, text);
  };
  const std::string doc =
      "# A\n\n## Namespaces\n\n| Folder | Namespaces | What |\n|---|---|---|\n"
      "| `base/` | `app_lib`, `runtime` | x |\n"
      "| `settings/` | `storage`, `json` | x |\n"
      "| `records/` | `storage` | x |\n"
      "| `analytics/hourly/` | `analytics::hourly` | x |\n"
      "| `analytics/phase25/` | `analytics::phase25` | x |\n"
      "| `surface/` | `surface`, `overlay` | x |\n"
      "| `settings/` | `surface::settings` | x |\n\n"
      "## Next\n| `base/` | `not_read` | x |\n";
  file(
      "base/r.h",
      "typedef struct _GtkWindow GtkWindow;\nnamespace app_lib {\nstruct Error {};\n}\nnamespace app_lib::runtime {\nvoid run();\n}\n");
  file("settings/s.h",
       "#pragma once\n#define X { ;\nnamespace app_lib::storage {\n// namespace app_lib::wrong {\n"
       "inline const char* k = \"namespace app_lib::wrong {\";\nconstexpr int n = 17'600;\nchar c = '{';\n}\n"
       "namespace app_lib::json {\nint parse_settings();\n}\n"
       "namespace app_lib::surface::settings {\nstruct S { int a; };\n}\n");
  file("records/c.h", "namespace app_lib::storage {\nint clean();\n}\n");
  // Nested in its folder's entry; forward declarations of another wing's or a library's types.
  file("analytics/hourly/p.h",
       "struct sqlite3;\nnamespace Ort { struct Env; }\nnamespace app_lib::runtime { class Runtime; }\n"
       "namespace app_lib::analytics::hourly {\nnamespace pipeline {\nnamespace {\nint f();\n}\n}\n}\n");
  // phase25 in another folder's file; an unlisted namespace; a global declaration; the top namespace
  // from a folder that does not hold it; surface::settings found under the more specific entry.
  file("analytics/hourly/q.h", "namespace app_lib::analytics::phase25 {\nint coach();\n}\nint global_thing();\n");
  file("surface/w.h",
       "namespace app_lib::surface {\nnamespace window {\nint open();\n}\n}\n"
       "namespace app_lib::surface::settings { int g(); }\nnamespace app_lib { int h(); }\n"
       "namespace app_lib::nudges { int k(); }\n");
  file("surface/w.cpp", "namespace app_lib::elsewhere { int only_in_a_source_file(); }\n");

  const std::vector<std::string> want = {
      "analytics/hourly/q.h: declares outside any namespace",
      "analytics/hourly/q.h: namespace analytics::phase25 (the table has `analytics::phase25` in analytics/phase25/)",
      "surface/w.h: namespace app_lib (the table has `app_lib` in base/)",
      "surface/w.h: namespace nudges (no row of the table names it)",
      "surface/w.h: namespace surface::settings (the table has `surface::settings` in settings/)",
      "the table lists `analytics::phase25` for analytics/phase25/, where no header holds it",
      "the table lists `overlay` for surface/, where no header holds it",
  };
  EXPECT_EQ(namespace_findings(src, doc), want);
}
