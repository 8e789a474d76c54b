// Our Windows API subset: every family the programs call, implemented on Linux.
#pragma once

#include <cstring>

#include "Windows/WinTypes.h"
#include "Windows/WinCrt.h"
#include "Windows/WinTime.h"
#include "Windows/WinKernel.h"
#include "Windows/WinFiles.h"
#include "Windows/WinProcess.h"
#include "Windows/WinRegistry.h"
#include "Windows/WinResource.h"
#include "Windows/WinCodePage.h"
#include "Windows/WinWindows.h"
#include "Windows/WinGdi.h"
#include "Windows/WinShell.h"
#include "Windows/WinSystem.h"
#include "Windows/WinVersionInfo.h"
#include "Windows/WinLocale.h"
#include "Windows/WinDisplayDevices.h"
