// Entry of the renderer. The application frame takes over this file's job once it exists.
#include <cstdio>

#include "Windows/Windows.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  HRSRC res = FindResourceA(nullptr, "VERSION.TXT", RT_RCDATA);
  if (res) {
    const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, res)));
    std::printf("%.*s", static_cast<int>(SizeofResource(nullptr, res)), text);
  }
  std::printf("Hollowmere 3D Screensaver: the application frame is not built yet.\n");
  return 0;
}
