/*
 * Changes the process environment through a plain call, a globally qualified call and a function
 * pointer, beside member calls that only share the name setenv.
 */
#include "Utils/Reads.h"

#include <cstring>
#include <unistd.h>
#include <lua.hpp>
#include "X11/Xlib.h"
#include "Reads.h"
  #  include <sys/mman.h>
#include/* no space */<pthread.h>
%:include <dlfcn.h>
#include \
<fcntl.h>
#include <curl/curl.h>
#include "../../scene/Draws.h"
#include "/usr/include/stdio.h"
#define SYSTEM_HEADER <poll.h>
#include SYSTEM_HEADER
// #include <sys/socket.h>
/* #include <sys/stat.h>
   setenv("A", "1", 1); */

const char* const kText = "#include <netdb.h> putenv(";
const char kQuote = '"';

void Restart(char* entry) {
  setenv ("HOLLOWMERE_X", "1", 1);
  ::unsetenv("HOLLOWMERE_X");
  // putenv keeps the pointer itself, so entry must outlive its use in the environment.
  int (*change)(char*) = putenv;
  change(entry);
}

// Null when p does not occur in s.
const void* Find(const char* s, const char* p) { return memmem(s, std::strlen(s), p, std::strlen(p)); }

template <typename Settings>
void Use(Settings& s, Settings* p) {
  s.setenv(1);
  p->setenv(2);
}
