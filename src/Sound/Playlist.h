// The user's playlist: the "PlayList" text (one path per line) turned into the files to play.
#pragma once

#include <string>
#include <vector>

#include "Utils/PlaylistText.h"

// Splits the text at line feeds (a carriage return before one is dropped, as in lists written
// on Windows), skips blank lines and "#" lines, and keeps each entry that names an existing
// regular file; a missing entry, a folder, a FIFO or a device is skipped with a log line. An
// entry that is an M3U or PLS playlist file (any case) is replaced by its own entries, names
// relative to its folder; those are not expanded further.
std::vector<std::string> ReadPlaylist(const std::string& text);
