// Runs the real `ocrtool` executable on images rendered here with known text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/test_support.h"

extern char** environ;

namespace {

const std::string kTool = std::string(ORVO_BINARY_DIR) + "/tools/ocrtool/ocrtool";

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs the tool with a standard input that stays open and never delivers data, so a tool that
// read it would hang into the time limit instead of passing.
ToolRun run_tool(const test_support::TempDir& dir, const std::vector<std::string>& args) {
  const auto out_path = dir / "stdout.txt", err_path = dir / "stderr.txt";
  int in_pipe[2];
  if (pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kTool.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  if (rc != 0) {
    close(in_pipe[1]);
    throw std::runtime_error("cannot start " + kTool);
  }
  ToolRun r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(in_pipe[1]);
      ADD_FAILURE() << "ocrtool did not exit within 30 s";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(in_pipe[1]);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = test_support::read_file(out_path);
  r.err = test_support::read_file(err_path);
  return r;
}

void render(const std::filesystem::path& out, const std::string& extra) {
  const std::string cmd = "convert -size 800x200 xc:white -font DejaVu-Sans -pointsize 40 " + extra + " '" +
                          out.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class OcrtoolExe : public ::testing::Test {
 protected:
  test_support::TempDir dir;
};

TEST_F(OcrtoolExe, ReadsRenderedTextInAllThreeReports) {
  const auto webp = dir / "shot.webp";
  render(webp, "-annotate +20+80 'Hello capture world' -define webp:lossless=true");

  const ToolRun plain = run_tool(dir, {webp.string()});
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, "Hello capture world\n");

  const ToolRun legacy = run_tool(
      dir, {webp.string(), "--mode", "accurate", "--langs", "ru-RU,en-US", "--output-format", "legacy"});
  EXPECT_EQ(legacy.exit_code, 0);
  EXPECT_EQ(legacy.err, "");
  const std::regex legacy_shape(
      "--- Timing ---\nInference:     [0-9]+ ms\n\n--- Result \\(1 blocks\\) ---\n"
      "\\[0\\] \\((-?[0-9]+),(-?[0-9]+)\\)-\\((-?[0-9]+),(-?[0-9]+)\\) Hello capture world\n\n"
      "--- Full text ---\nHello capture world\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(legacy.out, m, legacy_shape)) << legacy.out;
  // The text sits at x 20 with its baseline at y 80 and is about 40 px tall.
  const int x1 = std::stoi(m[1]), y1 = std::stoi(m[2]), x2 = std::stoi(m[3]), y2 = std::stoi(m[4]);
  EXPECT_NEAR(x1, 22, 6);
  EXPECT_NEAR(y1, 50, 8);
  EXPECT_GT(x2, 350);
  EXPECT_LT(x2, 460);
  EXPECT_NEAR(y2, 89, 8);

  const ToolRun json = run_tool(
      dir, {webp.string(), "--output-format", "json", "--mode", "fast", "--lang-correction", "false"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.err, "");
  const std::regex json_shape(
      "\\{\"inference_ms\":[0-9]+,\"blocks\":\\[\\{\"text\":\"Hello capture world\",\"x1\":-?[0-9]+,"
      "\"y1\":-?[0-9]+,\"x2\":-?[0-9]+,\"y2\":-?[0-9]+\\}\\],\"full_text\":\"Hello capture world\"\\}\n");
  EXPECT_TRUE(std::regex_match(json.out, json_shape)) << json.out;
}

TEST_F(OcrtoolExe, ReadsRussianPngAndWhiteOnDarkJpeg) {
  const auto png = dir / "ru.png";
  render(png, "-annotate +20+80 'Привет, мир'");
  const ToolRun ru = run_tool(dir, {png.string(), "--langs", "ru-RU,en-US"});
  EXPECT_EQ(ru.exit_code, 0);
  EXPECT_EQ(ru.out, "Привет, мир\n");

  const auto jpg = dir / "dark.jpg";
  const std::string cmd =
      "convert -size 800x200 xc:'#202124' -fill '#e8eaed' -font DejaVu-Sans -pointsize 40 "
      "-annotate +20+80 'Dark theme text' -quality 95 '" +
      jpg.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const ToolRun dark = run_tool(dir, {jpg.string()});
  EXPECT_EQ(dark.exit_code, 0);
  EXPECT_EQ(dark.out, "Dark theme text\n");
}

TEST_F(OcrtoolExe, ImageWithoutTextGivesEmptyReports) {
  const auto blank = dir / "blank.png";
  render(blank, "");
  const ToolRun plain = run_tool(dir, {blank.string(), "--langs", "xx-YY"});  // unknown tag: default pair
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, "\n");
  const ToolRun legacy = run_tool(dir, {blank.string(), "--output-format", "legacy"});
  EXPECT_EQ(legacy.exit_code, 0);
  EXPECT_TRUE(std::regex_match(legacy.out, std::regex("--- Timing ---\nInference:     [0-9]+ ms\n\n"
                                                      "--- Result \\(0 blocks\\) ---\n\n--- Full text ---\n\n")))
      << legacy.out;
}

TEST_F(OcrtoolExe, UsageAndLoadFailures) {
  const ToolRun usage = run_tool(dir, {});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(
      usage.err,
      "Usage: ocrtool <image_path> [--mode fast|accurate] [--lang-correction true|false] [--langs ru-RU,en-US]\n");

  const auto not_image = dir / "notes.webp";
  test_support::write_file(not_image, "RIFF\x10\0\0\0WEBPjunk");
  const auto empty = dir / "empty.png";
  test_support::write_file(empty, "");
  for (const std::string& path :
       {(dir / "missing.webp").string(), not_image.string(), empty.string(), dir.path().string()}) {
    SCOPED_TRACE(path);
    const ToolRun r = run_tool(dir, {path, "--output-format", "json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: failed to load image: " + path + "\n");
  }
}

}  // namespace
