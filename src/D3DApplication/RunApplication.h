// The renderer's entry body.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Windows/Windows.h"

class CScreensaverApp;

// Builds the application with the command line, runs it and tears it down; the result is the
// program's exit code.
int RunApplication(HINSTANCE hInstance, const char* commandLine,
                   const std::function<std::unique_ptr<CScreensaverApp>(const std::string&)>& makeApplication);
