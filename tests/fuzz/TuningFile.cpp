// The tuning file's text, read into a fresh tuning tree.
#include <cstdint>
#include <string>

#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Log.SetMaxLines(0);  // the reader's messages are not what is looked at here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TuningControl tuning;
  tuning.LoadControlText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
