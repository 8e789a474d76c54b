// The free debug camera: flown with the keyboard and the DirectInput mouse on a 20 ms timer,
// with ten viewpoints kept across runs in the state folder's "ControlledCameraStates.bin".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Scene/Camera.h"
#include "Windows/Windows.h"

class CControlledCamera : public Camera {
 public:
  // One viewpoint as the state file holds it: 128 bytes, little-endian.
  struct TState {
    enum : unsigned {
      kPosition = 0,
      kOrientation = 36,
      kInUse = 108,
      kFarPlane = 112,
      kNearPlane = 116,
      kFieldOfView = 120,
      kSize = 128,
    };
    std::array<uint8_t, kSize> m_Bytes{};

    bool InUse() const { return m_Bytes[kInUse] != 0; }
    void SetInUse(bool inUse) { m_Bytes[kInUse] = inUse ? 1 : 0; }
    D3DXVECTOR3 GetPosition() const;
    D3DXMATRIX GetOrientation() const;
    float GetFloat(unsigned offset) const;
    void SetPosition(const D3DXVECTOR3& position);
    void SetOrientation(const D3DXMATRIX& orientation);
    void SetFloat(unsigned offset, float value);
  };
  enum : unsigned { kNumStates = 10, kStateFileSize = kNumStates * TState::kSize };

  // The instance, made on the first call from the source camera's pose (or from viewpoint 1
  // when that is stored); later calls return it unchanged.
  static CControlledCamera* GetInstance(Camera* pSource = nullptr);
  // Stops the timer, writes the viewpoints and frees the instance (the next GetInstance makes a
  // new one).
  static void DestroyInstance();
  // Fills the states from the bytes of a state file, which holds up to ten whole records; any
  // other size is refused (false, nothing filled).
  static bool ReadStates(const uint8_t* pData, size_t size, std::array<TState, kNumStates>* pStates);
  // Where the viewpoints are kept: the per-user state folder; empty when it cannot be made.
  static std::string GetStateFilePath();

  ~CControlledCamera() override;

  // In the scene's z-up frame, as every reader of a camera position expects.
  const D3DXVECTOR3* GetPosition() override;
  void SetPosition(const D3DXVECTOR3& position) override;
  void UpdateViewMatrix() override;

  // One 20 ms input tick.
  virtual void HandleInput();
  // The keys the camera uses, so that they do not end the screensaver.
  virtual bool IsControlKey(WPARAM key);

  // Position and orientation in the camera's own y-up frame; the third orientation row is the
  // viewing direction.
  D3DXVECTOR3 m_Position;
  D3DXMATRIX m_Orientation;
  float m_fMoveSpeed = 40.0f;  // scene units per tick
  std::array<TState, kNumStates> m_States;
  LONG m_LastMouse[3] = {0, 0, 0};
  bool m_bCursorPinned = false;
  POINT m_PinnedCursor = {0, 0};
  bool m_bSaveOnDestruction = true;
  // Input counts only while the cursor is over this window (any place without one).
  HWND m_hWnd = nullptr;

 private:
  CControlledCamera();
  void LoadStates();
  void SaveStates() const;
  D3DXVECTOR3 ViewDirection() const;

  D3DXVECTOR3 m_ScenePosition;
  UINT_PTR m_uTimer = 0;
  std::string m_StateFile;
};
