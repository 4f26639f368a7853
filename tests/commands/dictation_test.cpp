// `start_voice_input` through the dispatcher against stand-in tools written as shell scripts: the
// lines it forwards, the replies it gives, and that no child of this process is left after a run.
#include "commands/dictation.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/dispatch_fixture.h"

namespace {

using namespace app_lib;

// The children of every thread of this process, zombies included.
std::vector<int> own_children() {
  std::vector<int> kids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/children");
      for (int p; f >> p;) kids.push_back(p);
    }
    ::closedir(d);
  }
  return kids;
}

class DictationCommand : public dispatch_test::DispatchFixture {
 protected:
  DictationCommand() {
    // A model placed by hand counts as present: nothing is fetched.
    const auto model_dir = data_dir() / ".whisper_cache" / "whisper-base-multilang-v1";
    std::filesystem::create_directories(model_dir);
    std::ofstream(model_dir / "ggml-base.bin") << "model";
    model = model_dir / "ggml-base.bin";
    std::filesystem::create_directories(home.path() / "bin");
  }
  // Installs `body` as the tool and runs one dictation.
  Answer dictate(const std::string& body) {
    const auto tool = home.path() / "bin" / "speechtool";
    std::ofstream(tool) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    worker.update([&](WorkerConfig& c) { c.speechtool_path = tool; });
    return call("start_voice_input", R"({"channel":"__CHANNEL__:5"})");
  }
  static std::vector<std::string> messages(const Answer& a) {
    std::vector<std::string> out;
    for (const auto& e : a.events)
      if (e.kind == "message") out.push_back(e.json);
    return out;
  }
  std::filesystem::path model;
};

TEST_F(DictationCommand, LinesRepliesAndNoChildLeft) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> messages;
    std::string kind, reply;
  } cases[] = {
      {"READY with CR LF, a bare PARTIAL, unknown lines skipped, lines after FINAL unread",
       R"(printf 'READY\r\nREADY \nready\nPARTIAL:\nnoise\nPARTIAL:a "b"\nFINAL:a "b" c\nERROR:late\n')",
       {R"({"type":"ready"})", R"({"text":"","type":"partial"})", R"({"text":"a \"b\"","type":"partial"})",
        R"({"text":"a \"b\" c","type":"final"})"},
       "resolve",
       "null"},
      {"a last FINAL without its line feed",
       "printf 'FINAL:end'",
       {R"({"text":"end","type":"final"})"},
       "resolve",
       "null"},
      {"an ERROR line on the output rejects with its text and stops the tool",
       "printf 'READY\\nERROR:Audio engine: gone\\n'; exec sleep 30",
       {R"({"type":"ready"})"},
       "reject",
       R"("Audio engine: gone")"},
      {"a bare ERROR rejects with nothing", "printf 'ERROR:\\n'; exec sleep 30", {}, "reject", R"("")"},
      {"exit 1 with an ERROR line on stderr rejects with it",
       "echo 'loading failed' >&2; echo 'ERROR:Speech recognizer unavailable' >&2; exit 1",
       {},
       "reject",
       R"("Speech recognizer unavailable")"},
      {"another status without an ERROR line",
       "echo 'READY'; echo 'trouble' >&2; exit 3",
       {R"({"type":"ready"})"},
       "reject",
       R"("speechtool exited with status 3")"},
      {"exit 0 without FINAL answers null",
       "echo READY; echo 'ERROR:ignored' >&2; exit 0",
       {R"({"type":"ready"})"},
       "resolve",
       "null"},
      {"invalid UTF-8 rejects and stops the tool",
       "printf 'READY\\nPARTIAL:\\377\\n'; exec sleep 30",
       {R"({"type":"ready"})"},
       "reject",
       R"("stream did not contain valid UTF-8")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto a = dictate(c.script);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.json, c.reply);
    EXPECT_EQ(messages(a), c.messages);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // never the sleep
    EXPECT_EQ(own_children(), std::vector<int>{});
  }
}

TEST_F(DictationCommand, TheToolGetsTheModelTheVoiceModelAndTheLanguage) {
  const auto args = home.path() / "args";
  auto a = dictate("for x in \"$@\"; do echo \"$x\" >> '" + args.string() + "'; done; echo FINAL:");
  EXPECT_EQ(a.json, "null");
  std::ifstream f(args);
  std::vector<std::string> got;
  for (std::string l; std::getline(f, l);) got.push_back(l);
  EXPECT_EQ(got, (std::vector<std::string>{"--model", model.string(), "--vad",
                                           (home.path() / "Resources" / "silero_vad_legacy.onnx").string(),
                                           "--language", "en"}));
}

TEST_F(DictationCommand, AMissingToolFailsToStart) {
  worker.update([&](WorkerConfig& c) { c.speechtool_path = home.path() / "bin" / "absent"; });
  auto a = call("start_voice_input", R"({"channel":"__CHANNEL__:5"})");
  EXPECT_EQ(a.kind, "reject");
  EXPECT_TRUE(a.json.starts_with("\"Failed to start speechtool: ")) << a.json;
  EXPECT_TRUE(messages(a).empty());
}

}  // namespace
