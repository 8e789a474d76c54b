// The playlist's entries: the stored "PlayList" text and the playlist files the user adds.
#pragma once

#include <string>
#include <vector>

// Whether the path names an existing regular file (no folder, FIFO or device).
bool IsRegularFile(const std::string& path);
// The entries of a text (one name a line, LF or CR LF): blank and "#" lines dropped, relative
// names taken in folder (empty or ending in a separator), kept when they name regular files.
std::vector<std::string> FilterPlaylistEntries(const std::string& text, const std::string& folder);
// The entries of the M3U playlist at path (any line length, a UTF-8 byte-order mark dropped),
// relative names taken in its folder; no entries when it cannot be read.
std::vector<std::string> ReadM3uPlaylist(const std::string& path);
// folder and name with one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name);
// The stored form: every entry followed by a line feed.
std::string JoinPlaylist(const std::vector<std::string>& entries);
