// Entry of the renderer.
#include "CHollowmere.h"
#include "D3DApplication/RunApplication.h"

// RunApplication gets a factory, so it decides when the application object is built.
int main() {
  return RunApplication(GetModuleHandleA(nullptr), GetCommandLineA(), [](const std::string& commandLine) {
    return std::unique_ptr<CScreensaverApp>(new CHollowmere(commandLine));
  });
}
