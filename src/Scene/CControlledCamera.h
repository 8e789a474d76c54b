// The free-fly debug camera. Interim: it takes no keys.
#pragma once

#include "Windows/Windows.h"

class CControlledCamera {
 public:
  static CControlledCamera* GetInstance();
  bool IsControlKey(WPARAM key);
};
