// Entry of the settings module.
#include "ScreensaverEntry.h"

int main() { return ScreensaverMain(GetModuleHandleA(nullptr), GetCommandLineA()); }
