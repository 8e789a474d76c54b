#include "Scene/CControlledCamera.h"

CControlledCamera* CControlledCamera::GetInstance() {
  static CControlledCamera s_Camera;
  return &s_Camera;
}

bool CControlledCamera::IsControlKey(WPARAM) { return false; }
