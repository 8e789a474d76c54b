// The empty resource table of a program that has no resource list. The archive member is only
// pulled in when the program defines no table; weak, so a generated table always wins.
#include "Windows/WinResource.h"

extern "C" {
__attribute__((weak)) extern const HmResourceEntry hm_resource_table[1] = {{nullptr, nullptr, nullptr, nullptr}};
__attribute__((weak)) extern const unsigned int hm_resource_count = 0;
}
