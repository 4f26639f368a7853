#pragma once
// Model files the tests generate themselves with the scripts in tests/fixtures/ (run by Debian's
// /usr/bin/python3, which has python3-onnx and python3-numpy; a plain `python3` may not).
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

inline std::filesystem::path fixture_script(const std::string& name) {
  return std::filesystem::path(ORVO_SOURCE_DIR) / "tests" / "fixtures" / name;
}

// Runs tests/fixtures/<script> with the given arguments; throws when it does not exit with 0.
inline void run_fixture_script(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{"/usr/bin/python3", fixture_script(script).string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start /usr/bin/python3 for " + script);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("fixture script failed: " + script);
}

// A tiny whisper model (ggml file, n_state 8, 1 layer, random weights) written to `out`.
inline std::filesystem::path make_tiny_whisper_model(const std::filesystem::path& out, int seed = 1) {
  run_fixture_script("make_tiny_whisper.py", {out.string(), "--seed", std::to_string(seed)});
  return out;
}

// A small ONNX model y = relu(x @ W + b), x [N, 4] -> y [N, 3] (W, b in the script).
inline std::filesystem::path make_tiny_onnx_model(const std::filesystem::path& out) {
  run_fixture_script("make_onnx_model.py", {out.string()});
  return out;
}

}  // namespace test_support
