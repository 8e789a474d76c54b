/*
 * Parses the screensaver command line and runs the mode it asks for: settings dialog, preview,
 * password change or the renderer itself. ScreensaverMain starts the log, checks for a display and
 * a window id where the mode needs them, and sets up COM and the common controls just for the two
 * modes with a window. RunRenderer finds the program, starts it and waits, while ForwardToRenderer
 * passes end requests on through s_dwRendererGroup. The exit code tells the outcomes apart.
 */
#include "ScreensaverEntry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CPreviewWnd.h"
#include "CSettingsDlg.h"
#include "DialogTranslation.h"
#include "ModuleLog.h"
#include "RendererNotification.h"
#include "SettingsAnalytics.h"
#include "SettingsStore.h"
#include "Dialogs/Dialogs.h"
#include "Utils/FormatString.h"
#include "Utils/SystemHelpers.h"
#include "Utils/WindowId.h"
#include "Windows/WinModules.h"

namespace {

std::string UninstallKey(const char* suffix) {
  return std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProductName + suffix;
}

std::string ReadLocation(const std::string& key, const char* value, bool b64Bit) {
  std::string text;
  // A failed read and an empty value look the same to callers, which then move on to their next
  // source.
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, key, value, text, b64Bit))) text.clear();
  return text;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// For "x.scr" /p:123 with the quotes, the program name ends at index 6, the switch is found at 8,
// the colon is skipped and windowText becomes "123". Without a switch the defaults stand, which
// means settings with no owner window.
ScreensaverCommandLine ParseScreensaverCommandLine(const std::string& commandLine) {
  ScreensaverCommandLine result;
  size_t i = 0;
  const size_t n = commandLine.size();
  if (n > 0 && commandLine[0] == '"') {
    const size_t close = commandLine.find('"', 1);
    i = close == std::string::npos ? n : close + 1;
  } else {
    const size_t blank = commandLine.find(' ');
    i = blank == std::string::npos ? n : blank + 1;
  }
  // The search starts after the program name, so slashes and hyphens in its path are not taken for
  // a switch.
  const size_t sw = commandLine.find_first_of("/-", i);
  if (i >= n || sw == std::string::npos) return result;
  const char letter = sw + 1 < n ? commandLine[sw + 1] : '\0';
  switch (letter) {
    case 'c': case 'C': result.mode = ModeSettings; break;
    case 'p': case 'P': result.mode = ModePreview; break;
    case 'a': case 'A': result.mode = ModeChangePassword; break;
    case 't': case 'T': result.mode = ModeNone; return result;
    // Any other letter runs the renderer, "/s" included, and so does a lone "/" at the end. Text
    // after it is ignored.
    default: result.mode = ModeRun; return result;
  }
  size_t at = commandLine.find_first_not_of(" \t:", sw + 2);
  if (at == std::string::npos) return result;
  // npos is the largest size_t, so without a following blank the minimum is n.
  const size_t end = std::min(commandLine.find_first_of(" \t", at), n);
  // The text is kept beside the number so that ScreensaverMain can tell a missing id from an
  // unreadable one.
  result.windowText = commandLine.substr(at, end - at);
  result.window = static_cast<int32_t>(ParseWindowId(result.windowText));
  return result;
}

std::string FolderOfPath(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string FindProgramFile(const std::string& name) {
  // The order is the priority: the module's own folder, "AppPath", the two uninstall entries, then
  // Program Files. The first path that exists wins, so a renderer beside the module is preferred
  // to an installed one.
  std::vector<std::string> candidates;
  const std::string module = OwnModuleFileName();
  if (!module.empty()) {
    const std::string folder = FolderOfPath(module);
    // FolderOfPath keeps the separator, so the name is appended directly; the other sources get
    // one added.
    if (!folder.empty()) candidates.push_back(folder + name);
  }
  const std::string appPath = ReadLocation(kProductKey, "AppPath", true);
  if (!appPath.empty()) candidates.push_back(appPath + "\\" + name);
  for (const char* suffix : {"_is1", " and Animated Wallpaper_is1"}) {
    const std::string location = ReadLocation(UninstallKey(suffix), "InstallLocation", false);
    if (!location.empty()) candidates.push_back(location + "\\" + name);
  }
  char programFiles[MAX_PATH] = {0};
  if (SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE) && programFiles[0])
    candidates.push_back(std::string(programFiles) + "\\" + kProductName + "\\" + name);
  for (const std::string& c : candidates)
    if (Exists(c)) return c;
  return std::string();
}

std::string RendererWorkingDirectory(const std::string& rendererPath) {
  std::string dir = ReadLocation(kProductKey, "AppPath", true);
  if (dir.empty()) dir = ReadLocation(UninstallKey("_is1"), "InstallLocation", true);
  if (dir.empty()) dir = FolderOfPath(rendererPath);
  return dir;
}

// The renderer's process group while it runs: an end request to the module is passed on to it,
// so that the module ends when the renderer has ended in order, with its exit code.
std::atomic<DWORD> s_dwRendererGroup{0};

BOOL ForwardToRenderer(DWORD type) {
  // Windows calls the handler on a thread of its own while RunRenderer waits, hence the atomic.
  // Zero means no renderer is running: FALSE then leaves the request to the next handler, normally
  // the default one that ends the process.
  const DWORD group = s_dwRendererGroup;
  if (!group) return FALSE;
  // GenerateConsoleCtrlEvent accepts just these two types, so close, logoff and shutdown requests
  // go on as a break.
  GenerateConsoleCtrlEvent(type == CTRL_C_EVENT ? CTRL_C_EVENT : CTRL_BREAK_EVENT, group);
  // TRUE marks the request as handled, which keeps the module alive until its wait on the renderer
  // returns.
  return TRUE;
}

int RunRenderer() {
  const std::string path = FindProgramFile(kRendererFileName);
  if (path.empty() || !Exists(path)) {
    ShowError(nullptr, Translate("Can't find the main file! Please reinstall screensaver."));
    return 0;  // the message is the report, as for a screensaver of the system
  }
  const std::string dir = RendererWorkingDirectory(path);
  std::string command = "\"" + path + "\"";
  // CreateProcessA takes the command line as a writable buffer, so it gets a copy with its own
  // terminating zero.
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof(pi));
  // The program by its full path, never looked up; its arguments as a vector, no shell between.
  // A group of its own, which also ends the renderer in order should the module be killed.
  SetConsoleCtrlHandler(ForwardToRenderer, TRUE);
  if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    SetConsoleCtrlHandler(ForwardToRenderer, FALSE);
    ShowError(nullptr, FormatString(Translate("Can't start the screensaver! Error code: %u. Please try to restart "
                                              "your computer.").c_str(),
                                    static_cast<unsigned>(GetLastError())));
    return 0;
  }
  // With CREATE_NEW_PROCESS_GROUP the new process's id is also the id of its group.
  s_dwRendererGroup = pi.dwProcessId;
  WaitForSingleObject(pi.hProcess, INFINITE);
  // Cleared while the process handle is still open: the system cannot reuse the id before that
  // handle is closed, so a late request cannot reach a stranger's group.
  s_dwRendererGroup = 0;
  SetConsoleCtrlHandler(ForwardToRenderer, FALSE);
  // Stays 1, a failure, if the exit code cannot be read.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

void ChangePassword() {
  // Looked up at run time, so the module also starts where the library or the function is missing;
  // the request then does nothing.
  HMODULE mpr = LoadLibraryA("MPR.DLL");
  if (!mpr) return;
  typedef DWORD(WINAPI * PasswordChange)(LPCSTR, HWND, DWORD, LPVOID);
  PasswordChange change = reinterpret_cast<PasswordChange>(GetProcAddress(mpr, "PwdChangePasswordA"));
  if (change) change("SCRSAVE", nullptr, 0, nullptr);
  FreeLibrary(mpr);
}

bool RunPreview(HINSTANCE hInstance, HWND parent) {
  RECT rc{};
  // This call doubles as the test for a real window: it fails for a handle that names none.
  if (!GetClientRect(parent, &rc)) return false;
  AdjustWindowRect(&rc, WS_CHILD | WS_VISIBLE, FALSE);
  CPreviewWnd preview;
  if (!preview.Create(parent, rc)) return false;
  preview.LoadPicture(hInstance);  // without a picture the window paints nothing
  ShowWindow(preview.Window(), SW_SHOW);
  MSG msg;
  // GetMessageA returns 0 on WM_QUIT and -1 on an error; testing for more than 0 ends the loop on
  // both.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

int ScreensaverMain(HINSTANCE hInstance, const std::string& commandLine) {
  // Comes first so that refusals logged during the rest of the run are kept for the dialogs.
  StartModuleLog();
  const ScreensaverCommandLine cl = ParseScreensaverCommandLine(commandLine);
  const HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(cl.window));
  if (cl.mode == ModeSettings || cl.mode == ModePreview) {
    // Opened merely to learn whether there is a display, and closed again at once.
    HDESK desktop = OpenInputDesktop(0, FALSE, 0);
    if (!desktop) {
      std::fputs(cl.mode == ModeSettings ? "Error: no display to show the settings on\n"
                                         : "Error: no display to show the preview on\n",
                 stderr);
      return 1;
    }
    CloseDesktop(desktop);
  }
  // Reached after the display check, so without a display the result is 1 even when the id is bad
  // as well; 2 is kept for a wrong command line.
  if (cl.mode == ModePreview && !cl.window) {
    std::fputs(cl.windowText.empty()
                   ? "Error: /p needs the id of the window to show the preview in\n"
                   : ("Error: /p " + cl.windowText + ": not a window id (decimal, or hexadecimal after 0x)\n").c_str(),
               stderr);
    return 2;
  }
  if (cl.mode == ModeSettings || cl.mode == ModePreview) {
    // S_FALSE, meaning already initialised, counts as success and needs its CoUninitialize as
    // well; a failed call must not be paired with one. That is why each exit below tests com.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                         nullptr, EOAC_NONE, nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    int code = 0;
    if (cl.mode == ModeSettings) {
      static CSettingsDlg* s_pDialog = new CSettingsDlg();  // one per process, kept to its end
      code = static_cast<int>(s_pDialog->DoModal(window, 0));
      // Released here, before COM is shut down, because g_pAnalytics would otherwise live until
      // static destruction.
      g_pAnalytics.reset();  // the client sends "end"
    } else {
      if (!RunPreview(hInstance, window)) {
        std::fputs(("Error: /p " + cl.windowText + ": no such window on the display\n").c_str(), stderr);
        if (SUCCEEDED(com)) CoUninitialize();
        return 1;
      }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return code;
  }
  switch (cl.mode) {
    case ModeChangePassword: ChangePassword(); break;
    case ModeRun: return RunRenderer();
    // ModeNone ends here and returns 0 without doing anything.
    default: break;
  }
  return 0;
}
