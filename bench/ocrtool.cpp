// Wall and CPU time (the child's rusage) of one `ocrtool` run on a 1920x1080 lossless WebP screen
// with ten lines of English and Russian text, as the app runs it. Median of 10 runs:
//   build/bench_ocrtool
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path tool_path() {
  // The benchmark sits in the build folder, the tool in build/tools/ocrtool.
  auto dir = app_lib::platform::system_paths().executable_dir();
  if (!dir) throw std::runtime_error(dir.error().to_string());
  return *dir / "tools" / "ocrtool" / "ocrtool";
}

// Renders the screen once into a temporary folder that is removed at exit.
class Screen {
 public:
  Screen() {
    std::string tmpl = (fs::temp_directory_path() / "orvo-bench-ocr-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    path_ = dir_ / "screen.webp";
    const char* lines[] = {
        "File Edit View Project Build Run Tools Help",   "def parse_ocr_output(report: str) -> OcrOutput:",
        "Встреча с командой в 15:00 по поводу релиза",   "The quick brown fox jumps over the lazy dog 12345",
        "Inbox (42) - Mail - Important messages today",  "Запустить тесты и проверить покрытие кода",
        "https://example.org/docs/getting-started.html", "Terminal: build finished in 3.2s, 0 warnings",
        "Погода: облачно, +12 °C, ветер 5 м/с",          "Total: 1,234.56 USD  Balance due on 2026-12-31"};
    std::string cmd = "convert -size 1920x1080 xc:white -font DejaVu-Sans -pointsize 28 -fill black";
    int y = 80;
    for (const char* l : lines) {
      cmd += " -annotate +60+" + std::to_string(y) + " '" + l + "'";
      y += 95;
    }
    cmd += " -define webp:lossless=true '" + path_.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot render the screen image");
  }
  ~Screen() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path dir_, path_;
};

void BM_OcrtoolScreen(benchmark::State& state) {
  static const Screen screen;
  const std::string tool = tool_path().string();
  std::vector<std::string> args{tool,      screen.path().string(), "--mode",          "accurate",
                                "--langs", "ru-RU,en-US",          "--output-format", "legacy"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double cpu_total = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      state.SkipWithError("cannot start ocrtool");
      return;
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ocrtool failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    cpu_total += ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu_total * 1000.0 / state.iterations());
}
BENCHMARK(BM_OcrtoolScreen)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
