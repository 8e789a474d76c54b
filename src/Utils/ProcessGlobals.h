// Process-wide values created before the entry point.
#pragma once

#include <string>

// The value name of wallpaper mode's autorun entry.
extern const std::string g_sRunValueName;
// The tuning-file grammar's expectation error.
extern const std::string g_sGrammarError;
