/*
 * Turns playlist text into a list of track paths without touching the disk. Both parsers take
 * their lines from PlaylistLines, drop those that name no track, and pass the rest through
 * Relative, keeping file order and duplicates.
 */
#include "Utils/PlaylistText.h"

#include <cctype>
#include <cstring>

namespace {

bool IsAbsolute(const std::string& name) {
  // A colon in second place marks a drive path, so "C:\a.ogg" gets no folder prefix.
  return !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
}

std::string Relative(const std::string& name, const std::string& folder) {
  return IsAbsolute(name) ? name : folder + name;
}

}  // namespace

std::vector<std::string> PlaylistLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // When no line feed was left, this passes the text's size and ends the loop.
    start = end + 1;
  }
  return lines;
}

// ASCII letters compared without case; other bytes (UTF-8 among them) as they are.
static bool SameIgnoringCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x < 0x80 ? std::tolower(x) : x) != (y < 0x80 ? std::tolower(y) : y)) return false;
    // Both bytes are zero here, so the strings ended together; stopping avoids reading past their
    // terminators.
    if (!x) return true;
  }
  return true;
}

bool HasExtension(const std::string& name, const char* ext) {
  const size_t n = std::strlen(ext);
  // Comparing n + 1 bytes includes the terminator.
  return name.size() > n && name[name.size() - n - 1] == '.' && SameIgnoringCase(name.c_str() + name.size() - n, ext, n + 1);
}

std::vector<std::string> ParseM3u(const std::string& text, const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& line : PlaylistLines(text))
    if (!line.empty() && line[0] != '#') out.push_back(Relative(line, folder));
  return out;
}

std::vector<std::string> ParsePls(const std::string& text, const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& line : PlaylistLines(text)) {
    if (line.size() < 6 || !SameIgnoringCase(line.c_str(), "File", 4)) continue;
    const size_t eq = line.find('=');
    // The first non-digit after "File" must be the equals sign: "File12=a.ogg" passes with eq at
    // 6, while "File=a.ogg", "FileX=a.ogg" and an empty value are skipped.
    if (eq == std::string::npos || eq == 4 || line.find_first_not_of("0123456789", 4) != eq || eq + 1 >= line.size())
      continue;
    out.push_back(Relative(line.substr(eq + 1), folder));
  }
  return out;
}

bool IsOggTrackName(const std::string& name) { return name.size() >= 3 && name.compare(name.size() - 3, 3, "ogg") == 0; }
