/*
 * Sets HOLLOWMERE_X in the process environment, replacing any value already there.
 */
#include <X11/Xlib.h>
#include <cstdlib>

void Restart() { setenv("HOLLOWMERE_X", "1", 1); }
