/*
 * Filters log lines down to refusals and warnings and holds them until a dialog can show them.
 * StartModuleLog installs Echo as the log's listener, so lines logged before that call are not
 * kept. Echo appends to one shared text, and TakeModuleRefusals empties it, both under the same
 * lock.
 */
#include "ModuleLog.h"

#include <cstdio>
#include <mutex>

#include "DialogTranslation.h"
#include "Utils/LogEcho.h"

namespace {

std::mutex& KeptLock() {
  static std::mutex* m = new std::mutex();  // lives as long as the process
  return *m;
}
std::string& Kept() {
  static std::string* s = new std::string();
  return *s;
}

// Each line of text that is a refusal or a warning: "<stamp> - Error: ..." or "... Warning: ...".
void Echo(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t dash = line.find(" - ");
    // A stamp must end within the first 16 characters: "12:30:05 - Error: x" has its dash at 8 and
    // becomes "Error: x". A later " - " belongs to the message and stays.
    if (dash != std::string::npos && dash < 16) line.erase(0, dash + 3);
    if (line.rfind("Error:", 0) != 0 && line.rfind("Warning:", 0) != 0) continue;
    std::fprintf(stderr, "%s\n", ToUtf8(line, CP_ACP).c_str());  // the translations' page
    std::lock_guard<std::mutex> lock(KeptLock());
    // The size is tested before appending, so the last line may pass 64 KiB; later ones still
    // reach stderr.
    if (Kept().size() < 64 * 1024) Kept() += line + "\n";
  }
}

}  // namespace

void StartModuleLog() { SetLogEcho(Echo); }

std::string TakeModuleRefusals() {
  std::lock_guard<std::mutex> lock(KeptLock());
  std::string out;
  // Swapping under the lock reads and empties in one step, so a line logged meanwhile is kept for
  // the next call.
  out.swap(Kept());
  return out;
}

void ShowModuleRefusals(HWND owner, const std::string& lead) {
  const std::string kept = TakeModuleRefusals();
  if (kept.empty() && lead.empty()) return;
  std::string text = lead;
  if (!kept.empty()) text += (text.empty() ? "" : "\n\n") + kept;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  MessageBoxA(owner, text.c_str(), Translate("Warning!").c_str(), MB_OK | MB_ICONWARNING);
}
