// Registry: a typed, file-backed tree in Platform::ConfigDir()/registry.dat (see RuntimeRoot.h and
// RegistryStore.h). Every change is read-modify-written under an exclusive lock and replaces the file
// atomically, so processes share it; reads see other processes' writes. A corrupt store is set aside
// (registry.corrupt-<time>) with one warning and the tree starts empty. Key and value names compare
// without regard to ASCII case and keep their case; data are the raw bytes given (REG_SZ included:
// ANSI text is not widened, so a string set without its NUL reads back without it, as on Windows).
// The 32- and 64-bit views are one tree. Reg* functions return Win32 codes and leave GetLastError alone.
#pragma once

#include "Windows/WinTypes.h"
#include "Windows/WinKernel.h"
#include "Windows/WinTime.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

typedef DWORD REGSAM;
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif
#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define REG_NOTIFY_CHANGE_NAME 0x1u
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x2u
#define REG_NOTIFY_CHANGE_LAST_SET 0x4u
#define REG_NOTIFY_CHANGE_SECURITY 0x8u
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000u

// Access rights are checked per handle as on Windows (KEY_QUERY_VALUE to read, KEY_SET_VALUE to write,
// ...); predefined keys have every right. A handle names its key by path: after RegDeleteKeyA its calls
// give ERROR_KEY_DELETED, and a key re-created under the same path is reached again (Windows: stays deleted).
// A sub key may not start with '\\' or hold empty parts (ERROR_BAD_PATHNAME); one trailing '\\' is ignored.

// Opens an existing key; ulOptions ignored; ERROR_FILE_NOT_FOUND when missing.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Creates missing keys (KEY_CREATE_SUB_KEY on hKey needed then); class, options and security ignored;
// NULL lpSubKey acts as "".
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
// Also completes the key's pending notifications (sets their events), as on Windows.
LONG RegCloseKey(HKEY hKey);
// NULL/"" name: the default value. NULL lpData: size query. Buffer too small: ERROR_MORE_DATA and the size.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
// Stores exactly cbData bytes with the type (REG_DWORD of another size included, as Windows does).
// A store that cannot be written gives ERROR_DISK_FULL, ERROR_WRITE_PROTECT (read-only file
// system), ERROR_ACCESS_DENIED or ERROR_CANTWRITE, as the file system answered.
// A value of HKCU's Run key is also an XDG autostart entry (WinAutostart.h): its text is the entry's
// command, and an empty or non-text value (or RegDeleteValueA) removes the entry.
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
// Subkeys in case-insensitive name order; the class is always empty.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// Values in creation order; a name or data buffer too small gives ERROR_MORE_DATA (*lpcbData = size).
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Lengths are in characters without the NUL (names) and bytes (data); class and security size are 0.
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime);
// NULL/"" name: the default value; ERROR_FILE_NOT_FOUND when the value is missing.
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// A key with subkeys, or a root, is not deleted (ERROR_ACCESS_DENIED); "" deletes hKey's own key.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Validates the handle only: every change is already fsync'ed when its call returns.
LONG RegFlushKey(HKEY hKey);
// Sets hEvent once when a value (REG_NOTIFY_CHANGE_LAST_SET) or the subkey list (REG_NOTIFY_CHANGE_NAME)
// of the key (or its subtree) changes, also by another process (inotify on the store folder), or when
// the key is deleted or hKey closed; then the caller registers again. Attribute and security filters
// never fire. Registrations outlive the registering thread (as with REG_NOTIFY_THREAD_AGNOSTIC).
// fAsynchronous FALSE blocks until the change.
LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                             BOOL fAsynchronous);
