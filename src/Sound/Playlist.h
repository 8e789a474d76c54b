// The user's playlist: the "PlayList" text (one path per line) turned into the files to play.
#pragma once

#include <string>
#include <vector>

// Splits the text at line feeds (a carriage return before one is dropped, as in lists written
// on Windows), skips blank lines and "#" lines, and keeps each entry that names an existing
// regular file; a missing entry, a folder, a FIFO or a device is skipped with a log line. An
// entry that is an M3U or PLS playlist file (any case) is replaced by its own entries, names
// relative to its folder; those are not expanded further.
std::vector<std::string> ReadPlaylist(const std::string& text);
// The entries of an M3U text (paths, "#" lines skipped) or of a PLS text ("FileN=" lines), each
// relative name prefixed with folder (which ends in '/' or is empty).
std::vector<std::string> ParseM3u(const std::string& text, const std::string& folder);
std::vector<std::string> ParsePls(const std::string& text, const std::string& folder);
// Whether the name ends in ".ext" (ext without the dot), compared without regard to case.
bool HasExtension(const std::string& name, const char* ext);
