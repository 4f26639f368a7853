#pragma once
// Gzip-compressed tar archives built at test time (libarchive), for the model downloads: plain
// files, folders and symbolic links under any path, hostile ones included ("../x", "/abs").
//
//   std::string tgz = test_support::make_tgz({TarEntry::file("m/weights.bin", "w"), TarEntry::symlink("m/l", "/tmp")});
//   backend.script("/m.tgz", Answer::streamed({tgz}, true));
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct TarEntry {
  enum Kind { File, Dir, Symlink };
  std::string path;
  std::string data;
  Kind kind = File;
  std::string link;  // a symbolic link's target

  static TarEntry file(std::string path, std::string data) { return {std::move(path), std::move(data), File, {}}; }
  static TarEntry dir(std::string path) { return {std::move(path), {}, Dir, {}}; }
  static TarEntry symlink(std::string path, std::string target) { return {std::move(path), {}, Symlink, std::move(target)}; }
};

std::string make_tgz(const std::vector<TarEntry>& entries);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace test_support
