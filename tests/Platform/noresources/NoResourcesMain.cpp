// A program with no resource list: it links the empty default table and finds nothing.
#include <cstdio>

#include "Windows/Windows.h"

// Returning TRUE lets an enumeration go on. Nothing here records a call: the test judges by the
// enumeration's own result and the last error.
static BOOL CALLBACK Unexpected(HMODULE, LPSTR, LONG_PTR) { return TRUE; }

int main() {
  int failures = 0;
  // Counts a failure and carries on, so one run reports each failed check.
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      std::printf("FAILED: %s (error %u)\n", what, GetLastError());
      ++failures;
    }
  };
  check(hm_resource_count == 0, "empty table");
  check(FindResourceA(nullptr, "#1", RT_RCDATA) == nullptr, "FindResourceA finds nothing");
  // The last error must be read before another platform call can replace it.
  check(GetLastError() == static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND), "no resource data");
  check(!EnumResourceTypesA(nullptr, Unexpected, 0), "EnumResourceTypesA reports no data");
  check(GetLastError() == static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND), "no resource data on enumeration");
  check(GetModuleHandleA(nullptr) != nullptr, "module handle");
  if (failures == 0) std::printf("no resources: ok\n");
  return failures == 0 ? 0 : 1;
}
