#pragma once
// Model files the tests generate themselves with the scripts in tests/fixtures/ (run by Debian's
// /usr/bin/python3, which has python3-onnx and python3-numpy; a plain `python3` may not).
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

inline std::filesystem::path fixture_script(const std::string& name) {
  return std::filesystem::path(ORVO_SOURCE_DIR) / "tests" / "fixtures" / name;
}

// Runs `program` (looked up on PATH when it has no slash) with the arguments; throws when it does
// not exit with 0.
inline void run_program(const std::vector<std::string>& argv_s) {
  std::vector<std::string> args = argv_s;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + args[0] + (args.size() > 1 ? " " + args[1] : std::string()));
}

// Runs tests/fixtures/<script> with the given arguments; throws when it does not exit with 0.
inline void run_fixture_script(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{"/usr/bin/python3", fixture_script(script).string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  run_program(argv_s);
}

// The folder `make` fills, made once and kept for later test processes (ctest runs each test in a
// process of its own, so a cache in memory would make it again for every test). It is named by
// the bytes of `scripts` (the fixture scripts `make` runs) and by `args`, so an edited script makes
// a new one. Processes asking together wait for the first; the folder appears whole or not at all.
// Callers read it, never write into it.
inline std::filesystem::path shared_fixture(const std::vector<std::string>& scripts,
                                            const std::vector<std::string>& args,
                                            const std::function<void(const std::filesystem::path&)>& make) {
  namespace fs = std::filesystem;
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over every part, each part ended by 0xff
  auto mix = [&h](const std::string& part) {
    for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xffu) * 1099511628211ull;
  };
  for (const auto& name : scripts) {
    std::ifstream in(fixture_script(name), std::ios::binary);
    if (!in) throw std::runtime_error("no fixture script " + name);
    mix(name);
    mix(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  for (const auto& a : args) mix(a);
#ifdef ORVO_BINARY_DIR
  const fs::path root = fs::path(ORVO_BINARY_DIR) / "test-fixtures";
#else
  const fs::path root = fs::temp_directory_path() / ("orvo-test-fixtures-" + std::to_string(getuid()));
#endif
  fs::create_directories(root);
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  const fs::path out = root / name;
  struct Lock {
    int fd;
    ~Lock() { ::close(fd); }  // ends the flock
  } lock{::open((out.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)};
  if (lock.fd < 0) throw std::runtime_error("cannot open " + out.string() + ".lock");
  while (flock(lock.fd, LOCK_EX) != 0)
    if (errno != EINTR) throw std::runtime_error("cannot lock " + out.string() + ".lock");
  if (!fs::exists(out)) {
    const fs::path part = out.string() + ".part";
    fs::remove_all(part);
    make(part);
    fs::rename(part, out);
  }
  return out;
}

// Copies the files of a shared fixture into `dir` (made if missing), replacing same-named ones.
inline void copy_fixture_files(const std::filesystem::path& from, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(from))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
}

// A tiny whisper model (ggml file, n_state 8, 1 layer, random weights) written to `out`.
inline std::filesystem::path make_tiny_whisper_model(const std::filesystem::path& out, int seed = 1) {
  run_fixture_script("make_tiny_whisper.py", {out.string(), "--seed", std::to_string(seed)});
  return out;
}

// The same tiny model, but each 30-s window reads one word (" w1") and ends: a pass costs a few
// decoder steps instead of the whole token budget, so tests that wait for a text do not depend on
// how busy the machine is.
inline std::filesystem::path make_one_word_whisper_model(const std::filesystem::path& out) {
  run_fixture_script("make_tiny_whisper.py", {out.string(), "--ends-at-once"});
  return out;
}

// A model of the base model's shape (state 512, 8 heads, 6 layers, full vocabulary: 147 MB) with
// random weights, for the benchmarks; `one_word`: each window reads one word and ends, as real
// speech ends early, instead of decoding the whole token budget.
inline std::filesystem::path make_base_shaped_whisper_model(const std::filesystem::path& out, bool one_word) {
  std::vector<std::string> args{out.string(), "--state", "512", "--heads", "8", "--layers", "6"};
  if (one_word) args.push_back("--ends-at-once");
  run_fixture_script("make_tiny_whisper.py", args);
  return out;
}

// A small ONNX model y = relu(x @ W + b), x [N, 4] -> y [N, 3] (W, b in the script).
inline std::filesystem::path make_tiny_onnx_model(const std::filesystem::path& out) {
  run_fixture_script("make_onnx_model.py", {out.string()});
  return out;
}

// tokenizer.json, special_tokens_map.json and tokenizer_config.json of a tiny Unigram model trained
// at test time with SentencePiece (real NFKC character map), written into `dir`.
inline void make_unigram_tokenizer(const std::filesystem::path& dir) {
  copy_fixture_files(shared_fixture({"make_unigram_tokenizer.py"}, {},
                                    [](const std::filesystem::path& out) {
                                      run_fixture_script("make_unigram_tokenizer.py", {out.string()});
                                    }),
                     dir);
}

// model.onnx and config.json of a small encoder with the embedding model's inputs and output
// (tests/fixtures/make_encoder_model.py; `args` are its options), written into `dir`.
inline void make_encoder_model(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  copy_fixture_files(shared_fixture({"make_encoder_model.py"}, args,
                                    [&args](const std::filesystem::path& out) {
                                      std::vector<std::string> all{out.string()};
                                      all.insert(all.end(), args.begin(), args.end());
                                      run_fixture_script("make_encoder_model.py", all);
                                    }),
                     dir);
}

// The ids the reference tokenizer.json implementation (the pinned npm package in
// tests/fixtures/tokenizers, installed by the set-up) gives each text of `texts_json`, as JSON.
inline void write_reference_ids(const std::filesystem::path& tokenizer_json, const std::filesystem::path& texts_json,
                                const std::filesystem::path& out_json) {
  run_program({"node", fixture_script("tokenizers/reference_ids.js").string(), tokenizer_json.string(),
               texts_json.string(), out_json.string()});
}

}  // namespace test_support
