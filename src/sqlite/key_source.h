#pragma once
// Where a database opener gets its key: the keyring in the application, a fixed key in tests.
// The key text (64 hex digits) is never logged.
#include <functional>
#include <string>

#include "base/error.h"

namespace app_lib::sqlite {

struct KeySource {
  // Whether a key is stored: tells a first run from a lost key. An error when the store cannot
  // be read (a locked keyring): that is neither, and must never be taken for a lost key.
  std::function<Res<bool>()> has_entry;
  // The key, created on first use.
  std::function<Res<std::string>()> get_or_create;
};

}  // namespace app_lib::sqlite
