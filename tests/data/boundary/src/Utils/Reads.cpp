#include <cstring>
#include <unistd.h>
#include <lua.hpp>
