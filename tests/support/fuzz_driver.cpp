// A stand-in for libFuzzer where the build has none (GCC): runs the target on every file of the
// given corpus folders, then on random and mutated inputs until -max_total_time seconds passed
// (-runs=N bounds the count instead). The flags are libFuzzer's, so one command line serves both:
// -dict=FILE gives the tokens the mutations insert (libFuzzer's dictionary lines, `"value"` or
// `name="value"` with \xNN escapes; without one, tokens of the MCP requests), -timeout=N ends the
// run with an abort when one input takes longer than N seconds, after writing that input to
// <-artifact_prefix>timeout-input.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

unsigned g_timeout = 0;
const std::string* g_current = nullptr;  // the input being run, kept for the time-out report
std::string g_artifact = "timeout-input";

void run(const std::string& input) {
  g_current = &input;
  if (g_timeout) ::alarm(g_timeout);
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  if (g_timeout) ::alarm(0);
}

std::vector<std::string> g_tokens;

// One dictionary line's value: the text between the first and the last double quote.
std::string dict_value(const std::string& line) {
  const auto a = line.find('"'), b = line.rfind('"');
  if (a == std::string::npos || b <= a) return {};
  std::string out;
  for (std::size_t i = a + 1; i < b; ++i) {
    if (line[i] == '\\' && i + 1 < b) {
      const char c = line[++i];
      if (c == 'x' && i + 2 < b) {
        out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += c;
      }
    } else {
      out += line[i];
    }
  }
  return out;
}

std::string mutate(std::string s, std::mt19937_64& rng, const std::vector<std::string>& seeds) {
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 7) {
      case 0:  // flip a byte
        if (!s.empty()) s[pos % s.size()] = static_cast<char>(rng());
        break;
      case 1:  // insert random bytes
        s.insert(pos, std::string(1 + rng() % 16, static_cast<char>(rng())));
        break;
      case 2:  // erase a run
        if (!s.empty()) s.erase(pos % s.size(), 1 + rng() % 32);
        break;
      case 3: {  // splice in a piece of another seed
        const std::string& o = seeds[rng() % seeds.size()];
        if (!o.empty()) {
          const std::size_t from = rng() % o.size();
          s.insert(pos, o.substr(from, 1 + rng() % 64));
        }
        break;
      }
      case 4: {  // a token the grammar cares about
        if (!g_tokens.empty()) {
          s.insert(pos, g_tokens[rng() % g_tokens.size()]);
          break;
        }
        static const char* tokens[] = {"\r\n",
                                       "\r\n\r\n",
                                       ":",
                                       "{",
                                       "}",
                                       "\"",
                                       "[",
                                       "]",
                                       "\\u0000",
                                       "Content-Length: 99999999\r\n",
                                       "Origin: null\r\n",
                                       "\"id\":",
                                       "\"method\":\"tools/call\"",
                                       "\xff\xfe",
                                       "null"};
        s.insert(pos, tokens[rng() % std::size(tokens)]);
        break;
      }
      case 5:  // duplicate a run
        if (!s.empty()) s.insert(pos, s.substr(pos % s.size(), 1 + rng() % 128));
        break;
      default:  // truncate
        s.resize(pos);
    }
  }
  if (s.size() > (1u << 20)) s.resize(1u << 20);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  long runs = -1;
  unsigned timeout = 0;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("-max_total_time=", 0) == 0)
      seconds = std::stod(a.substr(16));
    else if (a.rfind("-runs=", 0) == 0)
      runs = std::stol(a.substr(6));
    else if (a.rfind("-timeout=", 0) == 0)
      timeout = static_cast<unsigned>(std::stoul(a.substr(9)));
    else if (a.rfind("-artifact_prefix=", 0) == 0)
      g_artifact = a.substr(17) + "timeout-input";
    else if (a.rfind("-dict=", 0) == 0) {
      std::ifstream in(a.substr(6));
      for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
          if (auto v = dict_value(line); !v.empty()) g_tokens.push_back(v);
    } else if (a.rfind("-", 0) == 0)
      continue;  // other libFuzzer flags
    else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a)) {
        std::ifstream in(e.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  if (timeout > 0)
    std::signal(SIGALRM, [](int) {
      // Only async-signal-safe calls: the input goes to the artifact file, then the run aborts.
      static const char msg[] = "fuzz driver: an input ran past -timeout; it is in the artifact file\n";
      const int fd = ::open(g_artifact.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0 && g_current) (void)!::write(fd, g_current->data(), g_current->size());
      if (fd >= 0) ::close(fd);
      (void)!::write(2, msg, sizeof msg - 1);
      std::abort();
    });
  g_timeout = timeout;
  for (const auto& s : seeds) run(s);
  if (seeds.empty()) seeds.emplace_back("GET /health HTTP/1.1\r\n\r\n");
  std::mt19937_64 rng(std::random_device{}());
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long n = 0;
  while ((runs < 0 || n < runs) && std::chrono::steady_clock::now() < end) {
    std::string input = rng() % 16 == 0 ? std::string(rng() % 4096, '\0') : seeds[rng() % seeds.size()];
    if (input.size() && input[0] == '\0')
      for (auto& c : input) c = static_cast<char>(rng());
    run(mutate(std::move(input), rng, seeds));
    ++n;
  }
  std::printf("%s: %zu seeds, %ld inputs in %.0f s, no failure\n", name.c_str(), seeds.size(), n, seconds);
  return 0;
}
