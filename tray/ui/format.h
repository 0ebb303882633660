// printf-style text for the painters, returned as the UTF-16 the canvas draws.
#pragma once
#include <cstdio>
#include <string>

#include "tray/services/text_utils.h"

namespace ks::tray {

// The whole text however long it runs: a fixed buffer would cut a sentence (or a UTF-8
// sequence) short without a word.
template <class... Args>
std::u16string fmt(const char* format, Args... args) {
  char local[256];
  const int n = std::snprintf(local, sizeof local, format, args...);
  if (n < 0) return {};
  if (size_t(n) < sizeof local) return from_utf8(std::string_view(local, size_t(n)));
  std::string text(size_t(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(size_t(n));
  return from_utf8(text);
}

}  // namespace ks::tray
