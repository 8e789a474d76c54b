#include "Windows/WinCrt.h"

namespace {
// A new thread starts from seed 1, as with the multithreaded C runtime.
thread_local unsigned int t_randState = 1;
}  // namespace

int crt_rand() {
  t_randState = t_randState * 214013u + 2531011u;
  return static_cast<int>((t_randState >> 16) & 0x7FFFu);
}

void crt_srand(unsigned int seed) { t_randState = seed; }
