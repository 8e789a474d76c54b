// The settings module's playlist texts: an M3U file the user adds and its stored list.
#include <cstdint>
#include <string>

#include "PlaylistImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FilterPlaylistEntries(text, "/nonexistent/");
  // Relative names under "/" reach real folders, devices and files of the machine.
  FilterPlaylistEntries(text, "/");
  FilterPlaylistEntries(text, std::string());
  return 0;
}
