#pragma once
// Gzip-compressed tar archives built at test time (libarchive), for the model downloads: plain
// files, folders, symbolic and hard links, named pipes under any path, hostile ones included ("../x", "/abs").
// One definition for every test: two structs of this name in one binary break each other.
//
//   std::string tgz = test_support::make_tgz({TarEntry::file("m/weights.bin", "w"), TarEntry::symlink("m/l", "/tmp")});
//   backend.script("/m.tgz", Answer::streamed({tgz}, true));
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo };
  std::string path;
  std::string data;
  Kind kind = File;
  std::string link;   // a link's target
  unsigned mode = 0;  // 0: the kind's usual mode

  static TarEntry file(std::string path, std::string data, unsigned mode = 0) {
    return {std::move(path), std::move(data), File, {}, mode};
  }
  static TarEntry dir(std::string path) { return {std::move(path), {}, Dir, {}}; }
  static TarEntry symlink(std::string path, std::string target) {
    return {std::move(path), {}, Symlink, std::move(target)};
  }
  static TarEntry hardlink(std::string path, std::string target) {
    return {std::move(path), {}, Hardlink, std::move(target)};
  }
  static TarEntry fifo(std::string path) { return {std::move(path), {}, Fifo, {}}; }
};

std::string make_tgz(const std::vector<TarEntry>& entries);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace test_support
