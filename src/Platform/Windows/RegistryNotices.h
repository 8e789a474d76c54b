// No Win32 counterpart: what the user must hear of the registry store where they look.
#pragma once

#include <string>

namespace Platform {

// The warnings of registry stores set aside as unreadable (by any program of the user) since the
// last call, one a line, each returned once; empty when there are none.
std::string TakeRegistrySetAsideNotices();

// Why the last registry change of this process could not be stored: "<folder>: <error>" (empty
// when none failed).
std::string RegistryWriteFailure();

}  // namespace Platform
