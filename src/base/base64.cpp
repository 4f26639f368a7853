#include "base/base64.h"

#include <array>

namespace app_lib {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const uint8_t> in) {
  std::string out;
  out.reserve(4 * ((in.size() + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = in.size() - i;
  if (rest == 1) {
    uint32_t n = uint32_t(in[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64url_encode(std::span<const uint8_t> bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

Result<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return unexpected("invalid length " + std::to_string(text.size()));
  std::vector<uint8_t> out(text.size() / 4 * 3);
  uint8_t* o = out.data();
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  // Every group but the last: four symbols of the alphabet, three bytes. A group with anything
  // else is read again below, symbol by symbol, for the error.
  size_t g = 0;
  for (const size_t body = text.empty() ? 0 : text.size() - 4; g < body; g += 4) {
    const int8_t a = kTable[in[g]], b = kTable[in[g + 1]], c = kTable[in[g + 2]], d = kTable[in[g + 3]];
    if ((a | b | c | d) < 0) break;
    const uint32_t n = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    o[0] = static_cast<uint8_t>(n >> 16);
    o[1] = static_cast<uint8_t>(n >> 8);
    o[2] = static_cast<uint8_t>(n);
    o += 3;
  }
  for (; g < text.size(); g += 4) {
    const bool last = g + 4 == text.size();
    int pad = 0;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[g + k];
      if (c == '=') {
        // Padding only at the end of the last group, at most two, nothing after it.
        if (!last || k < 2) return unexpected("invalid padding at offset " + std::to_string(g + k));
        ++pad;
        n <<= 6;
        continue;
      }
      if (pad > 0) return unexpected("invalid padding at offset " + std::to_string(g + k));
      const int8_t v = kTable[static_cast<uint8_t>(c)];
      if (v < 0) return unexpected("invalid symbol at offset " + std::to_string(g + k));
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    // Canonical form: bits below the last real byte are zero.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0))
      return unexpected("invalid last symbol at offset " + std::to_string(g + 3 - pad));
    *o++ = static_cast<uint8_t>(n >> 16);
    if (pad < 2) *o++ = static_cast<uint8_t>(n >> 8);
    if (pad < 1) *o++ = static_cast<uint8_t>(n);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Result<std::vector<uint8_t>, std::string> hex_decode(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (s.size() % 2 != 0) return unexpected(std::string("odd number of digits"));
  std::vector<uint8_t> out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = value(s[i]), lo = value(s[i + 1]);
    if (hi < 0) return unexpected("invalid character at position " + std::to_string(i));
    if (lo < 0) return unexpected("invalid character at position " + std::to_string(i + 1));
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace app_lib
