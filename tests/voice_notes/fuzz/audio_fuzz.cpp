// The audio reader on mutated WAV, MP3, M4A, Ogg, FLAC (and the other accepted containers), and on
// text that names other resources: every input decodes or is refused, within bounded work, and
// nothing reaches for the network (a network socket or a name lookup aborts the run).
#include <netdb.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "voice_notes/decode.h"

extern "C" int socket(int domain, int type, int protocol) {
  if (domain == AF_INET || domain == AF_INET6) {
    std::fputs("audio fuzz: the reader opened a network socket\n", stderr);
    std::abort();
  }
  return static_cast<int>(::syscall(SYS_socket, domain, type, protocol));
}

extern "C" int getaddrinfo(const char* node, const char*, const struct addrinfo*, struct addrinfo**) {
  std::fprintf(stderr, "audio fuzz: the reader looked up \"%s\"\n", node ? node : "");
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace decode = app_lib::audio_notes::decode;
  // The name's extension steers the probe; users rename files, so any input meets any hint.
  static const char* const kHints[] = {"wav",  "mp3",  "m4a", "aac",  "ogg",  "opus",
                                       "flac", "webm", "caf", "aiff", nullptr};
  const char* hint = kHints[size % std::size(kHints)];
  auto reader = decode::AudioReader::open(decode::memory_source(std::vector<std::uint8_t>(data, data + size)),
                                          hint ? std::optional<std::string>(hint) : std::nullopt);
  if (!reader) return 0;
  // A header may claim hours of audio: a minute of output is enough to walk every code path.
  std::vector<float> piece;
  for (std::size_t total = 0; total < 60 * static_cast<std::size_t>(decode::kOutputRate);) {
    piece.clear();
    auto more = reader->read(piece, 1 << 16);
    if (!more || !*more) break;
    total += piece.size();
  }
  return 0;
}
