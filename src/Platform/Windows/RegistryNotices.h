// No Win32 counterpart: what the user must hear of the registry store where they look.
#pragma once

#include <string>

namespace Platform {

// The warnings of registry stores set aside as unreadable (by any program of the user) since the
// last call, one a line, each returned once; empty when there are none.
std::string TakeRegistrySetAsideNotices();

// True while settings of the user may be missing from the registry as this process reads it: the
// store cannot be read (the process runs from defaults without writing it) or only in part, or
// records of it were lost (by any program of the user) and no program has since called
// ForgetRegistryLoss. A setting whose loss matters (the opt-out of usage statistics above all) is
// then taken at its safe side.
bool RegistryMayHaveLostSettings();
// The caller has stored the safe side of what the lost records may have held.
void ForgetRegistryLoss();

// Why the last registry change of this process could not be stored: "<folder>: <error>" (empty
// when none failed).
std::string RegistryWriteFailure();

}  // namespace Platform
