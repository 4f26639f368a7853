// What a file drop from another application becomes for the page: local paths only, decoded.
#include <gtest/gtest.h>

#include "platform/linux/file_drop.h"

using app_lib::platform::drop_payload_json;
using app_lib::platform::local_paths_from_uri_list;

TEST(FileDrop, UriListBecomesLocalPaths) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  } cases[] = {
      {"file:///home/u/a.m4a\r\nfile:///home/u/b.wav\r\n", {"/home/u/a.m4a", "/home/u/b.wav"}},
      {"file:///home/u/dir%20with%20space/n%C3%B6te.mp3", {"/home/u/dir with space/nöte.mp3"}},
      {"# a comment\r\n\r\n  file:///tmp/x.ogg  \r\n", {"/tmp/x.ogg"}},
      {"file://localhost/tmp/y.ogg", {"/tmp/y.ogg"}},
      // Other schemes, remote hosts and non-UTF-8 names are not files the page can import.
      {"https://example.com/a.mp3\r\nfile://otherhost/a.mp3\r\nsmb://nas/a.mp3", {}},
      {"file:///tmp/%FF%FE.wav\r\nfile:///tmp/ok.wav", {"/tmp/ok.wav"}},
      {"not a uri\r\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(local_paths_from_uri_list(c.list), c.paths) << c.list;
}

TEST(FileDrop, PayloadEscapesEveryPath) {
  EXPECT_EQ(drop_payload_json({}), R"({"paths":[]})");
  EXPECT_EQ(drop_payload_json({"/tmp/a\"b\\c.m4a", "/tmp/line\nbreak.wav"}),
            R"({"paths":["/tmp/a\"b\\c.m4a","/tmp/line\u000abreak.wav"]})");
}
