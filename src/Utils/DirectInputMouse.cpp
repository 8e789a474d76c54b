// The DirectInput mouse and the two process slots that hold it until the process ends.
#include "Utils/DirectInputMouse.h"

#include "Utils/CLogFile.h"

namespace {

// While this is null, GetDirectInputMouse uses the executable's module handle, so a new value
// matters only before the mouse is first asked for.
HINSTANCE g_hDirectInputInstance = nullptr;

// Filled on first use, released at process exit in the reverse order: the mouse, then DirectInput.
struct DirectInputSlot {
  IDirectInput8A* p = nullptr;
  ~DirectInputSlot() {
    if (p) p->Release();
    p = nullptr;
  }
} g_DirectInput;

// Statics of one source file are destroyed in reverse order of definition, so this slot must stay
// below g_DirectInput for the device to go first.
struct MouseSlot {
  DirectInputMouse* p = nullptr;
  ~MouseSlot() {
    delete p;
    p = nullptr;
  }
} g_Mouse;

}  // namespace

DirectInputMouse::~DirectInputMouse() {
  if (m_pDevice) m_pDevice->Release();
}

const DIMOUSESTATE& DirectInputMouse::Update() {
  if (!m_pDevice) return m_State;
  DIMOUSESTATE s;
  // The standard mouse format reports motion since the previous read, hence the summing. A failed
  // read leaves totals and buttons as they were.
  if (SUCCEEDED(m_pDevice->GetDeviceState(sizeof(s), &s))) {
    m_State.lX += s.lX;
    m_State.lY += s.lY;
    m_State.lZ += s.lZ;
    for (int i = 0; i < 4; ++i) m_State.rgbButtons[i] = s.rgbButtons[i];
  }
  return m_State;
}

void SetDirectInputInstance(HINSTANCE hInstance) { g_hDirectInputInstance = hInstance; }

DirectInputMouse* GetDirectInputMouse() {
  if (g_Mouse.p) return g_Mouse.p;
  HINSTANCE instance = g_hDirectInputInstance ? g_hDirectInputInstance : GetModuleHandleA(nullptr);
  void* pInterface = nullptr;
  if (FAILED(DirectInput8Create(instance, DIRECTINPUT_VERSION, IID_IDirectInput8A, &pInterface, nullptr)) ||
      !pInterface) {
    g_Log.Printf("Failed to create DirectInput8\n");
  } else {
    g_DirectInput.p = static_cast<IDirectInput8A*>(pInterface);
  }
  IDirectInputDevice8A* pDevice = nullptr;
  if (g_DirectInput.p && SUCCEEDED(g_DirectInput.p->CreateDevice(GUID_SysMouse, &pDevice, nullptr)) && pDevice)
    pDevice->SetDataFormat(&c_dfDIMouse);
  // Made even without a device, so a failure is not retried on each call. A device is handed on
  // unacquired; until someone acquires it through GetDevice, reads fail and Update returns
  // unchanged totals.
  g_Mouse.p = new DirectInputMouse(pDevice);
  return g_Mouse.p;
}
