// The fog's colour and density by where the camera looks: eight colours around the horizon,
// blended by heading, and two colours that take over when the view turns far up or down.
#pragma once

#include <string>
#include <vector>

#include "D3DX9/D3DX9Math.h"

class Camera;
class TuningControl;

class FogController {
 public:
  struct FogPoint {
    float m_fAngle = 0.0f;
    D3DXCOLOR m_Color = D3DXCOLOR(0, 0, 0, 0);
    float m_fDensity = 0.0f;
  };

  // Eight points and every tuning link under the prefix ("Fog.Controller"), applied at once.
  void RegisterTuning(TuningControl* pTuning, const std::string& prefix);
  void SetStartAngle(float radians);
  void SetPoint(int index, float angle, const D3DXCOLOR& color, float density);
  // Heading in 0..2 pi (turning with the view) and pitch (negative upwards) of the camera.
  void GetCameraAngles(float* pHeading, float* pPitch);
  void Update(float heading, float pitch);

  // An angle in [0, 2 pi].
  static float Wrap(float angle);

  std::vector<FogPoint> m_Points;
  float m_fLowMinAngle = 0.0f;
  float m_fHighMinAngle = 0.0f;
  float m_fLowMaxAngle = 0.0f;
  D3DXCOLOR m_LowColor = D3DXCOLOR(0, 0, 0, 1);
  float m_fLowDensity = 0.0f;
  float m_fHighMaxAngle = 0.0f;
  D3DXCOLOR m_HighColor = D3DXCOLOR(0, 0, 0, 1);
  float m_fHighDensity = 0.0f;
  Camera* m_pCamera = nullptr;
  D3DXCOLOR m_Color = D3DXCOLOR(0, 0, 0, 1);
  float m_fDensity = 0.0f;
  float m_fStartAngle = 0.0f;
};
