// Seams of the process's log (g_Log) that only some programs use.
#pragma once

#include <string>

#include "Utils/CLogFile.h"  // LogContinuation

// Called with every text written to g_Log (stamped lines, as the file gets them), on the writing
// thread with the log's lock held: it must not write to g_Log. Null: none.
using LogEcho = void (*)(const std::string& text);
void SetLogEcho(LogEcho echo);

// The next CLogFile::Open of g_Log appends to the file it finds (after a line saying why) instead
// of beginning it anew: the new process of a run that restarts itself keeps the lines of the old
// one, and so does a start that ended the instance running before it.
void ContinueLogAtNextOpen(LogContinuation why = LogContinuation::RunThatStartedIt);
