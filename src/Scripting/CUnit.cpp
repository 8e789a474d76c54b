/*
 * Holds the set-up, frame update, culling and debug drawing of a unit. Update is the hub: it reads
 * the clock, advances the animation set, resumes the unit's Lua coroutines, then decides
 * visibility and refreshes the bones of software-skinned meshes, and last handles the speed and
 * collision animations. Each coroutine is kept as a registry reference and receives the unit's Lua
 * object when resumed. The culling box is kept in local space and has to be rebuilt when the mesh
 * or its scale factor changes.
 */
#include "Scripting/CUnit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Effects/CLuaLimits.h"
#include "Graphics/CDebugInfo.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scene/SkeletalAnimationModifierSSE.h"
#include "Scripting/CUnitSurface.h"
#include "Scripting/UnitManager.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Windows/WinCrt.h"

namespace {

// Marks a vector as not set. It is compared exactly, so a field has to be reset to this very
// value.
const D3DXVECTOR3 kNone(FLT_MAX, FLT_MAX, FLT_MAX);

void SetSkinUpdates(AnimationController* pController, bool on) {
  for (SkinBinding* s : pController->m_Skins)
    if (s && s->m_pModifier) s->m_pModifier->m_bUpdate = on;
}

// Reaches direct children only. Type 0 is what makes the cast to GeomObject valid, so other
// children are skipped.
void ShowGeomChildren(Object* pParent, bool show) {
  for (Object* c : pParent->m_Children)
    if (c->GetType() == 0) static_cast<GeomObject*>(c)->SetVisible(show, true);
}

}  // namespace

const char* UnitStateName(int state) {
  switch (state) {
    case CUnit::kMoving:
      return "Moving";
    case CUnit::kResolve:
      return "Resolve";
    case CUnit::kAvoid:
      return "Avoid";
    default:
      return "";
  }
}

CUnit::CUnit(lua_State*)
    : m_pAnimation(new AnimationController),
      m_Destination(kNone),
      m_Clock(GetGlobalTimer()),
      m_fYaw(FLT_MAX),
      m_fRotationSpeed(float(M_PI) / 2),
      m_RoundCentre(kNone),
      m_RoundDestination(kNone),
      m_fMaxRotSpeed(float(M_PI) / 2),
      m_fRotAccelerationAngle(float(M_PI) / 4),
      m_fRotDecelerationAngle(float(M_PI) / 4),
      m_RotationStartHeading(kNone),
      m_fFov(float(M_PI) / 2) {
  m_Clock.SetSpeed(1);
  m_Clock.SetTime(0);
  const float y = float(crt_rand()) / 32767.0f;
  const float x = float(crt_rand()) / 32767.0f;
  m_Heading = D3DXVECTOR3(x, y, 0);
  // A zero vector has no direction to normalise, so this one draw falls back to the x axis.
  if (x == 0 && y == 0) m_Heading = D3DXVECTOR3(1, 0, 0);
  D3DXVec3Normalize(&m_Heading, &m_Heading);
  m_BoxCorners.assign(8, D3DXVECTOR3(0, 0, 0));
  m_LastAnimation.m_bStartChildAnimation = true;
  m_CollisionAnimation.m_bStartChildAnimation = true;
  m_SetAnimation.m_bStartChildAnimation = true;
}

// The scene objects are hidden, not deleted, as the unit does not own them. The animation
// controller is its own and goes last, after the manager has been told.
CUnit::~CUnit() {
  if (m_pRootDummy) {
    if (m_pRootDummy->GetType() == 0) static_cast<GeomObject*>(m_pRootDummy)->m_bVisible = false;
    ShowGeomChildren(m_pRootDummy, false);
  }
  if (m_pManager) m_pManager->RemoveUnit(this);
  if (m_bDebug) g_Log.Printf("\tUnit \"%s\" deleted.\n", m_Name.c_str());
  delete m_pAnimation;
}

void CUnit::LogName() const { g_Log.Printf("\tUnit name: \"%s\"\n", m_Name.c_str()); }

// Takes half of the larger horizontal extent as the radius: a box 40 by 100 gives 50. Passing null
// drops the mesh but keeps the last radius and box.
void CUnit::SetMeshObject(GeomObject* pMesh) {
  m_pMesh = pMesh;
  if (!pMesh) return;
  D3DXVECTOR3 mn, mx;
  pMesh->GetBoundingBoxMin(&mn, false);
  pMesh->GetBoundingBoxMax(&mx, false);
  m_fRadius = std::max((mx.y - mn.y) / 2, (mx.x - mn.x) / 2);
  if (!std::isfinite(m_fRadius)) m_fRadius = 0;  // a mesh without vertices
  UpdateBoundingBoxCorners();
}

void CUnit::UpdateBoundingBoxCorners() {
  if (!m_pMesh) return;
  D3DXVECTOR3 mn, mx;
  m_pMesh->GetLocalBoundingBoxMin(&mn);
  m_pMesh->GetLocalBoundingBoxMax(&mx);
  // Half of the extra size goes to each side, so the box grows about its centre. At scale 1.5 a
  // side of 10 gains 2.5 at both ends and becomes 15.
  const D3DXVECTOR3 grow = (mx - mn) * ((m_fBoundingBoxScale - 1) / 2);
  mn -= grow;
  mx += grow;
  // Corners 0 to 3 go round the bottom and 4 to 7 round the top in the same order. The edge table
  // in DrawDebugInfo depends on it.
  m_BoxCorners = {{mn.x, mn.y, mn.z}, {mx.x, mn.y, mn.z}, {mx.x, mx.y, mn.z}, {mn.x, mx.y, mn.z},
                  {mn.x, mn.y, mx.z}, {mx.x, mn.y, mx.z}, {mx.x, mx.y, mx.z}, {mn.x, mx.y, mx.z}};
}

// Pushes exactly one value. The object is looked up by the unit's global name once and then cached
// as a registry reference. For a nil global luaL_ref returns LUA_REFNIL, which is -1, so the
// reference still counts as unset and the next call looks again.
void CUnit::PushLuaObject(lua_State* L) {
  if (m_nLuaRef == -1 && m_pInstance) {
    lua_getglobal(L, m_Name.c_str());
    m_nLuaRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  if (m_nLuaRef == -1 || m_nLuaRef == LUA_REFNIL)
    lua_pushnil(L);
  else
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_nLuaRef);
}

// With a null state the references are only forgotten, not released. Clearing them here also makes
// a second call harmless.
void CUnit::DetachFromLua(lua_State* L) {
  if (m_pInstance) m_pInstance->object = nullptr;  // the collector then frees nothing
  m_pInstance = nullptr;
  if (L) {
    if (m_nLuaRef != -1) luaL_unref(L, LUA_REGISTRYINDEX, m_nLuaRef);
    for (TCoroutine& c : m_Coroutines) luaL_unref(L, LUA_REGISTRYINDEX, c.m_nRef);
  }
  m_nLuaRef = -1;
  m_Coroutines.clear();
}

// Both containers hold plain pointers, so a unit has to be taken out of them before it is
// destroyed.
void CUnit::ForgetUnit(CUnit* pOther) {
  m_NearUnits.erase(pOther);
  m_CollidingUnits.erase(std::remove(m_CollidingUnits.begin(), m_CollidingUnits.end(), pOther), m_CollidingUnits.end());
}

// Creates a coroutine from the function stored under functionName in the unit's object and returns
// a registry reference to it. The object comes from the global of the unit's name, or from
// PushLuaObject if that global is nil. The caller's stack is restored to its old height.
int CUnit::MakeCoroutine(lua_State* L, const std::string& functionName, const char* failure) {
  const int top = lua_gettop(L);
  PushCoroutineCreate(L);
  lua_getglobal(L, m_Name.c_str());
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    PushLuaObject(L);
  }
  lua_getfield(L, -1, functionName.c_str());
  // Removes the object from under the function, so that the function is the call's single
  // argument.
  lua_remove(L, -2);
  if (CLuaLimits::PCall(L, 1, 1) != 0) {
    g_Log.Printf(failure, m_Name.c_str(), functionName.c_str());
    g_Log.Printf("LUA: %s\n", LuaErrorText(L, -1).c_str());
  }
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, top);
  return ref;
}

void CUnit::CreateCoroutine(lua_State* L, const std::string& functionName) {
  const int ref = MakeCoroutine(L, functionName, "Error in CUnit::CreateCoroutine (unit: %s, coroutine: %s).\n");
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  SetScriptGlobal(L, m_Name + "_coroutine", "CUnit::CreateCoroutine");
  m_Coroutines.push_back({functionName, ref, {}});
}

// The number is taken before the new entry is added: a unit "guard" that has one coroutine
// publishes the next as "guard_coroutine2".
void CUnit::AddCoroutine(lua_State* L, const std::string& functionName) {
  const size_t number = m_Coroutines.size() + 1;
  const int ref = MakeCoroutine(L, functionName, "Error in CUnit::AddCoroutine (unit: %s, coroutine: %s).\n");
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  SetScriptGlobal(L, FormatString("%s_coroutine%zd", m_Name.c_str(), number), "CUnit::AddCoroutine");
  m_Coroutines.push_back({functionName, ref, {}});
}

// Resumes one coroutine with the unit's object as argument. The results are used only to detect a
// failure, then dropped by restoring the stack.
void CUnit::RunCoroutine(lua_State* L, TCoroutine& c) {
  const int top = lua_gettop(L);
  PushCoroutineResume(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, c.m_nRef);
  PushLuaObject(L);
  std::string failure;
  if (CLuaLimits::PCall(L, 2, LUA_MULTRET) != 0) {
    failure = LuaErrorText(L, -1);
  } else if (lua_gettop(L) - top == 2 && lua_type(L, -2) == LUA_TBOOLEAN && !lua_toboolean(L, -2)) {
    // A resume reports an error inside the coroutine by returning false and a message, without
    // raising it. The protected call therefore succeeds, and this case has to be told apart by its
    // two results.
    failure = LuaErrorText(L, -1);
  }
  // A coroutine that ended or failed is resumed every frame: its failure is logged once.
  if (failure.empty()) {
    c.m_Failure.Succeeded();
  } else if (c.m_Failure.ShouldLog(failure)) {
    g_Log.Printf("Error while updating units (coroutine %s).\n", c.m_FunctionName.c_str());
    g_Log.Printf("LUA: %s\n", failure.c_str());
  }
  lua_settop(L, top);
}

void CUnit::Update(lua_State* L) {
  // Read first, so the coroutines and animation steps below see this frame's time.
  m_fDt = float(m_Clock.GetElapsedTime());
  UpdateAnimationSet();
  // The vector may grow while a coroutine runs (AddCoroutine): walk it by index.
  for (size_t i = 0; i < m_Coroutines.size(); ++i) {
    TCoroutine& c = m_Coroutines[i];
    // If the running script adds a coroutine, the vector may move and c would dangle. The run
    // therefore works on a copy.
    TCoroutine copy{c.m_FunctionName, c.m_nRef, c.m_Failure};
    RunCoroutine(L, copy);
    // The script may also have cleared the list, so the failure record is written back only if the
    // same coroutine still sits at this index.
    if (i < m_Coroutines.size() && m_Coroutines[i].m_nRef == copy.m_nRef) m_Coroutines[i].m_Failure = copy.m_Failure;
  }
  if (m_bFrustumCulling && m_pMesh) {
    m_bVisible = IsInFrustum();
    m_pMesh->m_bVisible = m_bVisible;
    ShowGeomChildren(m_pMesh, m_bVisible);
    SetSkinUpdates(m_pAnimation, m_bVisible);
  }
  if (m_pMesh && m_pRootDummy) {
    // One mesh without hardware skinning is enough to need the hierarchy refreshed below.
    bool software = false;
    for (unsigned k = 0; k < m_pMesh->GetNumMeshes(); ++k)
      if (Mesh* pMesh = m_pMesh->GetMesh(k)) software = software || !pMesh->m_bHardwareSkinning;
    if (software && m_pMesh->IsVisible() && m_bVisible) {
      // Skins are held still while the root and its hierarchy are updated. Switching them on again
      // cannot undo the culling above, because this block runs only for a visible unit.
      SetSkinUpdates(m_pAnimation, false);
      D3DXMATRIX parent;
      if (m_pRootDummy->m_pParent)
        parent = m_pRootDummy->m_pParent->m_WorldMatrix;
      else
        D3DXMatrixIdentity(&parent);
      m_pRootDummy->Update(parent);
      m_pRootDummy->UpdateHierarchy();
      SetSkinUpdates(m_pAnimation, true);
    }
  }
  UpdateSpeedAnimations();
  UpdateCollisionAnimation();
  if (m_bDebug) DrawDebugInfo();
  // Cleared every frame, drawn or not, so a script has to add its debug lines anew each frame.
  m_DebugStrings.clear();
}

void CUnit::ShowUnit(bool show) {
  if (!m_pMesh || m_pMesh->GetType() != 0 || !m_pRootDummy) return;
  // A plain dummy has no visible flag of its own; its geometry children carry it.
  if (m_pRootDummy->GetType() == 0) static_cast<GeomObject*>(m_pRootDummy)->m_bVisible = show;
  ShowGeomChildren(m_pRootDummy, show);
}

// Switching culling off shows the mesh and restarts its skins at once; a unit culled at that
// moment would otherwise stay hidden, since Update no longer touches those flags.
void CUnit::SetFrustumCulling(bool on) {
  m_bFrustumCulling = on;
  if (on || !m_pMesh) return;
  m_pMesh->m_bVisible = true;
  ShowGeomChildren(m_pMesh, true);
  SetSkinUpdates(m_pAnimation, true);
}

// Rejects the unit only if all eight corners lie on or behind one and the same plane. For the
// plane x - 5 = 0, corners reaching x = 4 give at most -1 and the unit is out; one corner at x = 6
// gives +1 and passes. A box outside near a corner of the frustum can still count as visible.
// Without a root the answer is true.
bool CUnit::IsInFrustum() {
  if (!m_pRootDummy) return true;
  std::vector<D3DXVECTOR3> corners = m_BoxCorners;
  for (D3DXVECTOR3& c : corners) D3DXVec3TransformCoord(&c, &c, &m_pRootDummy->m_WorldMatrix);
  for (const D3DXPLANE& p : CurrentFrustumPlanes) {
    bool any = false;
    for (const D3DXVECTOR3& c : corners) any = any || p.a * c.x + p.b * c.y + p.c * c.z + p.d > 0;
    if (!any) return false;
  }
  return true;
}

// Takes over speeds, turning, avoidance and culling settings along with the current state and yaw.
// Name, scene objects, position, path and coroutines stay this unit's own, and so does the mesh
// from which the box is rebuilt.
void CUnit::CopySettings(const CUnit& f) {
  m_fSpeed = f.m_fSpeed;
  m_fResolveTimeLeft = f.m_fResolveTimeLeft;
  m_fPauseUntil = f.m_fPauseUntil;
  m_fYaw = f.m_fYaw;
  m_fRotationSpeed = f.m_fRotationSpeed;
  m_fZChangeSpeed = f.m_fZChangeSpeed;
  m_nState = f.m_nState;
  m_nSide = f.m_nSide;
  m_bPositionFromSurface = f.m_bPositionFromSurface;
  m_bAllowPriorityWhileResolving = f.m_bAllowPriorityWhileResolving;
  m_bDebug = f.m_bDebug;
  m_bAvoidingAllowed = f.m_bAvoidingAllowed;
  m_fAvoidUntil = f.m_fAvoidUntil;
  m_bUseAcceleration = f.m_bUseAcceleration;
  m_fMaxSpeed = f.m_fMaxSpeed;
  m_fMinSpeed = f.m_fMinSpeed;
  m_fAccelerationDist = f.m_fAccelerationDist;
  m_fDecelerationDist = f.m_fDecelerationDist;
  m_bUseRotAcceleration = f.m_bUseRotAcceleration;
  m_fMaxRotSpeed = f.m_fMaxRotSpeed;
  m_fMinRotSpeed = f.m_fMinRotSpeed;
  m_fRotAccelerationAngle = f.m_fRotAccelerationAngle;
  m_fRotDecelerationAngle = f.m_fRotDecelerationAngle;
  m_bPushLowerPriority = f.m_bPushLowerPriority;
  m_bFrustumCulling = f.m_bFrustumCulling;
  m_fBoundingBoxScale = f.m_fBoundingBoxScale;
  m_fScale = f.m_fScale;
  UpdateBoundingBoxCorners();  // the culling box follows the copied scale
}

void CUnit::DrawDebugInfo() {
  CDebugInfo* pInfo = GetDebugInfo();
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const D3DXCOLOR white(1, 1, 1, 1), red(1, 0, 0, 1), blue(0, 0, 1, 1);
  if (pCache && pCache->GetDevice()) {
    D3DXVECTOR3 v;
    // D3DXVec3TransformCoord divides by w, so after the projection v is in normalised device
    // coordinates, -1 to 1 across the screen.
    D3DXVec3TransformCoord(&v, &m_Position, pCache->GetTransform(D3DTS_VIEW));
    D3DXVec3TransformCoord(&v, &v, pCache->GetTransform(D3DTS_PROJECTION));
    D3DVIEWPORT9 vp{};
    pCache->GetDevice()->GetViewport(&vp);
    if (v.x > -1 && v.x < 1 && v.y > -1 && v.y < 1 && v.z > 0) {
      // Normalised device coordinates to the viewport's pixels.
      const UINT x = UINT(float(vp.X) + float(vp.Width) / 2 * (v.x + 1));
      // Pixels count downwards while device y points up, hence 1 - v.y. In an 800 by 600 viewport
      // at the origin, v = (0.5, 0.5) lands on pixel (600, 150).
      UINT y = UINT(float(vp.Y) + float(vp.Height) / 2 * (1 - v.y));
      auto line = [&](const std::string& text) {
        pInfo->AddText(x, y, text.c_str(), white);
        y += 10;
      };
      line(m_Name);
      line(FormatString("Angle: %f", double(m_fYaw * 57.295776f)));
      line(FormatString("Speed: %f", double(m_fSpeed)));
      line(FormatString("State: %s", GetStateName().c_str()));
      line(FormatString("Position: %.1f, %.1f, %.1f", double(m_Position.x), double(m_Position.y), double(m_Position.z)));
      for (const std::string& s : m_DebugStrings) line(s);
      for (const auto& e : m_Variables) line(e.first + ": " + e.second);
    }
  }
  // Arrows scale with the unit: a radius of 20 gives a length of 100, which is also used when the
  // radius is negative.
  const float L = m_fRadius < 0 ? 100.0f : 5 * m_fRadius;
  // Draws an upright triangle from the position to the tip and to a point L / 2 above the unit, so
  // the heading can be seen from a low camera too.
  auto arrow = [&](const D3DXVECTOR3& h, const D3DXCOLOR& c) {
    const D3DXVECTOR3 tip = m_Position + h * L, up(m_Position.x, m_Position.y, m_Position.z + L / 2);
    pInfo->AddLine(m_Position, tip, c);
    pInfo->AddLine(m_Position, up, c);
    pInfo->AddLine(up, tip, c);
  };
  arrow(m_Heading, red);
  if (m_RotationStartHeading != kNone) arrow(m_RotationStartHeading, blue);
  m_Path.DrawDebug(pInfo);
  if (m_Destination != kNone) pInfo->AddMarker(10, m_Destination, white);
  if (m_pRootDummy) {
    D3DXVECTOR3 c[8];
    for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&c[i], &m_BoxCorners[size_t(i)], &m_pRootDummy->m_WorldMatrix);
    // Four bottom edges, four top edges, then the four uprights, as indices into the corner order
    // set by UpdateBoundingBoxCorners.
    static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                      {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : kEdges) pInfo->AddLine(c[e[0]], c[e[1]], white);
  }
}
