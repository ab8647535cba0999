/*
 * Trims and compares text byte by byte; bytes outside A to Z are compared unchanged.
 */
#include "common/text.h"

namespace wv {
namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trimSpace(std::string_view s) {
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  // A non-blank exists here, so the last search succeeds: " ab " gives 2 - 1 + 1 = 2 characters.
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

}  // namespace wv
