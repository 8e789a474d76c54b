/*
 * Flies a camera by polling keys and mouse. GetInstance makes the shared camera, loads its saved
 * viewpoints, picks a starting view and starts a timer whose ticks run HandleInput. HandleInput
 * changes the position, orientation, field of view and viewpoint slots, but the matrices follow
 * only when UpdateViewMatrix is called. Positions are kept with y as height and have y and z
 * swapped on their way to or from the scene. The slots are written back to disk on destruction if
 * saving is enabled.
 */
#include "Scene/CControlledCamera.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Utils/DirectInputMouse.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/GeomObject.h"
#include "Utils/CLogFile.h"

namespace {

CControlledCamera* s_pInstance = nullptr;

const char kStateFileName[] = "ControlledCameraStates.bin";

// The mask covers the held-down bit and leaves out bit 0, the toggle state that HandleInput reads
// separately for Caps Lock.
bool Down(int key) { return (GetKeyState(key) & 0xF000) != 0; }

void CALLBACK OnInputTimer(HWND, UINT, UINT_PTR, DWORD) {
  // A tick that comes when no camera exists does nothing.
  if (s_pInstance) s_pInstance->HandleInput();
}

// The render window: the focus window the device was created with.
HWND RenderWindow() {
  CDeviceStateCache* pCache = FindDeviceStateCache();
  if (!pCache || !pCache->GetDevice()) return nullptr;
  D3DDEVICE_CREATION_PARAMETERS parameters;
  if (FAILED(pCache->GetDevice()->GetCreationParameters(&parameters))) return nullptr;
  return parameters.hFocusWindow;
}

// Its own inverse, so it serves both directions: (1, 2, 3) becomes (1, 3, 2) and back.
D3DXVECTOR3 SwapYZ(const D3DXVECTOR3& v) { return D3DXVECTOR3(v.x, v.z, v.y); }

}  // namespace

D3DXVECTOR3 CControlledCamera::TState::GetPosition() const {
  D3DXVECTOR3 v;
  // Fields are copied out of the raw record rather than read through a cast pointer, so their
  // offsets need no alignment.
  std::memcpy(&v.x, &m_Bytes[kPosition], sizeof(float) * 3);
  return v;
}

D3DXMATRIX CControlledCamera::TState::GetOrientation() const {
  D3DXMATRIX m;
  std::memcpy(&m._11, &m_Bytes[kOrientation], sizeof(float) * 16);
  return m;
}

float CControlledCamera::TState::GetFloat(unsigned offset) const {
  float f;
  // The offset is not checked; four bytes from it must lie within the record.
  std::memcpy(&f, &m_Bytes[offset], sizeof(f));
  return f;
}

void CControlledCamera::TState::SetPosition(const D3DXVECTOR3& position) {
  std::memcpy(&m_Bytes[kPosition], &position.x, sizeof(float) * 3);
}

void CControlledCamera::TState::SetOrientation(const D3DXMATRIX& orientation) {
  std::memcpy(&m_Bytes[kOrientation], &orientation._11, sizeof(float) * 16);
}

void CControlledCamera::TState::SetFloat(unsigned offset, float value) {
  std::memcpy(&m_Bytes[offset], &value, sizeof(value));
}

CControlledCamera::CControlledCamera()
    : Camera("ControlledCamera", D3DX_PI / 3, 4.0f / 3.0f, 2.0f, 70000.0f),
      m_Position(0, 0, 0),
      m_ScenePosition(0, 0, 0) {
  D3DXMatrixIdentity(&m_Orientation);
  // Looked up once. If no device exists yet, this stays null and HandleInput takes input wherever
  // the cursor is.
  m_hWnd = RenderWindow();
  m_StateFile = GetStateFilePath();
}

CControlledCamera::~CControlledCamera() {
  if (m_bSaveOnDestruction) SaveStates();
}

std::string CControlledCamera::GetStateFilePath() {
  char folder[MAX_PATH] = {0};
  // Without a folder the path is empty, which turns both loading and saving into no-ops.
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder)))
    return std::string();
  return std::string(folder) + "/" + kStateFileName;
}

// The source matters only on the call that creates the camera, and then only if slot 1 is unused;
// later calls return the existing camera unchanged.
CControlledCamera* CControlledCamera::GetInstance(Camera* pSource) {
  if (s_pInstance) return s_pInstance;
  // Frees a camera that nobody destroyed when the process ends, which also saves its viewpoints.
  // Made here, after the log and the platform, so that it goes before them.
  struct TExitSlot {
    ~TExitSlot() {
      delete s_pInstance;
      s_pInstance = nullptr;
    }
  };
  static TExitSlot s_ExitSlot;

  CControlledCamera* p = new CControlledCamera();
  s_pInstance = p;
  p->LoadStates();
  const TState& first = p->m_States[1];
  if (first.InUse()) {
    p->m_Orientation = first.GetOrientation();
    p->UpdateViewMatrix();
    p->m_Position = first.GetPosition();
    const float fov = first.GetFloat(TState::kFieldOfView);
    if (fov > 0) p->m_fFieldOfView = fov;
    // A distance per tick: at 1/400 of the far plane, crossing that depth takes 400 ticks, about 8
    // seconds at 20 ms each.
    p->m_fMoveSpeed = p->m_fFarPlane * 0.0025f;
  } else if (pSource) {
    pSource->UpdateViewMatrix();
    p->m_Projection = pSource->m_Projection;
    p->m_Position = SwapYZ(*pSource->GetPosition());
    const D3DXMATRIX& proj = p->m_Projection;
    // Recovers the planes from a left-handed perspective matrix, where _33 = f/(f-n) and _43 =
    // -n*f/(f-n). For n = 2 and f = 10 these are 1.25 and -2.5, giving 2.5/1.25 = 2 and then
    // 1.25*2/0.25 = 10. The near plane must come first, as the far plane is computed from it.
    p->m_fNearPlane = -proj._43 / proj._33;
    p->m_fFarPlane = proj._33 * p->m_fNearPlane / (proj._33 - 1.0f);
    p->m_fMoveSpeed = p->m_fFarPlane * 0.005f;
  } else {
    p->m_fNearPlane = 100.0f;
    p->UpdateProjection();
    p->m_fFarPlane = 260000.0f;
    p->UpdateProjection();
  }
  // Needed in every case, since the position is set after any earlier update.
  p->UpdateViewMatrix();
  // With no window the timer gets an id of its own, which must be kept for KillTimer. Its callback
  // runs when this thread dispatches messages.
  p->m_uTimer = SetTimer(nullptr, 0, 20, OnInputTimer);
  return p;
}

void CControlledCamera::DestroyInstance() {
  if (!s_pInstance) return;
  if (s_pInstance->m_uTimer) KillTimer(nullptr, s_pInstance->m_uTimer);
  delete s_pInstance;
  s_pInstance = nullptr;
}

bool CControlledCamera::ReadStates(const uint8_t* pData, size_t size, std::array<TState, kNumStates>* pStates) {
  // Checked before anything is copied, so a refusal leaves the slots as they were. A file with
  // fewer whole records is accepted and fills only the first slots.
  if (size > kStateFileSize || size % TState::kSize != 0) return false;
  for (size_t i = 0; i < size / TState::kSize; ++i)
    std::memcpy((*pStates)[i].m_Bytes.data(), pData + i * TState::kSize, TState::kSize);
  return true;
}

void CControlledCamera::LoadStates() {
  if (m_StateFile.empty()) return;
  std::FILE* f = std::fopen(m_StateFile.c_str(), "rb");
  if (!f) return;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::rewind(f);
  std::vector<uint8_t> bytes;
  bool accepted = size >= 0 && size <= long(kStateFileSize);
  if (accepted) {
    bytes.resize(size_t(size));
    // Read as one block, so a short read counts as a failure; an empty file is accepted and loads
    // nothing.
    accepted = bytes.empty() || std::fread(bytes.data(), bytes.size(), 1, f) == 1;
  }
  std::fclose(f);
  if (accepted) accepted = ReadStates(bytes.data(), bytes.size(), &m_States);
  // Not ours to read: kept aside rather than overwritten at exit.
  if (!accepted) {
    g_Log.Printf("Warning: camera-state file %s has %ld bytes, not up to %u records of %u; it is kept as %s.bad\n",
                 m_StateFile.c_str(), size, unsigned(kNumStates), unsigned(TState::kSize), m_StateFile.c_str());
    std::rename(m_StateFile.c_str(), (m_StateFile + ".bad").c_str());
  }
}

void CControlledCamera::SaveStates() const {
  if (m_StateFile.empty()) return;
  const std::string temporary = m_StateFile + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  bool written = f != nullptr;
  // Unused slots are written too, because a record's place in the file is its slot number.
  for (size_t i = 0; written && i < kNumStates; ++i)
    written = std::fwrite(m_States[i].m_Bytes.data(), TState::kSize, 1, f) == 1;
  // Closing flushes buffered data, so an error here also means that the file is incomplete.
  if (f && std::fclose(f) != 0) written = false;
  // Renamed into place, so that a failed write never leaves half a file.
  if (!written || std::rename(temporary.c_str(), m_StateFile.c_str()) != 0) {
    std::remove(temporary.c_str());
    g_Log.Printf("Warning: failed to write camera-state file %s\n", m_StateFile.c_str());
  }
}

const D3DXVECTOR3* CControlledCamera::GetPosition() {
  // The caller gets a pointer to this member, which is refreshed only by another call, not when
  // the camera moves.
  m_ScenePosition = SwapYZ(m_Position);
  return &m_ScenePosition;
}

void CControlledCamera::SetPosition(const D3DXVECTOR3& position) { m_Position = SwapYZ(position); }

void CControlledCamera::UpdateViewMatrix() {
  D3DXMATRIX swap, move, c;
  // The rotation maps (1, 2, 3) to (1, 3, -2), and negating the third column makes that (1, 3, 2):
  // the matrix form of SwapYZ.
  D3DXMatrixRotationX(&swap, -D3DX_PI / 2);
  swap._13 = -swap._13;
  swap._23 = -swap._23;
  swap._33 = -swap._33;
  swap._43 = -swap._43;
  D3DXMatrixTranslation(&move, m_Position.x, m_Position.y, m_Position.z);
  // Vectors multiply from the left, so the order is orientation, then position, then the axis
  // swap. The result places the camera in the scene, and its inverse is the view.
  D3DXMatrixMultiply(&c, &m_Orientation, &move);
  D3DXMatrixMultiply(&c, &c, &swap);
  D3DXMatrixInverse(&m_View, nullptr, &c);
  if (m_bMirror) MirrorView(&m_View);
  // Taken after mirroring, so that both match the final view. The first two columns of a view
  // matrix are the camera's right and up axes in scene space.
  m_Up = D3DXVECTOR3(m_View._12, m_View._22, m_View._32);
  m_Right = D3DXVECTOR3(m_View._11, m_View._21, m_View._31);
  D3DXMatrixTranslation(&m_WorldMatrix, m_Position.x, m_Position.z, m_Position.y);
}

D3DXVECTOR3 CControlledCamera::ViewDirection() const {
  const D3DXVECTOR3 axis(0, 0, 1);
  D3DXVECTOR3 f;
  D3DXVec3TransformCoord(&f, &axis, &m_Orientation);
  D3DXVec3Normalize(&f, &f);
  return f;
}

void CControlledCamera::HandleInput() {
  DirectInputMouse* pMouse = GetDirectInputMouse();
  POINT cursor;
  RECT window;
  if (m_hWnd && GetCursorPos(&cursor) && GetWindowRect(m_hWnd, &window) &&
      (cursor.x < window.left || cursor.x > window.right || cursor.y < window.top || cursor.y > window.bottom)) {
    // Movement outside the window is consumed, so that it does not arrive as one jump when the
    // cursor returns.
    const DIMOUSESTATE& totals = pMouse->Update();
    m_LastMouse[0] = totals.lX;
    m_LastMouse[1] = totals.lY;
    m_LastMouse[2] = totals.lZ;
    return;
  }
  const float speed = m_fMoveSpeed * ((GetKeyState(VK_CAPITAL) & 1) ? 0.2f : 1.0f);
  const DIMOUSESTATE& totals = pMouse->Update();
  // The totals keep growing, so each tick uses the difference: 100 last time and 130 now is a move
  // of 30.
  const LONG dx = totals.lX - m_LastMouse[0], dy = totals.lY - m_LastMouse[1], dz = totals.lZ - m_LastMouse[2];
  m_LastMouse[0] = totals.lX;
  m_LastMouse[1] = totals.lY;
  m_LastMouse[2] = totals.lZ;

  // The horizontal right-hand direction: looking along (0, 0, 1) gives (1, 0, 0). It vanishes for
  // a vertical view, which the pitch limit below keeps away from.
  auto side = [](const D3DXVECTOR3& f) {
    D3DXVECTOR3 s(f.z, 0, -f.x);
    D3DXVec3Normalize(&s, &s);
    return s;
  };

  const bool turn = Down(VK_LBUTTON), orbit = Down(VK_MBUTTON);
  if (turn || orbit) {
    const D3DXVECTOR3 f = ViewDirection();
    const float yaw = dx * 0.002f;
    float pitch = dy * 0.002f;
    // The angle from straight up: 0 is up, about 1.57 level and 3.14 down. A step that would come
    // within 0.01 of either end loses its pitch but keeps its yaw.
    const float elevation = std::acos(f.y) + pitch;
    if (elevation < 0.01f || elevation > 3.1315928f) pitch = 0;
    const D3DXVECTOR3 s = side(f);
    D3DXMATRIX tilt, spin, r;
    D3DXMatrixRotationAxis(&tilt, &s, pitch);
    D3DXMatrixRotationY(&spin, yaw);
    D3DXMatrixMultiply(&r, &tilt, &spin);
    // Applied after the present orientation, so the yaw turns about the vertical axis and adds no
    // roll.
    D3DXMatrixMultiply(&m_Orientation, &m_Orientation, &r);
    if (orbit) {
      D3DXVECTOR3 pivot(0, 0, 0);
      if (Object* pSelected = GetObjectInformationManager().m_pSelectedObject)
        pivot = SwapYZ(*pSelected->GetPosition());
      const D3DXVECTOR3 offset = m_Position - pivot;
      D3DXVECTOR3 turned;
      // The same rotation as the view's, so the pivot keeps its place in the picture while the
      // camera circles it.
      D3DXVec3TransformCoord(&turned, &offset, &r);
      m_Position = pivot + turned;
    }
    if (!m_bCursorPinned) {
      GetCursorPos(&m_PinnedCursor);
      m_bCursorPinned = true;
    }
    // Put back on each tick of the drag, so that the cursor cannot wander out of the window and
    // stop the input.
    SetCursorPos(m_PinnedCursor.x, m_PinnedCursor.y);
  } else if (m_bCursorPinned) {
    m_bCursorPinned = false;
    SetCursorPos(m_PinnedCursor.x, m_PinnedCursor.y);
  }

  // Computed again, because the drag above may have turned the camera.
  const D3DXVECTOR3 f = ViewDirection();
  const D3DXVECTOR3 s = side(f);
  if (Down(VK_RBUTTON)) {
    D3DXVECTOR3 u;
    // This points down: side (1, 0, 0) and view (0, 0, 1) give (0, -1, 0), so a downward mouse
    // move lowers the camera.
    D3DXVec3Cross(&u, &s, &f);
    D3DXVec3Normalize(&u, &u);
    m_Position += s * (speed * dx * 0.3f) + u * (speed * dy * 0.3f);
  }
  if (Down(VK_LEFT)) {
    m_Position -= s * speed;
  } else if (Down(VK_RIGHT)) {
    m_Position += s * speed;
  }
  // The wheel takes precedence over the up and down keys; a usual step of 120 moves 120 * 0.05 = 6
  // times the speed.
  if (dz != 0) {
    m_Position += f * (speed * dz * 0.05f);
  } else if (Down(VK_UP)) {
    m_Position += f * speed;
  } else if (Down(VK_DOWN)) {
    m_Position -= f * speed;
  }
  if (Down(VK_END)) m_Position.y += speed;
  if (Down(VK_INSERT)) m_Position.y -= speed;

  const bool control = Down(VK_CONTROL), shift = Down(VK_SHIFT);
  for (unsigned i = 0; i < kNumStates; ++i) {
    if (!Down('0' + int(i))) continue;
    TState& state = m_States[i];
    // Control wins over Shift: with a digit it stores the view, Shift empties the slot, and the
    // digit alone recalls it. This repeats on each tick while the keys are held.
    if (control) {
      state.SetOrientation(m_Orientation);
      state.SetFloat(TState::kNearPlane, m_fNearPlane);
      state.SetFloat(TState::kFarPlane, m_fFarPlane);
      state.SetPosition(m_Position);
      state.SetFloat(TState::kFieldOfView, m_fFieldOfView);
      state.SetInUse(true);
    } else if (shift) {
      state.SetInUse(false);
    } else if (state.InUse()) {
      m_Orientation = state.GetOrientation();
      m_Position = state.GetPosition();
      const float fov = state.GetFloat(TState::kFieldOfView);
      // A stored field of view of zero or less is ignored, and the current one stays.
      if (fov > 0) m_fFieldOfView = fov;
    }
  }
}

// Covers the keys HandleInput polls, so a key added there belongs here as well.
bool CControlledCamera::IsControlKey(WPARAM key) {
  switch (key) {
    case VK_LBUTTON: case VK_RBUTTON: case VK_MBUTTON: case VK_SHIFT: case VK_CONTROL: case VK_CAPITAL:
    case VK_END: case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: case VK_INSERT: case 255:
      return true;
    default:
      return key >= '0' && key <= '9';
  }
}
