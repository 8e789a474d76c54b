// The playlist's entries: the stored "PlayList" text and the playlist files the user adds.
#pragma once

#include <string>
#include <vector>

// Whether the path names an existing regular file (no folder, FIFO or device).
bool IsRegularFile(const std::string& path);
// The entries of a text (one name a line, LF or CR LF): blank and "#" lines dropped, relative
// names taken in folder (empty or ending in a separator), kept when they name regular files.
std::vector<std::string> FilterPlaylistEntries(const std::string& text, const std::string& folder);
// Whether the file is a playlist by its extension: "m3u", "m3u8" or "pls", in any case.
bool IsPlaylistFile(const std::string& path);
// The entries of a playlist's text: M3U and M3U8 (UTF-8, its byte-order mark dropped) by lines,
// PLS by its "FileN=" lines; names relative to folder; only regular files are kept.
std::vector<std::string> ParsePlaylistFile(const std::string& text, const std::string& folder, bool pls);
// Reads the playlist file at path (any line length); no entries when it cannot be read.
std::vector<std::string> ReadPlaylistFile(const std::string& path);
// folder and name with one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name);
// The stored form: every entry followed by a line feed.
std::string JoinPlaylist(const std::vector<std::string>& entries);
