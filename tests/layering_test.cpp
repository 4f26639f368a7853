// The layers only include downwards: base <- json <- sqlite <- modules <- app. Platform interfaces
// stand on base alone; the Linux backends and the fakes on the interfaces and base.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

enum class Layer { base, json, sqlite, platform, platform_linux, platform_fake, module, app };

const char* layer_name(Layer l) {
  switch (l) {
    case Layer::base: return "base";
    case Layer::json: return "json";
    case Layer::sqlite: return "sqlite";
    case Layer::platform: return "platform";
    case Layer::platform_linux: return "platform/linux";
    case Layer::platform_fake: return "platform/fake";
    case Layer::module: return "modules";
    case Layer::app: return "app";
  }
  return "?";
}

// `rel` is relative to src/.
Layer layer_of(const fs::path& rel) {
  auto it = rel.begin();
  const std::string top = it->string();
  if (top == "base") return Layer::base;
  if (top == "json") return Layer::json;
  if (top == "sqlite") return Layer::sqlite;
  if (top == "app") return Layer::app;
  if (top == "platform") {
    if (++it == rel.end()) return Layer::platform;
    if (it->string() == "linux") return Layer::platform_linux;
    if (it->string() == "fake") return Layer::platform_fake;
    return Layer::platform;
  }
  return Layer::module;
}

bool may_include(Layer from, Layer to) {
  using L = Layer;
  switch (from) {
    case L::base: return to == L::base;
    case L::json: return to == L::base || to == L::json;
    case L::sqlite: return to == L::base || to == L::json || to == L::sqlite;
    case L::platform: return to == L::base || to == L::platform;
    case L::platform_linux:
    case L::platform_fake: return to == L::base || to == L::platform || to == from;
    case L::module:
      return to == L::base || to == L::json || to == L::sqlite || to == L::platform || to == L::module;
    case L::app: return to != L::platform_fake;
  }
  return false;
}

// The file of a line `#include "file"` (spaces allowed around '#' and 'include').
bool quoted_include(std::string_view line, std::string& file) {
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
  if (line.empty() || line.front() != '"') return false;
  line.remove_prefix(1);
  const auto end = line.find('"');
  if (end == std::string_view::npos || end == 0) return false;
  file = std::string(line.substr(0, end));
  return true;
}

// Every upward include under `src`, as "file: #include \"x\" (layer -> layer)".
std::vector<std::string> upward_includes(const fs::path& src) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const Layer from = layer_of(rel);
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::string name;
      if (!quoted_include(line, name)) continue;
      // Rooted at src/, or else beside the including file.
      fs::path target = src / name;
      if (!fs::exists(target)) target = entry.path().parent_path() / name;
      if (!fs::exists(target)) continue;  // not ours (a generated or third-party header)
      const Layer to = layer_of(fs::relative(fs::weakly_canonical(target), fs::weakly_canonical(src)));
      if (!may_include(from, to))
        out.push_back(rel.string() + ": #include \"" + name + "\" (" + layer_name(from) + " -> " +
                      layer_name(to) + ")");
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
  for (const char* d : {"base", "json", "sqlite", "platform/linux", "platform/fake", "app", "analytics"})
    fs::create_directories(src / d);
  auto file = [&](const std::string& rel, const std::string& text) { test_support::write_file(src / rel, text); };
  file("app/state.h", "");
  file("analytics/types.h", "#include \"json/json.h\"\n#include \"sqlite/db.h\"\n");  // allowed
  file("json/json.h", "#include \"base/result.h\"\n");                                  // allowed
  file("sqlite/db.h", "#include \"json/json.h\"\n");                                    // allowed
  file("platform/paths.h", "#include \"base/result.h\"\n");                             // allowed
  file("platform/fake/fake_paths.h", "#include \"platform/paths.h\"\n");                // allowed
  file("base/result.h", "#include <vector>\n#include \"json/json.h\"\n");
  file("base/clock.cpp", "  #  include \"app/state.h\"\n");
  file("platform/linux/paths.cpp", "#include \"sqlite/db.h\"\n#include \"platform/fake/fake_paths.h\"\n");
  file("store.cpp", "#include \"analytics/types.h\"\n#include \"platform/fake/fake_paths.h\"\n");
  file("analytics/thing.cpp", "#include \"types.h\"\n#include \"app/state.h\"\n");

  const std::vector<std::string> want = {
      "analytics/thing.cpp: #include \"app/state.h\" (modules -> app)",
      "base/clock.cpp: #include \"app/state.h\" (base -> app)",
      "base/result.h: #include \"json/json.h\" (base -> json)",
      "platform/linux/paths.cpp: #include \"platform/fake/fake_paths.h\" (platform/linux -> platform/fake)",
      "platform/linux/paths.cpp: #include \"sqlite/db.h\" (platform/linux -> sqlite)",
      "store.cpp: #include \"platform/fake/fake_paths.h\" (modules -> platform/fake)",
  };
  EXPECT_EQ(upward_includes(src), want);
}
