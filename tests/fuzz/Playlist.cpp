// Playlist texts: the stored list, and the M3U and PLS files inside it.
#include <cstdint>
#include <string>

#include "Sound/Playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseM3u(text, "/nonexistent/");
  ParsePls(text, "");
  ReadPlaylist(text);
  return 0;
}
