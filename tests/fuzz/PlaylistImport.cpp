// Playlist files the user adds in the settings module (M3U, M3U8, PLS) and its stored list.
#include <cstdint>
#include <string>

#include "PlaylistImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParsePlaylistFile(text, "/nonexistent/", false);
  ParsePlaylistFile(text, "/nonexistent/", true);
  // Relative names under "/" reach real folders, devices and files of the machine.
  ParsePlaylistFile(text, "/", false);
  FilterPlaylistEntries(text, std::string());
  return 0;
}
