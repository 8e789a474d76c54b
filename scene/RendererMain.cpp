// Entry of the renderer. The application frame takes over this file's job once it exists.
#include <cstdio>

#include "Windows/Windows.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("Hollowmere 3D Screensaver: the application frame is not built yet.\n");
  return 0;
}
