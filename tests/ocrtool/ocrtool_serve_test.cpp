// The serve mode over pipes with a scripted engine: framing, both image kinds, the same answers
// as the command line, unreadable requests, and the models let go when idle.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ocrtool/serve.h"

namespace {

using ocrtool::Observation;

class CountingEngine : public ocrtool::Engine {
 public:
  std::mutex mu;
  std::condition_variable cv;
  int releases = 0;
  std::vector<std::string> loaded;
  std::vector<ocrtool::Image> seen;

  app_lib::Result<ocrtool::Image, std::string> load(const std::string& path) override {
    loaded.push_back(path);
    if (path.find("missing") != std::string::npos) return app_lib::unexpected(std::string("no file"));
    return ocrtool::Image{40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 255)};
  }
  app_lib::Result<std::vector<Observation>, std::string> recognize(const ocrtool::Image& image,
                                                                   const ocrtool::RecognitionRequest& r) override {
    seen.push_back(image);
    std::string langs;
    for (auto& l : r.languages) langs += l + ";";
    return std::vector<Observation>{
        {"seen " + std::to_string(image.width) + "x" + std::to_string(image.height) + " " + langs, 0.1, 0.5, 0.5, 0.25,
         90}};
  }
  void release() override {
    std::lock_guard lk(mu);
    ++releases;
    cv.notify_all();
  }
};

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    r = p[0];
    w = p[1];
  }
  ~Pipe() {
    close_r();
    close_w();
  }
  void close_r() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void close_w() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  // Writes all of it; stops quietly when the reader is gone.
  void put(const std::string& s) const {
    for (size_t done = 0; done < s.size();) {
      const ssize_t n = ::write(w, s.data() + done, s.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
};

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  return out;
}

// Runs the whole input through serve(): its exit status and everything it answered.
std::pair<int, std::string> serve_all(const std::string& input, ocrtool::Engine& engine) {
  Pipe in, out;
  // Both pipes hold only so much: the input is written and the answers read alongside.
  std::thread writer([&] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // EPIPE instead
    in.put(input);
    in.close_w();
  });
  std::string answers;
  std::thread reader([&] { answers = read_all(out.r); });
  const int status = ocrtool::serve(in.r, out.w, engine, {});
  out.close_w();
  in.close_r();  // a writer still writing after the end gets EPIPE, not a hang
  writer.join();
  reader.join();
  return {status, answers};
}

std::string plain_file(const std::string& path, const std::string& opts = "") {
  return "file " + std::to_string(path.size()) + opts + "\n" + path;
}

TEST(OcrtoolServe, AnswersEachRequestAsTheCommandLineWould) {
  CountingEngine engine, cmdline;
  std::string pixels(3 * 2 * 4, '\x10');  // the fourth bytes say transparent: ignored
  const std::string input = plain_file("dir/shot one.webp") +
                            plain_file("x\ty.png", "\t--langs\tde-DE, fr-FR\t--output-format\tjson") +
                            plain_file("missing.webp", "\t--output-format\tlegacy") + "rgbx 3 2\t--langs\ten-US\n" +
                            pixels;
  const auto [status, answers] = serve_all(input, engine);
  EXPECT_EQ(status, 0);
  const std::string expected = ocrtool::framed(ocrtool::run({"dir/shot one.webp"}, cmdline)) +
                               ocrtool::framed(ocrtool::run(
                                   {"x\ty.png", "--langs", "de-DE, fr-FR", "--output-format", "json"}, cmdline)) +
                               ocrtool::framed(ocrtool::run({"missing.webp", "--output-format", "legacy"}, cmdline));
  ASSERT_EQ(answers.substr(0, expected.size()), expected);
  // JSON's timing differs from run to run; here the engine answers at once, both are 0.
  EXPECT_EQ(answers.substr(expected.size()), "answer 0 16 0\nseen 3x2 en-US;\n");
  EXPECT_EQ(engine.loaded, (std::vector<std::string>{"dir/shot one.webp", "x\ty.png", "missing.webp"}));
  ASSERT_EQ(engine.seen.size(), 3u);
  for (size_t i = 0; i < engine.seen[2].rgba.size(); ++i)
    EXPECT_EQ(engine.seen[2].rgba[i], i % 4 == 3 ? 255 : 0x10) << i;
  EXPECT_EQ(answers.find("answer 1 0 "), expected.find("answer 1 0 "));  // the missing file: status 1
}

TEST(OcrtoolServe, UnreadableRequestsEndTheServeMode) {
  struct Case {
    const char* name;
    std::string input;
    std::string answer;
  };
  const std::string bad = "answer 2 0 ";
  const Case cases[] = {
      {"unknown kind", "jpeg 12\n", "Error: bad request: unknown image kind\n"},
      {"no size", "file\n", "Error: bad request: unknown image kind\n"},
      {"zero pixels", "rgbx 0 5\n", "Error: bad request: image of 0 x 5 pixels\n"},
      {"too many pixels", "rgbx 40000 10\n", "Error: bad request: image of 40000 x 10 pixels\n"},
      {"cut short", "rgbx 4 4\nabc", "Error: bad request: input ended inside the request\n"},
      {"path too long", "file 99999999\n", "Error: bad request: image path of 99999999 bytes\n"},
      {"line too long", std::string(ocrtool::kMaxRequestLine + 10, 'f'), "Error: bad request: request line too long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingEngine engine;
    // A good request first: answered before the bad one ends the mode.
    const auto [status, answers] = serve_all(plain_file("a.webp") + c.input + plain_file("b.webp"), engine);
    EXPECT_EQ(status, 2);
    const std::string first = ocrtool::framed(ocrtool::run({"a.webp"}, engine));
    EXPECT_EQ(answers, first + bad + std::to_string(c.answer.size()) + "\n" + c.answer);
  }
}

TEST(OcrtoolServe, IdleModelsAreLetGoOnceAndLoadedAgainOnDemand) {
  CountingEngine engine;
  Pipe in, out;
  std::atomic<int> trimmed{0};
  ocrtool::ServeOptions opts;
  opts.release_after = std::chrono::milliseconds(50);
  opts.after_release = [&] { ++trimmed; };
  std::atomic<int> status{-1};
  std::thread server([&] { status = ocrtool::serve(in.r, out.w, engine, opts); });
  auto wait_releases = [&](int n) {
    std::unique_lock lk(engine.mu);
    return engine.cv.wait_for(lk, std::chrono::seconds(20), [&] { return engine.releases >= n; });
  };
  // Nothing loaded yet: no release while waiting for the first request.
  in.put(plain_file("a.webp"));
  EXPECT_TRUE(wait_releases(1));
  in.put(plain_file("b.webp"));
  EXPECT_TRUE(wait_releases(2));
  in.close_w();
  server.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(engine.releases, 2);  // one per idle stretch after a request, not one per timeout
  EXPECT_EQ(trimmed, 2);
  EXPECT_EQ(engine.seen.size(), 2u);
}

// Between frames the heap is trimmed once and the models stay; only a longer idle lets them go.
TEST(OcrtoolServe, BetweenFramesTheHeapIsTrimmedOnceBeforeTheModelsAreLetGo) {
  CountingEngine engine;
  Pipe in, out;
  std::vector<std::string> events;
  auto note = [&](const char* what) {
    std::lock_guard lk(engine.mu);
    events.push_back(std::string(what) + " " + std::to_string(engine.releases));
    engine.cv.notify_all();
  };
  ocrtool::ServeOptions opts;
  opts.trim_after = std::chrono::milliseconds(20);
  opts.release_after = std::chrono::milliseconds(300);
  opts.trim = [&] { note("trim"); };
  opts.after_release = [&] { note("release"); };
  std::atomic<int> status{-1};
  std::thread server([&] { status = ocrtool::serve(in.r, out.w, engine, opts); });
  auto wait_events = [&](size_t n) {
    std::unique_lock lk(engine.mu);
    return engine.cv.wait_for(lk, std::chrono::seconds(20), [&] { return events.size() >= n; });
  };
  in.put(plain_file("a.webp"));
  EXPECT_TRUE(wait_events(2));
  in.put(plain_file("b.webp"));
  EXPECT_TRUE(wait_events(4));
  in.close_w();
  server.join();
  EXPECT_EQ(status, 0);
  // The number is the releases so far: the trim comes while the models are still held.
  EXPECT_EQ(events, (std::vector<std::string>{"trim 0", "release 1", "trim 1", "release 2"}));
}

TEST(OcrtoolServe, ModeIsChosenByItsFirstArgument) {
  EXPECT_FALSE(ocrtool::parse_serve_args({}));
  EXPECT_FALSE(ocrtool::parse_serve_args({"shot.webp", "--serve"}));
  auto o = ocrtool::parse_serve_args({"--serve"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->release_after, std::chrono::minutes(5));
  o = ocrtool::parse_serve_args({"--serve", "--release-after", "7"});
  EXPECT_EQ(o->release_after, std::chrono::seconds(7));
  o = ocrtool::parse_serve_args({"--serve", "--release-after", "-1"});
  EXPECT_EQ(o->release_after, std::chrono::minutes(5));
}

}  // namespace
