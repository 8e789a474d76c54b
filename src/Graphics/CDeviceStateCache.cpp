/*
 * Keeps a shadow copy of the device's render, texture stage and sampler states, so that redundant
 * changes are dropped and reads need no device call. PushStates opens a level, the setters log the
 * old value of each state they change on it, and PopStates writes those values back. Transforms,
 * lights and the clip plane are cached beside them but take no part in the levels. ResetDevice has
 * registered objects release their resources, resets the device and then brings device and shadow
 * copy into agreement again. The remaining functions create textures and estimate their memory
 * use.
 */
#include "Graphics/CDeviceStateCache.h"

#include <algorithm>
#include <cstring>

#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceObject.h"
#include "Utils/CLogFile.h"
#include "Windows/Windows.h"

namespace {

// Index of a transform type in the cache's matrix array; 0 is the spare one.
int TransformSlot(D3DTRANSFORMSTATETYPE type) {
  // The switch works on a DWORD because the world matrices are macros for values from 256 up, not
  // enumerators. Texture transforms are consecutive, so D3DTS_TEXTURE2 lands in slot 9. Types not
  // handled here share slot 0 and overwrite each other there.
  switch (static_cast<DWORD>(type)) {
    case D3DTS_VIEW: return 1;
    case D3DTS_WORLD: return 2;
    case D3DTS_PROJECTION: return 3;
    case D3DTS_WORLD1: return 4;
    case D3DTS_WORLDMATRIX(2): return 5;
    case D3DTS_WORLDMATRIX(3): return 6;
    default:
      if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7) return 7 + (type - D3DTS_TEXTURE0);
      return 0;
  }
}

struct TDefault {
  D3DRENDERSTATETYPE state;
  DWORD value;
};

// Besides supplying the defaults, this table decides through IsListedRenderState which states are
// read back from the device: a state added here is no longer read back. States of float type, such
// as D3DRS_FOGSTART, hold the bits of the float, because SetRenderState takes a DWORD.
const TDefault kRenderDefaults[] = {
    {D3DRS_ZENABLE, D3DZB_TRUE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRS_FOGSTART, 0x3F800000},
    {D3DRS_FOGEND, 0x3F800000},
    {D3DRS_FOGDENSITY, 0x3F800000},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_RANGEFOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_NORMALIZENORMALS, FALSE},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, 0x3F800000},
    {D3DRS_POINTSIZE_MIN, 0x3F800000},
    {D3DRS_POINTSPRITEENABLE, FALSE},
    {D3DRS_POINTSCALEENABLE, FALSE},
    {D3DRS_POINTSCALE_A, 0x3F800000},
    {D3DRS_POINTSCALE_B, 0x3F800000},
    {D3DRS_POINTSCALE_C, 0x3F800000},
    {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_PATCHEDGESTYLE, 0},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
    {D3DRS_POINTSIZE_MAX, 0},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
};

bool IsListedRenderState(DWORD state) {
  for (const TDefault& d : kRenderDefaults)
    if (static_cast<DWORD>(d.state) == state) return true;
  return false;
}

}  // namespace

CDeviceStateCache::CDeviceStateCache() {
  std::memset(m_StageValues, 0, sizeof(m_StageValues));
  std::memset(m_StageChanged, 0, sizeof(m_StageChanged));
  std::memset(m_SamplerValues, 0, sizeof(m_SamplerValues));
  std::memset(m_SamplerChanged, 0, sizeof(m_SamplerChanged));
  std::memset(m_RenderValues, 0, sizeof(m_RenderValues));
  std::memset(m_RenderChanged, 0, sizeof(m_RenderChanged));
  for (DWORD i = 0; i < kMaxLevels; ++i) {
    // One entry for every state is enough, since the changed flags let a state enter the list of a
    // level just once. This is why the setters append without a bounds check.
    m_StageUndo[i] = new TStageUndo[kStages * kStageStates + 1];
    m_SamplerUndo[i] = new TStageUndo[kSamplers * kSamplerStates + 1];
    m_RenderUndo[i] = new TRenderUndo[kRenderStates + 1];
    m_StageUndoCount[i] = m_SamplerUndoCount[i] = m_RenderUndoCount[i] = 0;
  }
  // Level 0 is the base level. Changes made there are logged too, but PopStates refuses to pop it,
  // so they stay in force.
  m_pStageChanged = m_StageChanged[0];
  m_pSamplerChanged = m_SamplerChanged[0];
  m_pRenderChanged = m_RenderChanged[0];
  for (D3DXMATRIX& m : m_Transforms) m = D3DXMATRIX(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  std::memset(m_Lights, 0, sizeof(m_Lights));
  m_ClipSpaceClipPlane = D3DXPLANE(0, 0, 0, 0);
  m_WorldSpaceClipPlane = D3DXPLANE(0, 0, 0, 0);
}

CDeviceStateCache::~CDeviceStateCache() {
  for (DWORD i = 0; i < kMaxLevels; ++i) {
    delete[] m_StageUndo[i];
    delete[] m_SamplerUndo[i];
    delete[] m_RenderUndo[i];
  }
}

// The device keeps its own defaults after creation and after every Reset, and those differ from
// ours in places (fog start, point scale, maximum anisotropy, ...). Writing ours to the device as
// well keeps the shadow copy true, so no later change is skipped as redundant.
void CDeviceStateCache::SetDefaultStates(IDirect3DDevice9* pDevice) {
  // A null device is accepted: the shadow copy is then filled and nothing is sent.
  m_pDevice = pDevice;
  for (const TDefault& d : kRenderDefaults) {
    m_RenderValues[d.state] = d.value;
    // Sent directly rather than through SetRenderState, which would skip a value the shadow copy
    // already holds even though the device may have lost it. Direct writes also leave the undo
    // lists alone.
    if (m_pDevice) m_pDevice->SetRenderState(d.state, d.value);
  }
  for (DWORD stage = 0; stage < kStages; ++stage) {
    // Built anew for each stage because some values depend on it: stage 0 modulates and the later
    // stages are disabled, and each stage reads the texture coordinate set of its own number.
    const struct {
      D3DTEXTURESTAGESTATETYPE type;
      DWORD value;
    } stageDefaults[] = {
        {D3DTSS_COLOROP, stage == 0 ? DWORD(D3DTOP_MODULATE) : DWORD(D3DTOP_DISABLE)},
        {D3DTSS_ALPHAOP, stage == 0 ? DWORD(D3DTOP_SELECTARG1) : DWORD(D3DTOP_DISABLE)},
        {D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {D3DTSS_COLORARG2, D3DTA_CURRENT},
        {D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
        {D3DTSS_ALPHAARG2, D3DTA_CURRENT},
        {D3DTSS_BUMPENVMAT00, 0},
        {D3DTSS_BUMPENVMAT01, 0},
        {D3DTSS_BUMPENVMAT10, 0},
        {D3DTSS_BUMPENVMAT11, 0},
        {D3DTSS_TEXCOORDINDEX, stage},
        {D3DTSS_BUMPENVLSCALE, 0},
        {D3DTSS_BUMPENVLOFFSET, 0},
        {D3DTSS_TEXTURETRANSFORMFLAGS, 0},
        {D3DTSS_COLORARG0, D3DTA_CURRENT},
        {D3DTSS_ALPHAARG0, D3DTA_CURRENT},
        {D3DTSS_RESULTARG, D3DTA_CURRENT},
    };
    for (const auto& d : stageDefaults) {
      // Two-dimensional state is stored flat, one run of kStageStates values per stage. The
      // setters, getters and restore functions use the same formula, so they must change together.
      m_StageValues[stage * kStageStates + d.type] = d.value;
      if (m_pDevice) m_pDevice->SetTextureStageState(stage, d.type, d.value);
    }
  }
  for (DWORD sampler = 0; sampler < kSamplers; ++sampler) {
    const struct {
      D3DSAMPLERSTATETYPE type;
      DWORD value;
    } samplerDefaults[] = {
        {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
        {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
        {D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP},
        {D3DSAMP_BORDERCOLOR, 0},
        {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
        {D3DSAMP_MINFILTER, D3DTEXF_POINT},
        {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {D3DSAMP_MIPMAPLODBIAS, 0},
        {D3DSAMP_MAXMIPLEVEL, 0},
        {D3DSAMP_MAXANISOTROPY, 1065353216},
        {D3DSAMP_SRGBTEXTURE, 0},
        {D3DSAMP_ELEMENTINDEX, 0},
        {D3DSAMP_DMAPOFFSET, 0},
    };
    for (const auto& d : samplerDefaults) {
      m_SamplerValues[sampler * kSamplerStates + d.type] = d.value;
      if (m_pDevice) m_pDevice->SetSamplerState(sampler, d.type, d.value);
    }
  }
  ReadBackUnlistedStates();
}

// States without a default of ours take the device's own value, which a Reset has changed.
void CDeviceStateCache::ReadBackUnlistedStates() {
  if (!m_pDevice) return;
  // The loop also passes numbers that belong to no render state. Where the device refuses one, the
  // value already cached stays.
  for (DWORD state = 0; state < kRenderStates; ++state) {
    if (IsListedRenderState(state)) continue;
    DWORD value;
    if (SUCCEEDED(m_pDevice->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value)))
      m_RenderValues[state] = value;
  }
  // D3DTSS_CONSTANT is missing from the stage defaults and so is fetched here. Samplers need no
  // such step, as their table covers all the D3DSAMP types.
  for (DWORD stage = 0; stage < kStages; ++stage) {
    DWORD value;
    if (SUCCEEDED(m_pDevice->GetTextureStageState(stage, D3DTSS_CONSTANT, &value)))
      m_StageValues[stage * kStageStates + D3DTSS_CONSTANT] = value;
  }
}

void CDeviceStateCache::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (static_cast<DWORD>(state) >= kRenderStates) {
    g_Log.Printf("Error at function CDeviceStateCache::SetRenderState: state %u out of range\n",
                 static_cast<unsigned>(state));
    return;
  }
  // Returning before the undo step means that a redundant call costs neither a log entry nor a
  // device call. It relies on the shadow copy matching the device, so a state set directly on the
  // device can make a later call here be skipped wrongly.
  if (m_RenderValues[state] == value) return;
  // Only the first change on a level is logged, which preserves the value from the time of the
  // push. If culling goes from CCW to NONE and then to CW, the list holds CCW alone, and a pop
  // returns straight to it.
  if (!m_pRenderChanged[state]) {
    m_pRenderChanged[state] = 1;
    m_RenderUndo[m_dwLevel][m_RenderUndoCount[m_dwLevel]++] = {static_cast<DWORD>(state), m_RenderValues[state]};
  }
  if (m_pDevice) m_pDevice->SetRenderState(state, value);
  m_RenderValues[state] = value;
}

void CDeviceStateCache::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= kStages || static_cast<DWORD>(type) >= kStageStates) {
    g_Log.Printf("Error at function CDeviceStateCache::SetTextureStageState: stage %u type %u out of range\n",
                 static_cast<unsigned>(stage), static_cast<unsigned>(type));
    return;
  }
  const DWORD i = stage * kStageStates + type;
  if (m_StageValues[i] == value) return;
  // The flag belongs to the pair of stage and type, so changing COLOROP on stage 0 does not stop
  // the old COLOROP of stage 1 from being logged.
  if (!m_pStageChanged[i]) {
    m_pStageChanged[i] = 1;
    m_StageUndo[m_dwLevel][m_StageUndoCount[m_dwLevel]++] = {stage, static_cast<DWORD>(type), m_StageValues[i]};
  }
  if (m_pDevice) m_pDevice->SetTextureStageState(stage, type, value);
  m_StageValues[i] = value;
}

void CDeviceStateCache::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (sampler >= kSamplers || static_cast<DWORD>(type) >= kSamplerStates) {
    g_Log.Printf("Error at function CDeviceStateCache::SetSamplerState: sampler %u type %u out of range\n",
                 static_cast<unsigned>(sampler), static_cast<unsigned>(type));
    return;
  }
  const DWORD i = sampler * kSamplerStates + type;
  if (m_SamplerValues[i] == value) return;
  // Sampler changes reuse the TStageUndo record; its stage field then holds the sampler number.
  if (!m_pSamplerChanged[i]) {
    m_pSamplerChanged[i] = 1;
    m_SamplerUndo[m_dwLevel][m_SamplerUndoCount[m_dwLevel]++] = {sampler, static_cast<DWORD>(type), m_SamplerValues[i]};
  }
  if (m_pDevice) m_pDevice->SetSamplerState(sampler, type, value);
  m_SamplerValues[i] = value;
}

DWORD CDeviceStateCache::GetRenderState(D3DRENDERSTATETYPE state) const {
  // The answer comes from the shadow copy, without asking the device. An out-of-range state gives
  // 0, which a caller cannot tell from a state whose value is 0.
  if (static_cast<DWORD>(state) >= kRenderStates) return 0;
  return m_RenderValues[state];
}

DWORD CDeviceStateCache::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
  if (stage >= kStages || static_cast<DWORD>(type) >= kStageStates) return 0;
  return m_StageValues[stage * kStageStates + type];
}

DWORD CDeviceStateCache::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const {
  if (sampler >= kSamplers || static_cast<DWORD>(type) >= kSamplerStates) return 0;
  return m_SamplerValues[sampler * kSamplerStates + type];
}

void CDeviceStateCache::SetOverlayStates(BOOL colorVertex) {
  // Everything here goes through the logging setters, so a caller that pushes first gets its own
  // states back with PopStates. Stage 0 is left alone and remains the caller's to set up.
  for (DWORD stage = 1; stage <= 2; ++stage) {
    SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  SetRenderState(D3DRS_ZENABLE, FALSE);
  SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  SetRenderState(D3DRS_FOGENABLE, FALSE);
  SetRenderState(D3DRS_COLORVERTEX, colorVertex);
}

void CDeviceStateCache::PushStates() {
  // Level 0 takes one of the kMaxLevels places, leaving kMaxLevels - 1 real pushes. Further pushes
  // are merely counted so that their pops can be matched, and changes made during them are logged
  // on the deepest real level. The message appears for the first excess push, not for those nested
  // in it.
  if (m_dwLevel + 1 >= kMaxLevels) {
    if (m_dwOverflowPushes == 0)
      g_Log.Printf("Error at function CDeviceStateCache::PushStates: more than %u nested levels\n",
                   static_cast<unsigned>(kMaxLevels - 1));
    ++m_dwOverflowPushes;
    return;
  }
  // A new level starts with clear flags and empty lists; the state values are not copied. The cost
  // of a pop therefore depends on how many states were changed, not on how many exist.
  ++m_dwLevel;
  m_pRenderChanged = m_RenderChanged[m_dwLevel];
  std::memset(m_pRenderChanged, 0, kRenderStates);
  m_RenderUndoCount[m_dwLevel] = 0;
  m_pStageChanged = m_StageChanged[m_dwLevel];
  std::memset(m_pStageChanged, 0, kStages * kStageStates);
  m_StageUndoCount[m_dwLevel] = 0;
  m_pSamplerChanged = m_SamplerChanged[m_dwLevel];
  std::memset(m_pSamplerChanged, 0, kSamplers * kSamplerStates);
  m_SamplerUndoCount[m_dwLevel] = 0;
}

void CDeviceStateCache::RestoreRenderLevel() {
  const TRenderUndo* undo = m_RenderUndo[m_dwLevel];
  // Each state occurs once in the list, so the order of restoring does not matter. A state that
  // has already returned to its old value needs no device call. The restored value is the one the
  // outer level had, so nothing has to be logged for that level.
  for (DWORD i = 0; i < m_RenderUndoCount[m_dwLevel]; ++i) {
    if (m_RenderValues[undo[i].state] == undo[i].value) continue;
    if (m_pDevice) m_pDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(undo[i].state), undo[i].value);
    m_RenderValues[undo[i].state] = undo[i].value;
  }
}

void CDeviceStateCache::RestoreStageLevel() {
  const TStageUndo* undo = m_StageUndo[m_dwLevel];
  for (DWORD i = 0; i < m_StageUndoCount[m_dwLevel]; ++i) {
    // The reference lets the same cache cell be compared and then updated after the device call.
    DWORD& cached = m_StageValues[undo[i].stage * kStageStates + undo[i].type];
    if (cached == undo[i].value) continue;
    if (m_pDevice)
      m_pDevice->SetTextureStageState(undo[i].stage, static_cast<D3DTEXTURESTAGESTATETYPE>(undo[i].type), undo[i].value);
    cached = undo[i].value;
  }
}

void CDeviceStateCache::RestoreSamplerLevel() {
  const TStageUndo* undo = m_SamplerUndo[m_dwLevel];
  for (DWORD i = 0; i < m_SamplerUndoCount[m_dwLevel]; ++i) {
    // The index uses kSamplerStates as its stride, although the record type is the one used for
    // texture stages.
    DWORD& cached = m_SamplerValues[undo[i].stage * kSamplerStates + undo[i].type];
    if (cached == undo[i].value) continue;
    if (m_pDevice) m_pDevice->SetSamplerState(undo[i].stage, static_cast<D3DSAMPLERSTATETYPE>(undo[i].type), undo[i].value);
    cached = undo[i].value;
  }
}

void CDeviceStateCache::PopStates() {
  // Excess pushes are the innermost ones, so their pops come first and restore nothing. Without
  // this count, such a pop would undo a real level too early.
  if (m_dwOverflowPushes > 0) {
    --m_dwOverflowPushes;
    return;
  }
  if (m_dwLevel == 0) {
    g_Log.Printf("Error at function CDeviceStateCache::PopStates: no level to pop\n");
    return;
  }
  // Restoring must come before the level is lowered, because the three functions find their lists
  // through m_dwLevel. For example, if level 1 turns ZENABLE off and level 2 turns it on again,
  // the first pop switches it off and the second one back on.
  RestoreRenderLevel();
  RestoreStageLevel();
  RestoreSamplerLevel();
  --m_dwLevel;
  // The outer level's flags were left untouched while the inner one was open, so states it had
  // already logged are not logged again.
  m_pRenderChanged = m_RenderChanged[m_dwLevel];
  m_pStageChanged = m_StageChanged[m_dwLevel];
  m_pSamplerChanged = m_SamplerChanged[m_dwLevel];
}

D3DXMATRIX* CDeviceStateCache::GetTransform(D3DTRANSFORMSTATETYPE type) {
  // The pointer leads into the cache itself: a later SetTransform for the same slot changes what
  // it shows, and a write through it reaches neither the device nor the clip-plane flag.
  return &m_Transforms[TransformSlot(type)];
}

void CDeviceStateCache::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX* pMatrix) {
  if (!pMatrix) return;
  // Unlike the state setters, this sends the matrix even if it is unchanged and logs nothing, so
  // PopStates does not bring an old transform back.
  m_Transforms[TransformSlot(type)] = *pMatrix;
  if (m_pDevice) m_pDevice->SetTransform(type, pMatrix);
  // The clip-space plane depends on view and projection alone. The product is worked out in
  // UpdateClipPlane, so several changes in a row cost one calculation.
  if (type == D3DTS_VIEW || type == D3DTS_PROJECTION) m_bClipPlaneOutOfDate = true;
}

bool CDeviceStateCache::UpdateClipPlane() {
  if (!m_bClipPlaneOutOfDate) return false;
  D3DXPLANE plane = m_WorldSpaceClipPlane;
  D3DXMATRIX m;
  // A plane is transformed by the inverse transpose of the matrix that transforms points, here
  // view times projection. The result is true if the plane was recalculated and false if the
  // stored one was still current.
  D3DXMatrixMultiply(&m, GetTransform(D3DTS_VIEW), GetTransform(D3DTS_PROJECTION));
  D3DXMatrixInverse(&m, nullptr, &m);
  D3DXMatrixTranspose(&m, &m);
  D3DXPlaneTransform(&m_ClipSpaceClipPlane, &plane, &m);
  m_bClipPlaneOutOfDate = false;
  return true;
}

bool CDeviceStateCache::ApplyClipPlane() {
  // Bit 0 of the mask stands for plane 0, the one plane handled here.
  if (!(m_RenderValues[D3DRS_CLIPPLANEENABLE] & 1) || !m_pDevice) return false;
  IDirect3DVertexShader9* pShader = nullptr;
  m_pDevice->GetVertexShader(&pShader);
  // Direct3D 9 takes clip planes in clip space when a vertex shader is set and in world space for
  // the fixed-function pipeline, so the bound shader decides which plane is sent. GetVertexShader
  // adds a reference, which is released at once because only its presence matters.
  if (pShader) {
    pShader->Release();
    const bool wasWorld = m_bWorldPlaneApplied;
    UpdateClipPlane();
    m_pDevice->SetClipPlane(0, m_ClipSpaceClipPlane);
    m_bWorldPlaneApplied = false;
    // True means that this call replaced a world-space plane with a clip-space one. Repeated
    // shader calls and the fixed-function path return false.
    return wasWorld;
  }
  m_pDevice->SetClipPlane(0, m_WorldSpaceClipPlane);
  m_bWorldPlaneApplied = true;
  return false;
}

void CDeviceStateCache::ReleaseDeviceObjects() {
  // Copy: an object may unregister another while it lets go of its resources.
  const std::list<CDeviceObject*> objects = m_DeviceObjects;
  // Looking each object up in the live list skips those unregistered since the copy was made,
  // whose pointers may no longer be valid.
  for (CDeviceObject* pObject : objects)
    if (std::find(m_DeviceObjects.begin(), m_DeviceObjects.end(), pObject) != m_DeviceObjects.end())
      pObject->OnLostDevice();
}

bool CDeviceStateCache::ResetDevice(D3DPRESENT_PARAMETERS* pPresentParameters) {
  // This has to come first, because Reset fails while resources in the default pool are still
  // alive. It happens even without a device.
  ReleaseDeviceObjects();
  if (!m_pDevice) return false;
  const HRESULT hr = m_pDevice->Reset(pPresentParameters);
  if (FAILED(hr)) {
    g_Log.Printf("FAILED to reset device: %s\n", DXGetErrorStringA(hr));
    // The pause keeps a caller that retries after each failure from spinning.
    Sleep(500);
    return false;
  }
  SetDefaultStates(m_pDevice);
  // A Reset switches every light off: the slots the light system gave go back to the device, so
  // passes drawn before the next light update are lit as they were before the reset.
  for (DWORD i = 0; i < sizeof(m_Lights) / sizeof(m_Lights[0]); ++i) {
    TLightSlot& slot = m_Lights[i];
    if (!slot.m_dwEnabled) continue;
    if (FAILED(m_pDevice->SetLight(i, &slot.m_Light)) || FAILED(m_pDevice->LightEnable(i, TRUE))) {
      // A light the device does not take back gives up its slot, which keeps the count in step
      // with the enabled flags.
      slot.m_dwEnabled = 0;
      --m_dwNumEnabledLights;
    }
  }
  return true;
}

HRESULT CDeviceStateCache::CreateTextureFromFile(LPCSTR pSrcFile, UINT width, UINT height, UINT mipLevels,
                                                 DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                                 DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                 PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture) {
  const HRESULT hr = D3DXCreateTextureFromFileExA(m_pDevice, pSrcFile, width, height, mipLevels, usage, format,
                                                  pool, filter, mipFilter, colorKey, pSrcInfo, pPalette, ppTexture);
  if (SUCCEEDED(hr) && ppTexture && *ppTexture) {
    // The size is measured on the finished texture, since D3DX may adjust the requested
    // dimensions, format or number of mip levels. A failed call leaves both totals as they were.
    const UINT size = GetTextureMemorySize(*ppTexture);
    m_dwTotalVideoMemory += size;
    m_dwLoadedTextureMemory += size;
  }
  return hr;
}

HRESULT CDeviceStateCache::CreateTextureFromResource(HMODULE hSrcModule, LPCSTR pSrcResource, UINT width,
                                                     UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                                     D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                     D3DCOLOR colorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                     PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture) {
  const HRESULT hr = D3DXCreateTextureFromResourceExA(m_pDevice, hSrcModule, pSrcResource, width, height,
                                                      mipLevels, usage, format, pool, filter, mipFilter, colorKey,
                                                      pSrcInfo, pPalette, ppTexture);
  // Same accounting as for textures from files, so both sources add to the same totals.
  if (SUCCEEDED(hr) && ppTexture && *ppTexture) {
    const UINT size = GetTextureMemorySize(*ppTexture);
    m_dwTotalVideoMemory += size;
    m_dwLoadedTextureMemory += size;
  }
  return hr;
}

void CDeviceStateCache::AddDeviceObject(CDeviceObject* pObject) { m_DeviceObjects.push_back(pObject); }

// The list holds plain pointers and does not own the objects. Removing one that is not registered
// has no effect.
void CDeviceStateCache::RemoveDeviceObject(CDeviceObject* pObject) { m_DeviceObjects.remove(pObject); }

namespace {
// Device objects with static lifetime may unregister after the cache is gone at exit; they must
// then find nothing rather than build a new cache.
bool s_bCacheDestroyed = false;
// Clearing p makes FindDeviceStateCache return null from then on, and the flag stops
// GetDeviceStateCache from building a second cache. The flag is a plain bool and stays readable
// after this holder is destroyed.
struct TCacheHolder {
  CDeviceStateCache* p = nullptr;
  ~TCacheHolder() {
    delete p;
    p = nullptr;
    s_bCacheDestroyed = true;
  }
} s_Cache;
}  // namespace

CDeviceStateCache* GetDeviceStateCache() {
  // Gives null once the cache has been destroyed at exit.
  if (!s_Cache.p && !s_bCacheDestroyed) s_Cache.p = new CDeviceStateCache();
  return s_Cache.p;
}

CDeviceStateCache* FindDeviceStateCache() { return s_Cache.p; }

UINT GetFormatBytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_G16R16F:
      return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F:
      return 2;
    default:
      // Block-compressed formats have no whole number of bytes per pixel in general and are
      // handled in LevelBytes. For other unlisted formats the 0 carries through, so their textures
      // add nothing to the memory totals.
      return 0;
  }
}

namespace {
UINT LevelBytes(const D3DSURFACE_DESC& desc) {
  const UINT pixels = desc.Width * desc.Height;
  switch (desc.Format) {
    case D3DFMT_DXT1:
      // DXT1 packs 16 pixels into 8 bytes and the other DXT formats into 16, which is one byte per
      // pixel. A level of 256 by 256 thus takes 32768 bytes as DXT1, 65536 as DXT5 and 262144 as
      // A8R8G8B8.
      return pixels / 16 * 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      return pixels;
    default:
      return GetFormatBytesPerPixel(desc.Format) * pixels;
  }
}
}  // namespace

UINT GetTextureMemorySize(IDirect3DTexture9* pTexture) {
  if (!pTexture) return 0;
  UINT total = 0;
  const DWORD levels = pTexture->GetLevelCount();
  // Adds up the whole mip chain: an A8R8G8B8 texture of 4 by 4 with three levels gives 64 + 16 + 4
  // = 84 bytes. A level whose description cannot be read is left out.
  for (DWORD i = 0; i < levels; ++i) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(pTexture->GetLevelDesc(i, &desc))) total += LevelBytes(desc);
  }
  return total;
}

UINT GetCubeTextureMemorySize(IDirect3DCubeTexture9* pCubeTexture) {
  if (!pCubeTexture) return 0;
  UINT total = 0;
  const DWORD levels = pCubeTexture->GetLevelCount();
  for (DWORD i = 0; i < levels; ++i) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(pCubeTexture->GetLevelDesc(i, &desc))) total += LevelBytes(desc);
  }
  // GetLevelDesc describes a single face, and a cube has six of equal size: one 64 by 64 level in
  // A8R8G8B8 gives 16384 * 6 = 98304 bytes.
  return total * 6;
}
