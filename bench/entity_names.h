// Made-up entity names for the benchmarks of the wiki's storage and resolver: three syllables
// per word, two words and a number, so every name is distinct and names share no more than
// real ones do.
#pragma once

#include <string>

namespace bench_names {

inline std::string word(int i) {
  static const char* syl[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa",
                              "qu", "di", "ge", "hu", "jo", "be", "fi", "wy", "xo", "ce"};
  std::string w;
  for (int k = 0, x = i; k < 3; ++k, x /= 20) w += syl[(x + k * 7) % 20];
  return w;
}

inline std::string entity_name(int i) { return word(i) + " " + word(i * 7 + 3) + " " + std::to_string(i); }

}  // namespace bench_names
