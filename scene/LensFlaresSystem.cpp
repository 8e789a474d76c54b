/*
 * Draws the sun's flare sprites and works out their strength for the frame. Render projects the
 * sun to a screen point, UpdateVisibility tests that point with an occlusion query and steps the
 * fade, and the fade is multiplied by a factor for the angle between view and sun. The query's
 * answer is normally collected on a later call, so m_bSeen carries the last known result from
 * frame to frame. StepFade divides by the fade times, which are zero until the links made in
 * BindTuning set them.
 */
#include "LensFlaresSystem.h"

#include <algorithm>
#include <cmath>

#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Utils/FormatString.h"
#include "Utils/TuningControl.h"
#include "Windows/Windows.h"

LensFlare::LensFlare(IDirect3DDevice9* pDevice, const std::string& textureName, bool billboardFlag) {
  // Zeroed because Render rewrites the placement before drawing and uses just its translation row,
  // as a screen position.
  D3DXMATRIX placement;
  std::memset(&placement, 0, sizeof(placement));
  m_pBillBoard.reset(new BillBoard(pDevice, textureName, 256, placement, billboardFlag));
}

std::vector<std::string> SunFlareTextures() {
  return {"Sun_halo01.dds"};
}

// Without a device the viewport size is zero, so x and y collapse to 0.
bool ProjectFlarePosition(IDirect3DDevice9* pDevice, const D3DXMATRIX& matrix, FlarePoint* pPoint) {
  D3DVIEWPORT9 vp = {0, 0, 0, 0, 0.0f, 1.0f};
  if (pDevice) pDevice->GetViewport(&vp);
  CDeviceStateCache* pCache = GetDeviceStateCache();
  D3DXMATRIX c;
  D3DXMatrixMultiply(&c, pCache->GetTransform(D3DTS_VIEW), pCache->GetTransform(D3DTS_PROJECTION));
  const D3DXVECTOR4 p(matrix._41, matrix._42, matrix._43, 1.0f);
  D3DXVECTOR4 h;
  D3DXVec4Transform(&h, &p, &c);
  const float g = 1.0f / h.w;
  // Maps clip space to pixels with y pointing down. In a 1920x1080 viewport at the origin, a
  // projected (0.5, 0.5) gives x = 1.5 * 960 = 1440 and y = 0.5 * 540 = 270.
  pPoint->x = (h.x * g + 1.0f) * float(vp.Width >> 1) + float(vp.X);
  pPoint->y = (1.0f - h.y * g) * float(vp.Height >> 1) + float(vp.Y);
  pPoint->z = h.z * g;
  // A sun beyond the far plane projects past MaxZ; clamped, its point is tested at the farthest
  // depth and any nearer geometry still covers it.
  if (vp.MaxZ < pPoint->z) pPoint->z = vp.MaxZ;
  pPoint->rhw = g;
  return h.w > 0.0f;
}

LensFlaresSystem::LensFlaresSystem(IDirect3DDevice9* pDevice, const D3DXMATRIX& sunMatrix,
                                   const std::vector<std::string>& textures, CTimer* pClock)
    : m_SunMatrix(sunMatrix), m_FadeTimer(pClock ? pClock : GetGlobalTimer()), m_pDevice(pDevice) {
  D3DVIEWPORT9 vp = {0, 0, 0, 0, 0.0f, 1.0f};
  if (m_pDevice) m_pDevice->GetViewport(&vp);
  m_uCentreX = vp.Width >> 1;
  m_uCentreY = vp.Height >> 1;
  m_FadeTimer.SetTime(0.0f);
  for (const std::string& texture : textures)
    m_Flares.emplace_back(new LensFlare(m_pDevice, texture, m_bBillboardFlag));
}

// The links capture this and raw flare pointers, so the system and its flares must stay alive for
// as long as the tuning control can call them.
void LensFlaresSystem::BindTuning(float sizeScale, const std::string& prefix, TuningControl* pTuning) {
  m_fSizeScale = sizeScale;
  // Writes the default just where no value exists, so settings that are already present win.
  auto byDefault = [pTuning](const std::string& name, float value) {
    if (!pTuning->HasValue(name)) *pTuning->Get(name, value) = value;
  };
  byDefault(prefix + "ShowTime", 1.0f);
  byDefault(prefix + "HideTime", 1.0f);
  pTuning->AddParameterLink(prefix + "HideTime", prefix + "ShowTime",
                            [this](float hide, float show) { SetFadeTimes(hide, show); });
  byDefault(prefix + "HideAngleMin", 0.5f);
  byDefault(prefix + "HideAngleMax", 7.0f);
  pTuning->AddParameterLink(prefix + "HideAngleMin", prefix + "HideAngleMax",
                            [this](float minimum, float maximum) { SetHideAngles(minimum, maximum); });
  for (size_t i = 0; i < m_Flares.size(); ++i) {
    LensFlare* pFlare = m_Flares[i].get();
    // Two-digit index: the first flare's keys start with "Flare00." after the prefix, and its
    // default position is 0.1, the second's 0.2.
    const std::string key = prefix + FormatString("Flare%.02i.", int(i));
    byDefault(key + "Size", 200.0f);
    byDefault(key + "Position", float(i + 1) * 0.1f);
    byDefault(key + "Alpha", 1.0f);
    pTuning->AddParameterLink(key + "Size", [this, pFlare](float v) {
      pFlare->m_nSize = int(v * m_fSizeScale);
      // A negative size is raised to 0 first, since converting it straight to UINT would give a
      // huge sprite.
      pFlare->m_pBillBoard->m_uSize = UINT(std::max(0, pFlare->m_nSize));
    });
    pTuning->AddParameterLink(key + "Position", [pFlare](float v) { pFlare->SetPosition(v); });
    pTuning->AddParameterLink(key + "Alpha", [pFlare](float v) { pFlare->SetAlpha(v); });
  }
  pTuning->AddParameterLink(prefix + "ShowDebugInfo", [this](float v) { SetShowDebugInfo(v); });
}

float LensFlaresSystem::ViewAngleFactor(float angle) const {
  const float range = m_fHideAngleMax - m_fHideAngleMin;
  // Equal angles: no weakening window, the flares switch at the angle.
  if (!(range > 0.0f)) return angle > m_fHideAngleMin ? 1.0f : 0.0f;
  return std::min(1.0f, std::max(0.0f, (angle - m_fHideAngleMin) / range));
}

LensFlaresSystem::~LensFlaresSystem() {
  // The last frame may have left a query whose answer was not collected.
  if (m_pPendingQuery) m_pPendingQuery->Release();
}

// The answer of the query in flight, without waiting: true when it came (or failed, or is late
// beyond kQueryWaitMs, which counts as seen) and the query is gone.
bool LensFlaresSystem::CollectPendingAnswer(bool wait) {
  // With nothing in flight the caller is free to start a new query.
  if (!m_pPendingQuery) return true;
  DWORD pixels = 0;
  HRESULT hr;
  // The flush flag sends the queued commands to the driver; without it the loop could wait on work
  // that was not submitted yet.
  while ((hr = m_pPendingQuery->GetData(&pixels, sizeof(pixels), D3DGETDATA_FLUSH)) == S_FALSE) {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The test comes before the wait check, so a late query is dropped by non-waiting calls
    // too.
    if (GetTickCount() - m_dwPendingSince > kQueryWaitMs) break;
    if (!wait) return false;
    Sleep(0);
  }
  // S_FALSE here means the loop gave up on time, which counts as seen; an error code counts as not
  // seen.
  m_bSeen = hr == S_FALSE || (hr == S_OK && pixels != 0);
  m_bAnswered = true;
  m_pPendingQuery->Release();
  m_pPendingQuery = nullptr;
  return true;
}

bool LensFlaresSystem::QueryPoint(const FlarePoint& point, bool* pQueried) {
  *pQueried = false;
  if (!m_pDevice) return false;
  // Last frame's answer when it has come; while it has not, the one before holds and no new
  // query starts.
  const bool collected = CollectPendingAnswer(false);
  if (collected) {
    IDirect3DQuery9* pQuery = nullptr;
    if (FAILED(m_pDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, &pQuery)) || !pQuery) return false;
    CDeviceStateCache* pCache = GetDeviceStateCache();
    // Begin and end enclose this single draw, so the pixel count belongs to the sun's point alone.
    pQuery->Issue(D3DISSUE_BEGIN);
    pCache->PushStates();
    m_pDevice->SetFVF(kFlarePointFVF);
    m_pDevice->SetVertexShader(nullptr);
    pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The point must not leave its depth behind, or it could hide what is drawn later.
    pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    // Zero times source plus one times destination leaves the picture unchanged, while the pixel
    // still goes through the depth test and is counted.
    pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    m_pDevice->SetTexture(0, nullptr);
    m_pDevice->SetTexture(1, nullptr);
    m_pDevice->SetPixelShader(nullptr);
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(FlarePoint));
    pCache->PopStates();
    pQuery->Issue(D3DISSUE_END);
    // This point is reached with m_pPendingQuery null, so no earlier query is overwritten and
    // leaked.
    m_pPendingQuery = pQuery;
    m_dwPendingSince = GetTickCount();
  }
  *pQueried = true;
  // Only the very first answer is waited for, so that a sun seen at the start shows at once;
  // after it, waiting in the frame would stall the drawing that follows.
  if (!m_bAnswered) CollectPendingAnswer(true);
  return m_bSeen;
}

float LensFlaresSystem::UpdateVisibility(const FlarePoint& point) {
  bool queried = false;
  const bool visible = QueryPoint(point, &queried);
  // Returns before StepFade, so a failed query leaves the fade, its timer and the first-frame flag
  // as they were.
  if (!queried) return 0.0f;
  return StepFade(visible);
}

// m_bShowing and m_bHiding mark a running ramp and are not both set; m_FadeTimer holds the time
// since that ramp began. The calls that start or reverse a ramp return the old fade, and the next
// call moves it.
float LensFlaresSystem::StepFade(bool visible) {
  // The first frame skips the ramp: the timer starts at its end, so a visible sun begins at full
  // strength and a hidden one at 0.
  if (m_bFirstFrame) {
    if (visible) {
      m_FadeTimer.SetTime(m_fShowTime);
    } else {
      m_FadeTimer.SetTime(m_fHideTime);
      m_fFade = 0.0f;
    }
    m_bFirstFrame = false;
  }
  const double t = m_FadeTimer.GetTime();
  if (visible) {
    if (m_bHiding) {
      m_bHiding = false;
      m_bShowing = true;
      // Turning back in mid-fade keeps the brightness. With a hide time of 1 s and a show time of
      // 2 s, 0.25 s into hiding the fade is 0.75; the timer becomes 0.75 * 2 = 1.5, and 1.5 / 2 is
      // again 0.75.
      m_FadeTimer.SetTime(float((1.0 - t / double(m_fHideTime)) * double(m_fShowTime)));
      return m_fFade;
    }
    if (!m_bShowing && m_fFade < 0.01f) {
      m_bShowing = true;
      m_FadeTimer.SetTime(0.0f);
      return m_fFade;
    }
    if (t <= double(m_fShowTime)) {
      m_fFade = float(t / double(m_fShowTime));
    } else {
      m_fFade = 1.0f;
      m_bShowing = false;
    }
    return m_fFade;
  }
  if (m_bShowing) {
    m_bShowing = false;
    m_bHiding = true;
    m_FadeTimer.SetTime(float((1.0 - t / double(m_fShowTime)) * double(m_fHideTime)));
    return m_fFade;
  }
  // A fade above 0.01 with no ramp running means the flares were fully shown, so the fade-out
  // starts from its beginning.
  if (!m_bHiding && m_fFade > 0.01f) {
    m_bHiding = true;
    m_FadeTimer.SetTime(0.0f);
    return m_fFade;
  }
  if (t <= double(m_fHideTime)) {
    m_fFade = float(1.0 - t / double(m_fHideTime));
  } else {
    m_fFade = 0.0f;
    m_bHiding = false;
  }
  return m_fFade;
}

void LensFlaresSystem::Render(Camera* pCamera) {
  FlarePoint sun;
  const bool inFront = ProjectFlarePosition(m_pDevice, m_SunMatrix, &sun);
  const float cx = float(m_uCentreX), cy = float(m_uCentreY);
  // The sun's point mirrored through the centre: with the centre at 960 and the sun at 1440, mx is
  // 480.
  const float mx = 2.0f * cx - sun.x, my = 2.0f * cy - sun.y;
  float angle = 0.0f;
  const float dx = sun.x - cx, dy = sun.y - cy;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length > 0.0f) {
    // asin covers half a turn; the next line uses the sign of dy for the other half. The angle is
    // 0 with the sun straight below the centre and -pi straight above it. The length test avoids
    // dividing by zero when the sun is at the centre.
    angle = std::asin(std::min(1.0f, std::max(-1.0f, -dx / length)));
    if (dy / length < 0.0f) angle = angle > 0.0f ? 3.1415927f - angle : -3.1415927f - angle;
  }
  // A sun behind the eye has no screen point (its projection is mirrored): it counts as hidden
  // and draws nothing, not even a fade-out.
  if (!inFront) {
    // The fade state keeps moving although nothing is drawn.
    StepFade(false);
    return;
  }
  const float visibility = UpdateVisibility(sun);
  float viewFactor = 1.0f;
  if (pCamera) {
    pCamera->UpdateViewMatrix();
    // The third column of the view matrix is the viewing direction in world space.
    D3DXVECTOR3 view(pCamera->m_View._13, pCamera->m_View._23, pCamera->m_View._33);
    D3DXVec3Normalize(&view, &view);
    D3DXVECTOR3 toSun = D3DXVECTOR3(m_SunMatrix._41, m_SunMatrix._42, m_SunMatrix._43) - *pCamera->GetPosition();
    D3DXVec3Normalize(&toSun, &toSun);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN.
    const float theta = std::acos(std::min(1.0f, std::max(-1.0f, D3DXVec3Dot(&toSun, &view))));
    viewFactor = ViewAngleFactor(theta);
  }
  const float intensity = viewFactor * visibility;
  if (!(intensity > 0.01f)) return;
  for (const std::unique_ptr<LensFlare>& flare : m_Flares) {
    const float t = flare->m_fPosition;
    BillBoard& bb = *flare->m_pBillBoard;
    std::memset(&bb.m_Placement, 0, sizeof(bb.m_Placement));
    // Blends from the sun's point to its mirror: with t = 0.1, sun.x = 1440 and mx = 480, x is
    // 1296 + 48 = 1344. At t = 0.5 the sprite sits on the centre.
    bb.m_Placement._41 = (1.0f - t) * sun.x + t * mx;
    bb.m_Placement._42 = (1.0f - t) * sun.y + t * my;
    // Clamped before the narrowing to BYTE, which would otherwise wrap; 0.5 becomes 127.
    bb.m_Alpha = BYTE(int(std::min(1.0f, std::max(0.0f, intensity * flare->m_fAlpha)) * 255.0f));
    bb.m_fAngle = angle;
    bb.Render();
  }
}
