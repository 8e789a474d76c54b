// The language table: an XML document read from a file, then every lookup the program makes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Utils/CLanguageTable.h"
#include "Utils/CLogFile.h"

namespace {
// Stays empty if the directory cannot be made; fopen then fails and each run returns early.
std::string g_Path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Log.SetMaxLines(0);
  // A writable array, because mkdtemp replaces the six X characters in place.
  char dir[] = "/tmp/hm-fuzz-languages-XXXXXX";
  if (mkdtemp(dir)) g_Path = std::string(dir) + "/Languages.xml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Mode "wb" truncates, so a short input keeps no tail of a longer one before it.
  FILE* f = std::fopen(g_Path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  // Closing flushes the bytes before Load opens the file by name.
  std::fclose(f);
  CLanguageTable table;
  if (!table.Load(g_Path)) return 0;
  std::vector<std::string> problems;
  table.CheckPlaceholders(problems);
  for (const char* code : {"en", "ru", "de", "fr", "xx", ""}) {
    if (!table.SetLanguage(code)) continue;
    table.GetCodePage();
    std::string out;
    for (const char* text : {"Hello", "%d of %s", "FPS: %.1f", ""}) table.Translate(text, out);
    for (const char* block : {"Screensaver", "Settings", ""}) table.SetTextBlock(block);
  }
  return 0;
}
