/*
 * Turns the user's list of paths into the list of files to play, in the order given and with
 * duplicates kept. ReadPlaylist filters the lines through Playable and opens any M3U or PLS file
 * to put its entries in its place. Whatever cannot be used is logged and left out, so an empty
 * result is possible.
 */
#include "Sound/Playlist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Utils/CLogFile.h"
#include "Windows/Windows.h"

namespace {

// A playlist file larger than this is no playlist.
const long kMaxPlaylistBytes = 1 << 20;

// Whether the entry is a regular file to play; logs why not.
bool Playable(const std::string& name) {
  const DWORD a = GetFileAttributesA(name.c_str());
  const char* why = nullptr;
  // This value has every bit set, so it must be tested before the single attribute bits.
  if (a == INVALID_FILE_ATTRIBUTES)
    why = "is missing";
  else if (a & FILE_ATTRIBUTE_DIRECTORY)
    why = "is a folder";
  else if (a & FILE_ATTRIBUTE_DEVICE)
    why = "is not a regular file";
  if (why) g_Log.Printf("Warning: playlist entry \"%s\" %s, skipped\n", name.c_str(), why);
  return why == nullptr;
}

// The file's text; "" when read, else why not.
std::string ReadSmallFile(const std::string& name, std::string* text) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return std::strerror(errno);
  char buffer[4096];
  size_t n;
  text->clear();
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
    text->append(buffer, n);
    if (text->size() > static_cast<size_t>(kMaxPlaylistBytes)) {
      std::fclose(f);
      return "it is larger than 1 MB, more than a playlist holds";
    }
  }
  // A read of 0 bytes means either the end or an error, and ferror tells them apart. The text is
  // taken before fclose, which may change errno.
  const std::string why = std::ferror(f) ? std::strerror(errno) : "";
  std::fclose(f);
  return why;
}

}  // namespace

std::vector<std::string> ReadPlaylist(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : PlaylistLines(text)) {
    if (line.empty() || line[0] == '#' || !Playable(line)) continue;
    const bool m3u = HasExtension(line, "m3u") || HasExtension(line, "m3u8"), pls = HasExtension(line, "pls");
    if (!m3u && !pls) {
      out.push_back(line);
      continue;
    }
    std::string body;
    const std::string why = ReadSmallFile(line, &body);
    if (!why.empty()) {
      g_Log.Printf("Warning: playlist file \"%s\" cannot be read (%s), skipped\n", line.c_str(), why.c_str());
      continue;
    }
    // The separator stays in the folder: "music/a.m3u" gives "music/", and a bare "a.m3u" gives an
    // empty folder.
    const size_t slash = line.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : line.substr(0, slash + 1);
    // Playlists named inside a playlist are dropped, so two lists that name each other cannot
    // cause endless expansion.
    for (const std::string& entry : m3u ? ParseM3u(body, folder) : ParsePls(body, folder))
      if (Playable(entry) && !HasExtension(entry, "m3u") && !HasExtension(entry, "m3u8") && !HasExtension(entry, "pls"))
        out.push_back(entry);
  }
  return out;
}
