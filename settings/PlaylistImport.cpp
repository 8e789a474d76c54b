/*
 * Turns playlist text into a list of names that exist as regular files, and back into the stored
 * form. A playlist file is read whole, stripped of its byte-order mark and handed to
 * FilterPlaylistEntries, which stored text can enter directly. Dropped entries are logged, so they
 * also reach the module's kept warnings once StartModuleLog has run.
 */
#include "PlaylistImport.h"

#include <cstdio>

#include "Utils/CLogFile.h"
#include "Utils/PlaylistText.h"
#include "Windows/Windows.h"

namespace {

// A playlist larger than this is no playlist.
const size_t kMaxPlaylistBytes = 4u << 20;

std::string WithoutByteOrderMark(const std::string& text) {
  // A text shorter than three bytes compares unequal, so it needs no length check.
  return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
}

std::vector<std::string> KeepRegularFiles(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    // The store keeps the list as one text that ends at a zero byte: such an entry would cut
    // off every entry after it.
    if (n.find('\0') != std::string::npos) {
      g_Log.Printf("Error: Playlist entry \"%s\" has a zero byte: left out.\n", n.c_str());
      continue;
    }
    if (IsRegularFile(n)) {
      out.push_back(n);
    } else {
      g_Log.Printf("Warning: Playlist entry \"%s\" is no file here: left out.\n", n.c_str());
    }
  }
  return out;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  // As a C string the path would end at the zero byte, and a different, shorter name would be
  // tested.
  if (path.empty() || path.find('\0') != std::string::npos) return false;  // no such name
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

std::vector<std::string> FilterPlaylistEntries(const std::string& text, const std::string& folder) {
  return KeepRegularFiles(ParseM3u(text, folder));
}

std::vector<std::string> ReadM3uPlaylist(const std::string& path) {
  if (!IsRegularFile(path)) return {};
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  bool ok = true;
  while (ok && ReadFile(f, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
    text.append(buffer, n);
    // Checked after each block, so at most one buffer beyond the limit is held. An oversized file
    // gives no entries at all, not a shortened list.
    ok = text.size() <= kMaxPlaylistBytes;
  }
  CloseHandle(f);
  if (!ok) return {};
  const size_t slash = path.find_last_of("/\\");
  // The separator stays on: "/music/a.m3u" gives "/music/", the form FilterPlaylistEntries
  // expects. A bare file name gives an empty folder.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return FilterPlaylistEntries(WithoutByteOrderMark(text), folder);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

std::string JoinPlaylist(const std::vector<std::string>& entries) {
  std::string text;
  // The last entry gets its line feed too, and an empty list gives an empty text.
  for (const std::string& e : entries) text += e + "\n";
  return text;
}
