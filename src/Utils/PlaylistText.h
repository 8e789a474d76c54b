// The text of playlist files: M3U (and M3U8) lines and PLS "FileN=" entries.
#pragma once

#include <string>
#include <vector>

// The lines of a text split at line feeds, a carriage return before one dropped (lists written
// on Windows); a final line without a line feed counts, an empty text has none.
std::vector<std::string> PlaylistLines(const std::string& text);
// The entries of an M3U text (paths, "#" lines skipped) or of a PLS text ("FileN=" lines), each
// relative name prefixed with folder (which ends in '/' or is empty).
std::vector<std::string> ParseM3u(const std::string& text, const std::string& folder);
std::vector<std::string> ParsePls(const std::string& text, const std::string& folder);
// Whether the name ends in ".ext" (ext without the dot), compared without regard to case.
bool HasExtension(const std::string& name, const char* ext);
// Whether a playlist's file is played as an Ogg stream: its name ends in "ogg" in lower case,
// compared exactly; any other name ("X.OGG" too) plays through the file playback graph.
bool IsOggTrackName(const std::string& name);
