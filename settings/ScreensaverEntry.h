// The module's entry: the screensaver command line and what each mode does.
#pragma once

#include <cstdint>
#include <string>

#include "Windows/Windows.h"

enum ScreensaverMode { ModeSettings, ModePreview, ModeRun, ModeNone, ModeChangePassword };

struct ScreensaverCommandLine {
  int32_t mode = ModeSettings;
  // The window handle after the switch (an X window id here), decimal or "0x" hexadecimal as X
  // tools print it; 0 when none is given or it is no number of at most 29 bits.
  int32_t window = 0;
  std::string windowText;  // the text given for it, as written (empty: none)
};

ScreensaverCommandLine ParseScreensaverCommandLine(const std::string& commandLine);
// The part of a path up to and including its last separator; empty when it has none.
std::string FolderOfPath(const std::string& path);
// The first existing candidate of the installation folders, or an empty string. The working
// directory is never searched: a program found there could be anyone's.
std::string FindProgramFile(const std::string& name);
// The folder the renderer runs in: "AppPath", else the first uninstall entry's location, else
// the folder of the renderer found.
std::string RendererWorkingDirectory(const std::string& rendererPath);
// Starts the renderer (no argument, by its full path) and waits until it ends, passing an end
// request to the module (SIGINT, SIGTERM, SIGHUP) on to it; its exit code (1 when it cannot start).
int RunRenderer();
void ChangePassword();
// Paints the preview picture into a child of `parent` until that window goes; false at once when
// `parent` is no window.
bool RunPreview(HINSTANCE hInstance, HWND parent);

int ScreensaverMain(HINSTANCE hInstance, const std::string& commandLine);
