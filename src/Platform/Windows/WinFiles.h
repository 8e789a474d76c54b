// Files, folders, paths and volumes; the environment; opening files with the shell.
#pragma once

#include "Windows/WinTypes.h"
#include "Windows/WinKernel.h"
#include "Windows/WinTime.h"

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u  // a FIFO, socket or device node
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif
#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

// Paths: '\\' is a separator and a drive prefix ("C:") is dropped (Platform::ToNativePath); names
// are case-sensitive except in FindFirstFileA patterns. Errors are the Windows codes for the errno.
// readlink(/proc/self/exe); every module is the program (it links statically). Too small a buffer:
// nSize-1 characters and a terminator, nSize returned, ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// The installation directory: the folder holding the running executable (the programs find each
// other and their files there), without a trailing '/'. Too small a buffer: the size needed.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);   // RuntimeDir()/windows, created on demand
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer); // RuntimeDir()/temp/, ends with '/'
// Absolute native path of a Windows-style name (ToNativePath, then relative to the current
// directory); no check that it exists. *lpFilePart, when asked, points at the last part.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);

// Shell folders. CSIDL_LOCAL_APPDATA is the per-user state folder (Platform::StateDir(), created
// when missing); others as the runtime root maps them. S_OK, or E_FAIL for an unknown folder.
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_FLAG_CREATE 0x8000
HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
// The user's pictures folder: $HOLLOWMERE_ROOT/pictures when set, else $XDG_PICTURES_DIR, the
// XDG_PICTURES_DIR of user-dirs.dirs, or ~/Pictures. FALSE for other folders, and when it is
// missing and fCreate is FALSE (then it is created with its parents).
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROGRAM_FILES 0x0026
BOOL SHGetSpecialFolderPathA(HWND hwndOwner, LPSTR lpszPath, int csidl, BOOL fCreate);
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);  // getcwd
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);                      // chdir; ERROR_DIRECTORY for a file
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);  // mkdir 0777 & umask
BOOL RemoveDirectoryA(LPCSTR lpPathName);  // rmdir; ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file
// unlink; a folder or a file without the owner's write bit (read-only) gives ERROR_ACCESS_DENIED.
BOOL DeleteFileA(LPCSTR lpFileName);
// renameat2(RENAME_NOREPLACE): ERROR_ALREADY_EXISTS when the target exists; a file on another
// volume is copied and removed.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
// Written beside the target and renamed into place; keeps mode and last-write time.
// ERROR_FILE_EXISTS when bFailIfExists and the target exists.
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
// stat: DIRECTORY, or ARCHIVE for other files; READONLY without the owner's write bit; HIDDEN
// for dot names (the Linux convention).
DWORD GetFileAttributesA(LPCSTR lpFileName);
// '*' and '?' in the last component, matched ignoring case (Platform::MatchFileName); "." and
// ".." are listed as Windows lists them (not in "/"); names in case-insensitive order.
// ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when the folder is missing.
// No short (8.3) names: cAlternateFileName is empty. The handle also closes with CloseHandle.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);  // ERROR_NO_MORE_FILES at the end
BOOL FindClose(HANDLE hFindFile);
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;
// open(2) of the native path with the disposition's flags (mode 0666 & umask); share modes are
// not enforced, attributes other than read-only are ignored. CREATE_ALWAYS and OPEN_ALWAYS on an
// existing file succeed with ERROR_ALREADY_EXISTS as the last error. Device names ("\\.\NAME"):
// only "\\.\LCD", the display's power device, opens (GetDevicePowerState reads it); every other
// device is ERROR_FILE_NOT_FOUND. Close with CloseHandle.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// read(2)/write(2) of a file from CreateFileA, repeated until done; no overlapped I/O
// (ERROR_INVALID_PARAMETER), ERROR_ACCESS_DENIED without the access asked at open,
// ERROR_INVALID_HANDLE for a handle that is no open file (the display device included).
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);

// getenv; ERROR_ENVVAR_NOT_FOUND when unset; too small a buffer: the size needed.
DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);

// statfs of the folder the root path names (a drive prefix is dropped, so "C:\\" is "/"); the
// file-system name is the kernel's in upper case ("EXT4", "BTRFS", "NTFS" for ntfs/ntfs3, ...,
// "UNKNOWN" for others), the serial number the device id. Volume name empty; no ERROR_NOT_READY.
BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);

#define SE_ERR_FNF 2
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_NOASSOC 31
// Only the "open" verb (or none): a missing file gives SE_ERR_FNF (2), else the file is handed to
// xdg-open in a detached process and 33 is returned; no xdg-open, or another verb: SE_ERR_NOASSOC.
// The owner window and show command are ignored; parameters are passed after the file.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd);
