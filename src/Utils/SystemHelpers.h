// Small system services shared by several subsystems.
#pragma once

#include <string>
#include <vector>

#include "Windows/Windows.h"

// Whether this is a 32-bit process on 64-bit Windows.
bool IsWow64();

// The REG_SZ value's text, up to its first zero byte and never past its stored size. S_OK or
// E_FAIL (missing key or value, another type, read error); an empty value leaves out unchanged.
// b64Bit selects the 64-bit registry view when the process runs under WOW64.
HRESULT ReadRegistryString(HKEY root, const std::string& subKey, const std::string& valueName,
                           std::string& out, bool b64Bit);
// Creates the key when missing and stores value as REG_SZ. S_OK, E_FAIL when the key cannot be
// made, else HRESULT_FROM_WIN32 of the write's error (a full disk, a read-only file system...).
HRESULT WriteRegistryString(HKEY root, const std::string& subKey, const std::string& valueName,
                            const std::string& value, bool b64Bit);

// The running program's full path, however long (MAX_PATH is no bound of the file system: the
// buffer grows up to the 32767 characters of an extended-length path); empty when unknown.
std::string OwnModuleFileName();

// The program's installation directory (empty until set): the stored "AppPath", else the folder
// of the running executable (InstallationDirectoryOf).
const std::string& InstallationDirectory();
void SetInstallationDirectory(const std::string& directory);
// A file of the installation directory; empty when that is not known.
std::string InstalledFilePath(const std::string& name);
// The installation directory from the stored text and the running executable's path: the stored
// text, else the executable's folder (up to and with its last separator); empty when neither is
// known.
std::string InstallationDirectoryOf(const std::string& stored, const std::string& executable);

// Reads a text file from the main storage and splits it at every line feed and every carriage
// return (each a separator of its own; empty pieces stay). A missing or empty file logs an
// error and leaves the list unchanged; returns whether the list was replaced.
bool LoadStringsFile(const std::string& fileName, std::vector<std::string>& lines);
