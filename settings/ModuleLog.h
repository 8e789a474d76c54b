// The settings module's log lines: the module keeps no log file of its own (the renderer's file is
// the renderer's), so its refusals and warnings go to stderr and into the dialog that is open.
#pragma once

#include <string>

#include "Windows/Windows.h"

// From now on every "Error:" or "Warning:" line of g_Log also goes to stderr and is kept for
// ShowModuleRefusals.
void StartModuleLog();
// The kept lines since the last call (one a line, without their time stamps), and forgets them.
std::string TakeModuleRefusals();
// Shows the kept lines in a message box over owner, after `lead` (which may be empty), when there
// are any or lead is not empty; forgets them.
void ShowModuleRefusals(HWND owner, const std::string& lead = std::string());
