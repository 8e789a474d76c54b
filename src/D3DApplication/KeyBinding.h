// One bound key: the key, the message that triggers it, what it does and its help line.
#pragma once

#include <functional>
#include <string>

#include "Windows/Windows.h"

struct KeyBinding {
  DWORD Key = 0;
  DWORD Message = 0;
  // True when the key was consumed.
  std::function<bool(void*)> Action;
  std::string Name;
  std::string Description;
  UINT_PTR Argument = 0;
};
