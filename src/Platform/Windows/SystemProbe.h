// Machine descriptions for the system probes. Platform-internal.
#pragma once

#include <string>

namespace Platform {

// "<PRETTY_NAME of /etc/os-release>, kernel <uname release>".
std::string OsDescription();
// The processor brand string (CPUID 0x80000002..4, blanks trimmed), else /proc/cpuinfo's model name.
std::string CpuBrand();

}  // namespace Platform
