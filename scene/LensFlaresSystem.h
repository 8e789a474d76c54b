// The sun's glare over the finished frame: sprites on the line from the sun's screen point
// through the screen centre, shown when an occlusion query finds the sun's point uncovered,
// fading in and out, and weaker the closer the view looks at the sun.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "Graphics/BillBoard.h"
#include "Utils/CLocalTimer.h"

class Camera;
class TuningControl;

class LensFlare {
 public:
  LensFlare(IDirect3DDevice9* pDevice, const std::string& textureName, bool billboardFlag);
  void SetPosition(float position) { m_fPosition = position; }
  void SetAlpha(float alpha) { m_fAlpha = alpha; }

  std::unique_ptr<BillBoard> m_pBillBoard;
  int m_nSize = 0;
  // 0 the sun's screen point, 1 its mirror through the screen centre.
  float m_fPosition = 0.0f;
  float m_fAlpha = 1.0f;
};

// A pre-transformed point (XYZRHW | DIFFUSE | SPECULAR | TEX1).
struct FlarePoint {
  float x = 0, y = 0, z = 0, rhw = 1;
  D3DCOLOR diffuse = 0xff787878, specular = 0xff787878;
  float u = 0, v = 0;
};
const DWORD kFlarePointFVF = 0x1C4;

// The screen point of the matrix's translation with the cached view and projection; false when
// the point lies behind the eye (w at or below 0), where it has no place on the screen.
bool ProjectFlarePosition(IDirect3DDevice9* pDevice, const D3DXMATRIX& matrix, FlarePoint* pPoint);

// The product scene's flares of the sun: one, the halo on the sun.
std::vector<std::string> SunFlareTextures();

class LensFlaresSystem {
 public:
  // pClock: the clock the fades run on (the global clock when null).
  LensFlaresSystem(IDirect3DDevice9* pDevice, const D3DXMATRIX& sunMatrix, const std::vector<std::string>& textures,
                   CTimer* pClock = nullptr);

  void BindTuning(float sizeScale, const std::string& prefix, TuningControl* pTuning);
  void Render(Camera* pCamera);
  // The query for the point, then the fade step; 0 when no query can be made.
  float UpdateVisibility(const FlarePoint& point);
  // One step of the fade by whether the sun is seen this frame; returns the fade.
  float StepFade(bool visible);
  // Whether the point's pixel passes the depth test: an occlusion query over one point, read a
  // frame later (the first answer, and every answer without deferral, in its own frame). An
  // answer that does not come within kQueryWaitMs counts as seen. False also when no query
  // can be made (*pQueried false then).
  bool QueryPoint(const FlarePoint& point, bool* pQueried);
  ~LensFlaresSystem();
  // F: 0 looking at the sun (below the minimum angle), 1 at the maximum angle and beyond.
  float ViewAngleFactor(float angle) const;

  void SetFadeTimes(float hide, float show) {
    m_fHideTime = hide;
    m_fShowTime = show;
  }
  void SetHideAngles(float minimumDegrees, float maximumDegrees) {
    m_fHideAngleMin = minimumDegrees * 0.017453292f;
    m_fHideAngleMax = maximumDegrees * 0.017453292f;
  }
  void SetShowDebugInfo(float on) { m_bShowDebugInfo = on != 0.0f; }

  static const DWORD kQueryWaitMs = 1000;

  D3DXMATRIX m_SunMatrix;
  float m_fHideTime = 0.0f;
  float m_fShowTime = 0.0f;
  UINT m_uCentreX = 0, m_uCentreY = 0;
  std::vector<std::unique_ptr<LensFlare>> m_Flares;
  CLocalTimer m_FadeTimer;
  bool m_bFirstFrame = true;
  bool m_bHiding = false;
  bool m_bShowing = false;
  float m_fFade = 1.0f;
  bool m_bBillboardFlag = true;
  IDirect3DDevice9* m_pDevice;
  // The query in flight and when it was issued; the last answer.
  IDirect3DQuery9* m_pPendingQuery = nullptr;
  DWORD m_dwPendingSince = 0;
  bool m_bAnswered = false;
  bool m_bSeen = false;

 private:
  bool CollectPendingAnswer(bool wait);

 public:
  float m_fHideAngleMin = 0.05235988f;
  float m_fHideAngleMax = 0.17453294f;
  bool m_bShowDebugInfo = false;
  float m_fSizeScale = 1.0f;
};
