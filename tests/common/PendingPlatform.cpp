// Weak stand-ins for platform functions that are declared but not yet implemented in
// src/Platform. A real definition always replaces these; delete each once it exists.
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"

__attribute__((weak)) BOOL IsWow64Process(HANDLE, PBOOL Wow64Process) {
  if (!Wow64Process) return FALSE;
  *Wow64Process = FALSE;
  return TRUE;
}
