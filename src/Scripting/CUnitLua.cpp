// The Lua class "Unit": its method table and the methods, each reading its arguments last first.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scripting/CUnit.h"
#include "Scripting/CUnitSurface.h"
#include "Scripting/UnitManager.h"
#include "Scripting/lua_Object.h"
#include "Utils/CLogFile.h"

// PopUnit also checks a userdata against this name.
const char CUnit::kClassName[] = "Unit";

// Gives the script method the name of the C++ member, so renaming a member listed this way also
// renames it for scripts. Entries written out in full are those whose two names differ.
#define M(name) {#name, &CUnit::name}
// Scripts see exactly these spellings. Two names can share a function, as GetSpeed and
// GetCurrentMoveSpeed do, and the null pair at the end closes the table.
const LuaMethodEntry<CUnit> CUnit::kMethods[] = {
    M(SetPosition), M(ForceSetPosition), {"SetRandomPosition", &CUnit::SetRandomPositionLua}, M(GetPosition),
    M(GetDirection), M(GetName), M(AddSkeletalAnimation), M(AddMeshAnimation), M(AddMatrixAnimation),
    M(StartUnblockedAnimation), M(StartUnblockedAnimationBlending), M(GetAnimationLength), M(StopAnimation),
    M(IsAnimationStarted), {"BuildPath", &CUnit::BuildPathLua}, M(FollowPath), M(FollowRoundPath),
    M(FollowRoundPathPos), M(MoveTo), {"Move", &CUnit::MoveLua}, M(OnPosition), M(TurnToObject),
    {"c_TurnToUnit", &CUnit::TurnToUnit}, M(TurnToPosition), M(TurnToPositionAtOnce), M(TurnToPathDirection),
    M(GetDistanceToUnit), M(GetDistanceToObject), M(Link), M(Unlink), M(SetSpeed), M(GetSpeed),
    M(SetUseSmoothRotation), M(SetRotationSpeed), M(GetRotationSpeed), M(SetZPosChangeSpeed), M(GetZPosChangeSpeed),
    M(GetRadius), M(SetRadius), M(SetGetPositionFromSurface), M(SetAllowPriorityWhileResolving), M(SetAnimationSpeed),
    M(OutputDebugInfo), M(AddDebugString), M(AllowAvoidingCollisions), M(SetVisible), M(SetMaxSpeed), M(SetMinSpeed),
    M(SetAccelerationDist), M(SetDecelerationDist), M(SetUseAcceleration), M(SetAccelerationType), M(SetDestSpeed),
    M(SetMaxRotSpeed), M(SetMinRotSpeed), M(SetRotAccelerationDist), M(SetRotDecelerationDist),
    M(SetUseRotAcceleration), M(IsValidSurfacePosition), M(PushLowerPriorityFromPath), M(SetUsageFrustumCulling),
    M(LyingInFrustum), M(SetBoundingBoxScale), M(GetRandomSurfacePosition), M(GetRandomSurfacePositionEx),
    M(GetPathLength), M(GetPositionOnPath), M(SetPositionOnPath), M(SetCustomPath), M(SetPathLoop),
    M(BuildIntermediatePath), M(AddSpeedDependentAnimation), M(GetNearestUnit), M(IsInFOV), M(SetFOV),
    M(GetGeomObjectName), M(GetRootDummyName), M(SetVariable), M(GetVariable), M(SetCollisionExternalAnimation),
    M(EnableCollisionExtarnalAnimation), M(GetRandomSurfacePositionCollection), M(SetUseSmoothPath), M(SetScale),
    M(GetScale), M(SetUseAnimationSet), M(AddAnimationToSet), M(ClearAnimationSet), M(AddSetAnimationParameters),
    M(GetAnimationSpeed), M(SetAnimationSetLoop), M(GetNumAnimationsInSet), M(GetNumAnimationsInSetName),
    M(GetCurrentSetAnimation), {"AddCoroutine", &CUnit::AddCoroutineLua}, M(GetUnitState), M(WasCollisionDetected),
    M(SetUserAngles), M(SetUserAngleX), M(SetUserAngleY), M(SetUserAngleZ), {"GetCurrentMoveSpeed", &CUnit::GetSpeed},
    M(TurnByAngle), M(SetPositionFromObject), {nullptr, nullptr}};
#undef M

// Takes the top of the stack, which is why the methods read their last argument first. On failure
// nothing is popped and the output keeps its value. Strings that Lua can convert to a number pass
// as well.
bool PopArgNumber(lua_State* L, float* pOut) {
  if (lua_gettop(L) == 0 || !lua_isnumber(L, -1)) return false;
  *pOut = float(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return true;
}

// A whole count or frame number: what fits no int is refused like a missing number.
bool PopArgInteger(lua_State* L, int* pOut) {
  // The range is tested before the pop, so a refused number stays on the stack.
  if (lua_gettop(L) == 0 || !lua_isnumber(L, -1) || !NumberToInt(lua_tonumber(L, -1), pOut)) return false;
  lua_pop(L, 1);
  return true;
}

bool PopArgString(lua_State* L, std::string* pOut) { return PopString(L, -1, pOut); }
bool PopArgBoolean(lua_State* L, bool* pOut) { return PopBoolean(L, pOut); }

namespace {

// Radians per degree: 90 becomes about 1.571.
const float kDegrees = 0.017453294f;

// The unit or object instance at the top, removed; null (with the stack as it was) when the
// top is no userdata. A userdata of another class raises the binding's type error.
CUnit* PopUnit(lua_State* L) {
  if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) return nullptr;
  // On a wrong class this leaves through a Lua error and does not return, so the lines below can
  // rely on a Unit instance.
  auto* p = static_cast<ScriptInstance*>(luaL_checkudata(L, lua_gettop(L), CUnit::kClassName));
  lua_pop(L, 1);
  return static_cast<CUnit*>(p->object);
}

// True with a null pointer is possible, when the userdata is of the right class but gives no
// object; callers therefore have to test the pointer as well as the result.
bool PopLuaObject(lua_State* L, lua_Object** ppOut) {
  if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) return false;
  lua_Object* p = ToLuaObject(L, -1);
  // Raises the type error for a userdata of another class, and lets one of the right class
  // through.
  if (!p) luaL_checkudata(L, lua_gettop(L), lua_Object::kClassName);
  lua_pop(L, 1);
  *ppOut = p;
  return true;
}

// Pops z, y and x in that order and writes the output only when all three were numbers. After a
// failure the ones already read are gone from the stack.
bool PopVector(lua_State* L, D3DXVECTOR3* p) {
  float x, y, z;
  if (!PopArgNumber(L, &z) || !PopArgNumber(L, &y) || !PopArgNumber(L, &x)) return false;
  *p = D3DXVECTOR3(x, y, z);
  return true;
}

// Only reports a difference; the stack is not put right.
void OldStackCheck(lua_State* L, const char* line, int expected) {
  if (lua_gettop(L) == expected) return;
  g_Log.Printf("%s", line);
  g_Log.Printf("       Stack size before %d after %d\n", expected, lua_gettop(L));
}

}  // namespace

// Returns from the calling method with no results, which a script reads as nil, so it fits only
// inside these Lua methods. The message is used as a format string and must hold no percent sign.
// The do-while makes it one statement, usable after an if without braces.
#define BAD(message)          \
  do {                        \
    g_Log.Printf(message);    \
    LogName();                \
    return 0;                 \
  } while (0)

// ---- placing and moving ----

int CUnit::SetPosition(lua_State* L) {
  D3DXVECTOR3 p;
  if (!PopVector(L, &p)) BAD("Units Error: bad parameters at function Unit::SetPosition\n");
  // Occupancy is tested at the point the script gave, then the projection may change it. The unit
  // moves only when both tests pass.
  if (m_pManager && m_pManager->IsPositionOccupied(p, this))
    BAD("Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n");
  if (!ProjectOnSurface(p.x, p.y, &p))
    BAD("Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on surface\n");
  m_Position = p;
  UpdateTransform(p.z);
  return 0;
}

int CUnit::ForceSetPosition(lua_State* L) {
  D3DXVECTOR3 p;
  if (!PopVector(L, &p)) BAD("Units Error: bad parameters at function Unit::ForceSetPosition\n");
  m_Position = p;
  // Unlike SetPosition, this neither asks whether the place is taken nor looks at the result of
  // the projection, so a point off the surface is accepted.
  ProjectOnSurface(p.x, p.y, &m_Position);
  // p was not projected, so this is the z the script passed.
  UpdateTransform(p.z);
  return 0;
}

// Each argument is checked on its own so that the log can name the one that failed.
int CUnit::SetRandomPositionLua(lua_State* L) {
  float r, z, y, x;
  const char* bad = nullptr;
  if (!PopArgNumber(L, &r))
    bad = "Units Error: bad parameter(4) at function Unit::SetRandomPosition expected number.\n";
  else if (!PopArgNumber(L, &z))
    bad = "Units Error: bad parameter(3) at function Unit::SetRandomPosition expected number.\n";
  else if (!PopArgNumber(L, &y))
    bad = "Units Error: bad parameter(2) at function Unit::SetRandomPosition expected number.\n";
  else if (!PopArgNumber(L, &x))
    bad = "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n";
  if (bad) {
    g_Log.Printf("%s", bad);
    LogName();
    // Bad arguments answer false, the same as when no place was found, so a script needs just one
    // test.
    lua_pushboolean(L, 0);
    return 1;
  }
  // Taken once the arguments are popped, so the check after the call sees only what
  // SetRandomPosition did to the stack.
  const int expected = lua_gettop(L);
  const bool placed = SetRandomPosition(D3DXVECTOR3(x, y, z), r);
  CheckStackSize(L, "Unit::SetRandomPosition", expected);
  lua_pushboolean(L, placed);
  return 1;
}

int CUnit::GetPosition(lua_State* L) {
  // Drops whatever the call left on the stack, so the vector is all that remains.
  lua_settop(L, 0);
  lua_Object::PushVector(L, m_Position.x, m_Position.y, m_Position.z);
  return 1;
}

int CUnit::GetDirection(lua_State* L) {
  lua_settop(L, 0);
  D3DXVECTOR3 h;
  // The script gets a unit vector in a copy; m_Heading itself keeps its length.
  D3DXVec3Normalize(&h, &m_Heading);
  lua_Object::PushVector(L, h.x, h.y, h.z);
  return 1;
}

int CUnit::GetName(lua_State* L) {
  lua_pushstring(L, m_Name.c_str());
  return 1;
}

int CUnit::BuildPathLua(lua_State* L) {
  D3DXVECTOR3 p;
  if (!PopVector(L, &p)) BAD("Units Error: bad parameters at function Unit::BuildPath\n");
  lua_pushboolean(L, BuildPath(p));
  return 1;
}

int CUnit::FollowPath(lua_State* L) {
  D3DXVECTOR3 p;
  if (!PopVector(L, &p)) BAD("Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n");
  FollowPathTo(p);
  return 0;
}

int CUnit::FollowRoundPath(lua_State* L) {
  lua_Object *pDestination = nullptr, *pCentre = nullptr;
  // The destination is the second argument and so comes off the stack first.
  if (!PopLuaObject(L, &pDestination) || !pDestination) {
    g_Log.Printf("Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n");
    return 0;
  }
  if (!PopLuaObject(L, &pCentre) || !pCentre) {
    g_Log.Printf("Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n");
    return 0;
  }
  // A wrapper without an attached object is ignored without a log line.
  if (!pCentre->m_pObject || !pDestination->m_pObject) return 0;
  FollowRoundPathTo(*pCentre->m_pObject->GetPosition(), *pDestination->m_pObject->GetPosition());
  return 0;
}

// Same as FollowRoundPath but with six numbers: the first three are the centre, the last three the
// destination.
int CUnit::FollowRoundPathPos(lua_State* L) {
  float v[6];
  // Counts down because the top of the stack is the sixth argument; the log adds 1 to give the
  // script's own numbering.
  for (int i = 5; i >= 0; --i) {
    if (!PopArgNumber(L, &v[i])) {
      g_Log.Printf("Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n", i + 1);
      LogName();
      return 0;
    }
  }
  FollowRoundPathTo(D3DXVECTOR3(v[0], v[1], v[2]), D3DXVECTOR3(v[3], v[4], v[5]));
  return 0;
}

int CUnit::MoveTo(lua_State* L) {
  D3DXVECTOR3 p;
  if (!PopVector(L, &p)) BAD("Units Error: bad parameters at function Unit::MoveTo (GoTo)\n");
  MoveStraightTo(p);
  return 0;
}

int CUnit::MoveLua(lua_State*) {
  Move();
  return 0;
}

int CUnit::OnPosition(lua_State* L) {
  lua_pushboolean(L, m_bOnPosition);
  return 1;
}

int CUnit::SetPositionOnPath(lua_State* L) {
  float d;
  if (!PopArgNumber(L, &d)) BAD("Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n");
  lua_pushboolean(L, MoveToPathPosition(d));
  return 1;
}

// Only answers the question; the unit is not moved and other units are not considered.
int CUnit::IsValidSurfacePosition(lua_State* L) {
  float z, y, x;
  const char* bad = nullptr;
  if (!PopArgNumber(L, &z))
    bad = "Units Error: bad parameter(3) at function Unit::IsValidSurfacePosition\n";
  else if (!PopArgNumber(L, &y))
    bad = "Units Error: bad parameter(2) at function Unit::IsValidSurfacePosition\n";
  else if (!PopArgNumber(L, &x))
    bad = "Units Error: bad parameter(1) at function Unit::IsValidSurfacePosition\n";
  if (bad) {
    g_Log.Printf("%s", bad);
    LogName();
    lua_pushboolean(L, 0);
    return 1;
  }
  D3DXVECTOR3 p(x, y, z);
  // Without a surface every position is valid. GetHeight writes into the local p, which is then
  // dropped.
  lua_pushboolean(L, !m_pSurface || m_pSurface->GetHeight(x, y, &p));
  return 1;
}

int CUnit::GetRandomSurfacePosition(lua_State* L) {
  // An argument is still accepted and must be a number or nil, but its value has no effect.
  if (lua_gettop(L) > 0 && !lua_isnil(L, -1)) {
    float unused;
    if (!PopArgNumber(L, &unused)) BAD("Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n");
  }
  D3DXVECTOR3 p;
  if (FindRandomSurfacePosition(&p))
    lua_Object::PushVector(L, p.x, p.y, p.z);
  else
    lua_pushnil(L);
  return 1;
}

// The first three numbers are the centre; the fourth and fifth go on in the order given. Unlike
// GetRandomSurfacePosition, this pushes a vector whenever the arguments are good.
int CUnit::GetRandomSurfacePositionEx(lua_State* L) {
  float v[5];
  for (int i = 4; i >= 0; --i) {
    if (!PopArgNumber(L, &v[i])) {
      g_Log.Printf("Units Error: bad parameter(%d) at function Unit::GetRandomSurfacePositionEx expected number \n", i + 1);
      LogName();
      return 0;
    }
  }
  const D3DXVECTOR3 p = RandomSurfacePositionAround(D3DXVECTOR3(v[0], v[1], v[2]), v[3], v[4]);
  lua_Object::PushVector(L, p.x, p.y, p.z);
  return 1;
}

int CUnit::GetRandomSurfacePositionCollection(lua_State* L) {
  std::string name;
  if (!PopArgString(L, &name)) BAD("Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n");
  // Without a surface there is no net to search, and the case is handled like an unknown name.
  NodeCollection* c = m_pSurface ? m_pSurface->GetNet().FindCollection(name) : nullptr;
  D3DXVECTOR3 p(0, 0, 0);
  if (c && !c->m_Nodes.empty()) {
    p = c->m_Nodes[RandomIndex(c->m_Nodes.size())]->m_Position;
  } else if (m_PlaceFailure.ShouldLog("collection " + name)) {
    g_Log.Printf("Units Warning: node collection \"%s\" is unknown or empty, (0, 0, 0) given.\n", name.c_str());
    LogName();
  }
  // The script gets a vector in every case, with the origin standing for an unknown or empty
  // collection.
  lua_Object::PushVector(L, p.x, p.y, p.z);
  return 1;
}

// Takes over both the place and the facing of an object, without a test for occupancy or surface.
int CUnit::SetPositionFromObject(lua_State* L) {
  lua_Object* o = nullptr;
  if (!PopLuaObject(L, &o) || !o) BAD("Error at function lua_Object::SetPositionFromObject bad parameter 1, expected lua_Object.\n");
  if (!o->m_pObject) return 0;
  m_Position = *o->m_pObject->GetPosition();
  // Turns the object's second Euler angle into a heading with a quarter turn between them: an
  // angle of pi/2 gives (1, 0, 0), and 0 gives (0, -1, 0).
  const float e = o->GetEulerAnglesVector()[1] - float(M_PI) / 2;
  m_Heading = D3DXVECTOR3(std::cos(e), std::sin(e), 0);
  const bool smooth = m_bSmoothRotation;
  // Smoothing is off for this one UpdateTransform and put back after it, so the script's own
  // setting survives.
  m_bSmoothRotation = false;
  UpdateTransform(m_Position.z);
  m_bSmoothRotation = smooth;
  return 0;
}

// ---- turning ----

int CUnit::TurnToObject(lua_State* L) {
  lua_Object* o = nullptr;
  if (!PopLuaObject(L, &o)) {
    g_Log.Printf("Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
    LogName();
    lua_pushboolean(L, 0);
    return 1;
  }
  const int expected = lua_gettop(L);
  // With nothing to turn to, the turn counts as done, so a script that repeats the call until it
  // gets true does not wait forever.
  const bool done = o && o->m_pObject ? TurnTowards(*o->m_pObject->GetPosition()) : true;
  OldStackCheck(L, "ERROR: Function Unit:TurnTo stack size error. \n", expected);
  lua_pushboolean(L, done);
  return 1;
}

// Same contract as TurnToObject: false on bad arguments, otherwise whether the turn is done.
int CUnit::TurnToUnit(lua_State* L) {
  CUnit* o = PopUnit(L);
  if (!o) {
    g_Log.Printf("Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
    LogName();
    lua_pushboolean(L, 0);
    return 1;
  }
  const int expected = lua_gettop(L);
  // Aims at the other unit's root dummy, not its m_Position; a unit without a dummy counts as
  // reached.
  const bool done = o->m_pRootDummy ? TurnTowards(*o->m_pRootDummy->GetPosition()) : true;
  OldStackCheck(L, "ERROR: Function Unit:TurnToUnit stack size error. \n", expected);
  lua_pushboolean(L, done);
  return 1;
}

int CUnit::TurnToPosition(lua_State* L) {
  D3DXVECTOR3 p;
  // Bad arguments end the call with no result, which a script's condition treats like false.
  if (!PopVector(L, &p)) BAD("Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n");
  const int expected = lua_gettop(L);
  const bool done = TurnTowards(p);
  OldStackCheck(L, "ERROR: Function Unit:TurnToUnit stack size error. \n", expected);
  lua_pushboolean(L, done);
  return 1;
}

// Takes a position, not a direction; TurnAlongPath makes the turn and tells whether it is done.
int CUnit::TurnToPathDirection(lua_State* L) {
  D3DXVECTOR3 p;
  if (!PopVector(L, &p)) {
    g_Log.Printf("Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n");
    LogName();
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, TurnAlongPath(p));
  return 1;
}

// Has no result for the script; a bad argument is logged by its number and the unit keeps its
// heading.
int CUnit::TurnToPositionAtOnce(lua_State* L) {
  float z, y, x;
  if (!PopArgNumber(L, &z)) {
    g_Log.Printf("Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n");
  } else if (!PopArgNumber(L, &y)) {
    g_Log.Printf("Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n");
  } else if (!PopArgNumber(L, &x)) {
    g_Log.Printf("Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n");
  } else {
    TurnAtOnce(D3DXVECTOR3(x, y, z));
  }
  return 0;
}

// The angle is in radians, unlike the user angles, which come in degrees. A positive one turns the
// heading counter-clockwise seen from above, in one step.
int CUnit::TurnByAngle(lua_State* L) {
  float a;
  if (!PopArgNumber(L, &a)) BAD("Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n");
  D3DXMATRIX r;
  D3DXMatrixRotationZ(&r, a);
  D3DXVec3TransformNormal(&m_Heading, &m_Heading, &r);
  // Repeated turns would otherwise let rounding change the heading's length.
  D3DXVec3Normalize(&m_Heading, &m_Heading);
  UpdateTransform(m_Position.z);
  return 0;
}

int CUnit::SetUserAngles(lua_State* L) {
  float z, y, x;
  // All three are read before one is stored, so a bad argument leaves the old angles whole.
  if (!PopArgNumber(L, &z) || !PopArgNumber(L, &y) || !PopArgNumber(L, &x))
    BAD("Units Error: bad parameters at function Unit::SetUserAngles\n");
  // Kept in radians. The transform is not rebuilt here.
  m_fUserAngleX = x * kDegrees, m_fUserAngleY = y * kDegrees, m_fUserAngleZ = z * kDegrees;
  return 0;
}

// Builds a method that reads one number as v and runs the statement on it. A statement with a
// comma in it needs its own parentheses, or the preprocessor would split it into two arguments.
#define NUMBER_SETTER(method, message, statement) \
  int CUnit::method(lua_State* L) {               \
    float v;                                      \
    if (!PopArgNumber(L, &v)) BAD(message);       \
    statement;                                    \
    return 0;                                     \
  }

// User angles and the rotation speed are given in degrees and kept in radians. The two
// acceleration distances are raised to at least 0.1, so passing 0 stores 0.1. A new scale rebuilds
// the transform and a new bounding box scale the corners, because both are derived from the
// number.
NUMBER_SETTER(SetUserAngleX, "Units Error: bad parameters at function Unit::SetUserAngleX \n", m_fUserAngleX = v * kDegrees)
NUMBER_SETTER(SetUserAngleY, "Units Error: bad parameters at function Unit::SetUserAngleY \n", m_fUserAngleY = v * kDegrees)
NUMBER_SETTER(SetUserAngleZ, "Units Error: bad parameters at function Unit::SetUserAngleZ \n", m_fUserAngleZ = v * kDegrees)
NUMBER_SETTER(SetSpeed, "Units Error: bad parameters at function Unit::SetSpeed \n", m_fSpeed = v)
NUMBER_SETTER(SetRadius, "Units Error: bad parameters at function Unit::SetRadius \n", m_fRadius = v)
NUMBER_SETTER(SetRotationSpeed, "Units Error: bad parameters at function Unit::SetRotationSpeed \n",
              m_fRotationSpeed = v * kDegrees)
NUMBER_SETTER(SetMaxSpeed, "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n", m_fMaxSpeed = v)
NUMBER_SETTER(SetMinSpeed, "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n", m_fMinSpeed = v)
NUMBER_SETTER(SetAccelerationDist, "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n",
              m_fAccelerationDist = std::max(v, 0.1f))
NUMBER_SETTER(SetDecelerationDist, "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n",
              m_fDecelerationDist = std::max(v, 0.1f))
NUMBER_SETTER(SetDestSpeed, "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n", m_fDestSpeed = v)
NUMBER_SETTER(SetMaxRotSpeed, "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n",
              m_fMaxRotSpeed = v)
NUMBER_SETTER(SetMinRotSpeed, "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n",
              m_fMinRotSpeed = v)
NUMBER_SETTER(SetRotAccelerationDist, "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n",
              m_fRotAccelerationAngle = v)
NUMBER_SETTER(SetRotDecelerationDist, "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n",
              m_fRotDecelerationAngle = v)
NUMBER_SETTER(SetBoundingBoxScale, "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n",
              (m_fBoundingBoxScale = v, UpdateBoundingBoxCorners()))
NUMBER_SETTER(SetFOV, "Error at function CUnit::SetFOV bad parameter 1, expected number.\n", m_fFov = v)
NUMBER_SETTER(SetScale, "Error at function CUnit::SetScale bad parameter 1, expected float.\n",
              (m_fScale = v, UpdateTransform(m_Position.z)))

int CUnit::SetZPosChangeSpeed(lua_State* L) {
  float v;
  if (!PopArgNumber(L, &v)) BAD("Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n");
  // A negative speed is refused and the old one stays; 0 is accepted.
  if (v < 0) {
    g_Log.Printf("Units Error: Unable to set ZPosChangeSpeed as negative value. \n");
    return 0;
  }
  m_fZChangeSpeed = v;
  return 0;
}

// The same pattern for one boolean, seen as b. Where a statement acts on one value only, it uses a
// conditional whose two arms are cast to void so that their types agree.
#define BOOL_SETTER(method, message, statement) \
  int CUnit::method(lua_State* L) {             \
    bool b;                                     \
    if (!PopArgBoolean(L, &b)) BAD(message);    \
    statement;                                  \
    return 0;                                   \
  }

// Several switches do more than store the flag. Turning an acceleration off sets the speed to its
// maximum, but only if it was on before. Using an animation set turns the collision animation off,
// and leaving the set does not turn it on again. Changing the loop mode rewinds the set, and the
// surface flag is also written to the path.
BOOL_SETTER(SetUseSmoothRotation, "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n",
            m_bSmoothRotation = b)
BOOL_SETTER(SetGetPositionFromSurface, "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n",
            (m_bPositionFromSurface = b, m_Path.m_bUseSurfaceHeights = b))
BOOL_SETTER(SetAllowPriorityWhileResolving, "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n",
            m_bAllowPriorityWhileResolving = b)
BOOL_SETTER(OutputDebugInfo, "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n", m_bDebug = b)
BOOL_SETTER(AllowAvoidingCollisions, "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n",
            m_bAvoidingAllowed = b)
BOOL_SETTER(SetVisible, "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n", ShowUnit(b))
BOOL_SETTER(SetUseAcceleration, "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n",
            (m_bUseAcceleration && !b ? (void)(m_fSpeed = m_fMaxSpeed) : (void)0, m_bUseAcceleration = b))
BOOL_SETTER(SetUseRotAcceleration, "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n",
            (m_bUseRotAcceleration && !b ? (void)(m_fRotationSpeed = m_fMaxRotSpeed) : (void)0, m_bUseRotAcceleration = b))
BOOL_SETTER(PushLowerPriorityFromPath, "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n",
            m_bPushLowerPriority = b)
BOOL_SETTER(SetUsageFrustumCulling, "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n",
            SetFrustumCulling(b))
BOOL_SETTER(SetPathLoop, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n", m_Path.m_bLoop = b)
BOOL_SETTER(SetUseSmoothPath, "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n",
            m_Path.m_bThinNetPaths = b)
BOOL_SETTER(EnableCollisionExtarnalAnimation, "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n",
            m_bCollisionAnimationEnabled = b)
BOOL_SETTER(SetUseAnimationSet, "Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n",
            (m_bUseAnimationSet = b, b ? (void)(m_bCollisionAnimationEnabled = false) : (void)0))
BOOL_SETTER(SetAnimationSetLoop, "Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n",
            (m_bSetLoop = b, m_nSetPosition = 0))

int CUnit::SetAccelerationType(lua_State* L) {
  std::string type;
  if (!PopArgString(L, &type)) BAD("Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n");
  // The match is exact, including case; another word is logged and the earlier type stays.
  if (type == "Automatic")
    m_nAccelerationType = 1;
  else if (type == "Manual")
    m_nAccelerationType = 2;
  else
    g_Log.Printf("Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, Manual).\n");
  return 0;
}

// ---- getters ----

#define GETTER(method, push) \
  int CUnit::method(lua_State* L) { \
    push;                          \
    return 1;                      \
  }

// Getters leave one value each. The rotation speed is turned back into degrees, and a unit without
// a mesh or dummy gives an empty name, not nil. LyingInFrustum reuses m_bVisible while culling is
// on and otherwise tests the frustum at the call.
GETTER(GetSpeed, lua_pushnumber(L, m_fSpeed))
GETTER(GetRotationSpeed, lua_pushnumber(L, m_fRotationSpeed * 57.295776f))
GETTER(GetZPosChangeSpeed, lua_pushnumber(L, m_fZChangeSpeed))
GETTER(GetRadius, lua_pushnumber(L, m_fRadius))
GETTER(GetScale, lua_pushnumber(L, m_fScale))
GETTER(GetPathLength, lua_pushnumber(L, m_Path.GetLength()))
GETTER(GetPositionOnPath, lua_pushnumber(L, m_fPathPosition))
GETTER(WasCollisionDetected, lua_pushboolean(L, m_bCollisionDetected))
GETTER(GetUnitState, lua_pushstring(L, GetStateName().c_str()))
GETTER(LyingInFrustum, lua_pushboolean(L, m_bFrustumCulling ? m_bVisible : IsInFrustum()))
GETTER(GetGeomObjectName, lua_pushstring(L, m_pMesh ? m_pMesh->GetName().c_str() : ""))
GETTER(GetRootDummyName, lua_pushstring(L, m_pRootDummy ? m_pRootDummy->GetName().c_str() : ""))
GETTER(GetNumAnimationsInSet, lua_pushnumber(L, double(m_AnimationSet.size())))
GETTER(GetCurrentSetAnimation, lua_pushstring(L, GetCurrentSetAnimationName().c_str()))

// ---- relations ----

int CUnit::GetDistanceToUnit(lua_State* L) {
  CUnit* o = PopUnit(L);
  if (!o) {
    g_Log.Printf("Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
    LogName();
    // False marks the failure, since 0 is a valid distance.
    lua_pushboolean(L, 0);
    return 1;
  }
  // Measured in all three axes between the units' centres, so height counts here and the radii are
  // not taken off.
  const D3DXVECTOR3 d = o->m_Position - m_Position;
  lua_pushnumber(L, D3DXVec3Length(&d));
  return 1;
}

int CUnit::GetDistanceToObject(lua_State* L) {
  lua_Object* o = nullptr;
  if (!PopLuaObject(L, &o)) {
    g_Log.Printf("Units Error: bad parameters at function Unit::GetDistanceToObject()\n");
    LogName();
    lua_pushboolean(L, 0);
    return 1;
  }
  // A wrapper without an attached object is measured from the unit's own position, which gives 0.
  const D3DXVECTOR3 d = (o && o->m_pObject ? *o->m_pObject->GetPosition() : m_Position) - m_Position;
  lua_pushnumber(L, D3DXVec3Length(&d));
  return 1;
}

// Gives the closest other unit in three dimensions, or nil when there is no manager or no other
// unit. Of two at the same distance, the earlier in the manager's list wins.
int CUnit::GetNearestUnit(lua_State* L) {
  CUnit* best = nullptr;
  float bestDistance = FLT_MAX;
  if (m_pManager)
    for (CUnit* o : m_pManager->m_Units) {
      if (o == this) continue;
      const D3DXVECTOR3 d = o->m_Position - m_Position;
      if (D3DXVec3Length(&d) < bestDistance) bestDistance = D3DXVec3Length(&d), best = o;
    }
  if (best)
    best->PushLuaObject(L);
  else
    lua_pushnil(L);
  return 1;
}

// Tests the angle alone: distance and things in between play no part.
int CUnit::IsInFOV(lua_State* L) {
  CUnit* o = PopUnit(L);
  if (!o) {
    g_Log.Printf("Error at function CUnit::IsInfront bad parameter 1, expected unit.\n");
    LogName();
    lua_pushboolean(L, 0);
    return 1;
  }
  D3DXVECTOR3 d = o->m_Position - m_Position, h;
  D3DXVec3Normalize(&d, &d);
  D3DXVec3Normalize(&h, &m_Heading);
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &h, &d);
  // Angle from 0 to pi between heading and target, the same to the left and to the right.
  const float angle = std::atan2(D3DXVec3Length(&c), D3DXVec3Dot(&h, &d));
  // m_fFov is the whole opening in radians, so half of it counts on each side: with 2, a unit up
  // to 1 radian off the heading is seen. The unit never sees itself.
  lua_pushboolean(L, o != this && angle <= m_fFov / 2);
  return 1;
}

// Hangs an object under the unit's root dummy so that it moves along, without a jump at the moment
// of linking.
int CUnit::Link(lua_State* L) {
  lua_Object* o = nullptr;
  if (!PopLuaObject(L, &o)) BAD("Units Error: bad parameters at function Unit::Link\n");
  if (!o) {
    g_Log.Printf("CUnit::Link wrong argument passed\n");
    return 0;
  }
  if (!o->m_pObject) {
    g_Log.Printf("CUnit::Link lua_Object does not have attached Object\n");
    return 0;
  }
  // The dummy cannot become its own child.
  if (!m_pRootDummy || o->m_pObject == m_pRootDummy) return 0;
  Object* p = o->m_pObject;
  D3DXMATRIX parentWorld, inverse;
  if (p->m_pParent)
    parentWorld = p->m_pParent->m_WorldMatrix;
  else
    D3DXMatrixIdentity(&parentWorld);
  // Worked out before the tree is touched, so a matrix without an inverse leaves the object where
  // it was.
  if (!D3DXMatrixInverse(&inverse, nullptr, &m_pRootDummy->m_WorldMatrix)) return 0;
  // World place of the object, expressed in the dummy's space. For plain shifts along x: local 2
  // under a parent at 10 is world 12, and with the dummy at 9 the new local value is 3.
  p->SetLocalMatrix(p->m_LocalMatrix * parentWorld * inverse);
  // Leaves the old parent before joining the new one, so the object is never in two child lists.
  if (p->m_pParent) p->m_pParent->RemoveChild(p);
  p->m_pParent = nullptr;
  m_pRootDummy->AddChild(p);
  return 0;
}

// The reverse of Link: the object goes under the scene's root and keeps its place in the world. It
// does not check that the object was linked to this unit.
int CUnit::Unlink(lua_State* L) {
  lua_Object* o = nullptr;
  if (!PopLuaObject(L, &o)) BAD("Units Error: bad parameters at function Unit::UnLink\n");
  if (!o) {
    g_Log.Printf("CUnit::Unlink wrong argument passed\n");
    return 0;
  }
  if (!o->m_pObject) {
    g_Log.Printf("CUnit::Unlink lua_Object does not have attached Object\n");
    return 0;
  }
  if (!m_pScene || !m_pScene->m_pRoot) return 0;
  Object* p = o->m_pObject;
  Object* root = m_pScene->m_pRoot;
  D3DXMATRIX parentWorld, inverse;
  if (p->m_pParent)
    parentWorld = p->m_pParent->m_WorldMatrix;
  else
    D3DXMatrixIdentity(&parentWorld);
  // The root's local matrix serves as its world matrix here, as the root has no parent above it.
  if (!D3DXMatrixInverse(&inverse, nullptr, &root->m_LocalMatrix)) return 0;
  p->SetLocalMatrix(p->m_LocalMatrix * parentWorld * inverse);
  // The old parent's matrix was copied above, so the object can now be detached and given to the
  // root.
  if (p->m_pParent) p->m_pParent->RemoveChild(p);
  p->m_pParent = nullptr;
  root->AddChild(p);
  return 0;
}

// ---- paths ----

int CUnit::SetCustomPath(lua_State* L) {
  std::string name;
  if (!PopArgString(L, &name)) BAD("Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n");
  // Without a manager no name can be found, and the script gets the same log line as for an
  // unknown one.
  CPath* p = m_pManager ? m_pManager->FindCustomPath(name) : nullptr;
  if (!p) {
    g_Log.Printf("Failed to set custom path '%s' (doesn't exist)\n", name.c_str());
    LogName();
    return 0;
  }
  // The unit gets its own copy, so later changes to it do not reach the manager's path. The loop
  // flag and the other path settings come along with it, so SetPathLoop takes effect when called
  // after this.
  m_Path = *p;
  // The copy has to use this unit's surface, whatever the stored path pointed to.
  m_Path.m_pSurface = m_pSurface;
  // A unit that had arrived counts as under way again.
  m_bOnPosition = false;
  return 0;
}

// Joins the current path, from the unit's position on it, to a named custom path. The script gets
// a number on success and nil on failure.
int CUnit::BuildIntermediatePath(lua_State* L) {
  float blend;
  std::string name;
  if (!PopArgNumber(L, &blend)) BAD("Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n");
  if (!PopArgString(L, &name)) BAD("Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n");
  CPath* p = m_pManager ? m_pManager->FindCustomPath(name) : nullptr;
  if (!p) {
    g_Log.Printf("Error at function CUnit::BuildIntermediatePath, no path with name %s.\n", name.c_str());
    LogName();
    lua_pushnil(L);
    return 1;
  }
  // Goes in holding the blend and comes back from the build with the value that is returned to the
  // script.
  float join = blend;
  if (!m_Path.BuildIntermediatePath(m_fPathPosition, p, &join, blend)) {
    g_Log.Printf("Error at function CUnit::BuildIntermediatePath failed to build path.\n");
    LogName();
    lua_pushnil(L);
    return 1;
  }
  // The old path position means nothing on the new path, so the unit is put at its start. This
  // waits until the build has succeeded.
  MoveToPathPosition(0);
  lua_pushnumber(L, join);
  return 1;
}

// ---- script support ----

int CUnit::SetVariable(lua_State* L) {
  std::string value, name;
  // The value is the second argument, so it is read before the name. Numbers are kept as text.
  if (!PopArgString(L, &value)) BAD("Error at function CUnit::SetVariable bad parameter 2, expected string.\n");
  if (!PopArgString(L, &name)) BAD("Error at function CUnit::SetVariable bad parameter 1, expected string.\n");
  // An existing variable is overwritten.
  m_Variables[name] = value;
  return 0;
}

int CUnit::GetVariable(lua_State* L) {
  std::string name;
  if (!PopArgString(L, &name)) {
    g_Log.Printf("Error at function CUnit::GetVariable bad parameter 1, expected string.\n");
    LogName();
    lua_pushnil(L);
    return 1;
  }
  // A lookup by find does not create an entry for an unknown name, as the index operator would;
  // the script gets nil instead.
  auto it = m_Variables.find(name);
  if (it == m_Variables.end())
    lua_pushnil(L);
  else
    lua_pushlstring(L, it->second.data(), it->second.size());
  return 1;
}

int CUnit::AddDebugString(lua_State* L) {
  std::string text;
  if (!PopArgString(L, &text)) BAD("Error at function CUnit::AddDebugString bad parameter 1, expected string.\n");
  m_DebugStrings.push_back(text);
  return 0;
}

int CUnit::AddCoroutineLua(lua_State* L) {
  std::string name;
  if (!PopArgString(L, &name)) BAD("Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n");
  // The coroutine is added to the main state, since L can itself be a coroutine that ends earlier.
  AddCoroutine(MainState(L), name);
  return 0;
}

// ---- animations ----

int CUnit::AddSkeletalAnimation(lua_State* L) {
  // Height before the five arguments are popped; the check at the end expects exactly five fewer.
  const int entry = lua_gettop(L);
  int end, start;
  std::string mesh, bone, name;
  // Read from the last argument back, so a script passes name, bone, mesh, start frame and end
  // frame.
  if (!PopArgInteger(L, &end) || !PopArgInteger(L, &start) || !PopArgString(L, &mesh) || !PopArgString(L, &bone) ||
      !PopArgString(L, &name))
    BAD("Units Error: bad parameters at function Unit::AddSkeletalAnimation\n");
  m_pAnimation->AddSkeletalAnimation(name, start, end, m_pScene, bone, mesh);
  OldStackCheck(L, "ERROR: Function Unit:InitAnimation stack size error. \n", entry - 5);
  return 0;
}

int CUnit::AddMeshAnimation(lua_State* L) {
  const int entry = lua_gettop(L);
  int end, start;
  std::string name;
  if (!PopArgInteger(L, &end) || !PopArgInteger(L, &start) || !PopArgString(L, &name))
    BAD("Units Error: bad parameters at function Unit::AddMeshAnimation\n");
  // The unit's own mesh is the target; scripts give just the name and the frames.
  m_pAnimation->AddMeshAnimation(name, m_pMesh, start, end);
  OldStackCheck(L, "ERROR: Function Unit:AddMeshAnimation stack size error. \n", entry - 3);
  return 0;
}

int CUnit::AddMatrixAnimation(lua_State* L) {
  const int entry = lua_gettop(L);
  int end, start;
  std::string name;
  if (!PopArgInteger(L, &end) || !PopArgInteger(L, &start) || !PopArgString(L, &name))
    BAD("Units Error: bad parameters at function Unit::AddMatrixAnimation\n");
  // Animates the root dummy, and so carries everything linked under it.
  m_pAnimation->AddMatrixAnimation(name, m_pRootDummy, start, end);
  OldStackCheck(L, "ERROR: Function Unit:AddMatrixAnimation stack size error. \n", entry - 3);
  return 0;
}

// Starts an animation without blending and remembers how it was started.
int CUnit::StartUnblockedAnimation(lua_State* L) {
  const int entry = lua_gettop(L);
  bool reset, child;
  int cycles;
  std::string name;
  if (!PopArgBoolean(L, &reset)) BAD("Units Error: bad parameters (4: bResetOnEnd) at function Unit::StartUnblockedAnimation\n");
  if (!PopArgBoolean(L, &child))
    BAD("Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n");
  if (!PopArgInteger(L, &cycles))
    BAD("Units Error: bad parameters (2: fNumberOfCycles) at function Unit::StartUnblockedAnimation\n");
  if (!PopArgString(L, &name)) BAD("Units Error: bad parameters (1: sAnimationName) at function Unit::StartUnblockedAnimation\n");
  // Only a start that worked is remembered, because UpdateCollisionAnimation replays
  // m_LastAnimation after a collision.
  if (m_pAnimation->Start(0, name, cycles, child, reset)) {
    // Reset first, so a blend time from an earlier blended start does not carry over.
    m_LastAnimation = AnimationParameters();
    m_LastAnimation.m_Name = name;
    m_LastAnimation.m_nCycles = cycles;
    m_LastAnimation.m_bStartChildAnimation = child;
    m_LastAnimation.m_bResetOnEnd = reset;
  } else {
    g_Log.Printf("\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_Name.c_str());
  }
  OldStackCheck(L, "ERROR: Function Unit:StartUnblockedAnimation stack size error. \n", entry - 4);
  return 0;
}

// Same as StartUnblockedAnimation with a blend time as third argument.
int CUnit::StartUnblockedAnimationBlending(lua_State* L) {
  bool reset, child;
  float blend;
  int cycles;
  std::string name;
  if (!PopArgBoolean(L, &reset)) BAD("Units Error: bad parameter 5 at function Unit::StartUnblockedAnimationBlending\n");
  if (!PopArgBoolean(L, &child)) BAD("Units Error: bad parameter 4 at function Unit::StartUnblockedAnimationBlending\n");
  if (!PopArgNumber(L, &blend)) BAD("Units Error: bad parameter 3 at function Unit::StartUnblockedAnimationBlending\n");
  if (!PopArgInteger(L, &cycles)) BAD("Units Error: bad parameter 2 at function Unit::StartUnblockedAnimationBlending\n");
  if (!PopArgString(L, &name)) BAD("Units Error: bad parameter 1 at function Unit::StartUnblockedAnimationBlending\n");
  if (m_pAnimation->StartBlended(blend, name, cycles, 0, child, reset)) {
    m_LastAnimation = AnimationParameters();
    m_LastAnimation.m_Name = name;
    m_LastAnimation.m_nCycles = cycles;
    // Remembered too, so the replay after a collision blends in the same way.
    m_LastAnimation.m_fBlendTime = blend;
    m_LastAnimation.m_bStartChildAnimation = child;
    m_LastAnimation.m_bResetOnEnd = reset;
  } else {
    g_Log.Printf("\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_Name.c_str());
  }
  return 0;
}

int CUnit::GetAnimationLength(lua_State* L) {
  std::string name;
  if (!PopArgString(L, &name)) {
    g_Log.Printf("Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
    // Bad arguments give 0, so the script can go on calculating with the result.
    lua_pushnumber(L, 0);
    return 1;
  }
  lua_pushnumber(L, m_pAnimation->GetAnimationLength(name));
  return 1;
}

int CUnit::StopAnimation(lua_State* L) {
  const int entry = lua_gettop(L);
  bool children;
  std::string name;
  if (!PopArgBoolean(L, &children) || !PopArgString(L, &name)) BAD("Units Error: bad parameters at function Unit::StopAnimation\n");
  m_pAnimation->Stop(name);
  OldStackCheck(L, "ERROR: Function Unit:StopAnimation stack size error. \n", entry - 2);
  return 0;
}

// With a name it asks about that animation; without one it asks whether any of the unit's
// animations is running.
int CUnit::IsAnimationStarted(lua_State* L) {
  std::string name;
  if (lua_gettop(L) > 0 && PopArgString(L, &name)) {
    lua_pushboolean(L, m_pAnimation->IsAnimationStarted(name));
    return 1;
  }
  bool running = false;
  // With no current animation the answer is false and the entries are not searched.
  if (m_pAnimation->m_pCurrent)
    for (AnimationEntry* e : m_pAnimation->m_Entries) running = running || m_pAnimation->IsRunning(*e);
  lua_pushboolean(L, running);
  return 1;
}

int CUnit::SetAnimationSpeed(lua_State* L) {
  float speed;
  std::string name;
  // The speed is the second argument and so is read first; if either is bad, no speed changes.
  if (!PopArgNumber(L, &speed)) BAD("Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n");
  if (!PopArgString(L, &name)) BAD("Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n");
  m_pAnimation->SetAnimationSpeed(speed, name);
  return 0;
}

int CUnit::GetAnimationSpeed(lua_State* L) {
  std::string name;
  if (!PopArgString(L, &name)) {
    g_Log.Printf("Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n");
    LogName();
    lua_pushnumber(L, 0);
    return 1;
  }
  AnimationEntry* e = m_pAnimation->FindAnimation(name);
  // An unknown animation gives 0, which a script cannot tell from one whose speed is 0.
  lua_pushnumber(L, e ? e->m_fSpeed : 0.0f);
  return 1;
}

// Scripts pass the name first and the reference speed second. From then on UpdateSpeedAnimations
// sets the rate, replacing one given through SetAnimationSpeed.
int CUnit::AddSpeedDependentAnimation(lua_State* L) {
  float speed;
  std::string name;
  if (!PopArgNumber(L, &speed)) BAD("Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n");
  if (!PopArgString(L, &name)) BAD("Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n");
  // The result is not passed to the script; a refusal shows up in the log.
  SetSpeedDependentAnimation(speed, name);
  return 0;
}

// Sets what plays while the unit is stuck in a collision. The name is not checked here, as
// UpdateCollisionAnimation looks it up before it starts anything.
int CUnit::SetCollisionExternalAnimation(lua_State* L) {
  bool reset, child;
  float blend;
  int cycles;
  std::string name;
  if (!PopArgBoolean(L, &reset)) BAD("Units Error: bad parameter 5 at function Unit::SetCollisionExternalAnimation\n");
  if (!PopArgBoolean(L, &child)) BAD("Units Error: bad parameter 4 at function Unit::SetCollisionExternalAnimation\n");
  if (!PopArgNumber(L, &blend)) BAD("Units Error: bad parameter 3 at function Unit::SetCollisionExternalAnimation\n");
  if (!PopArgInteger(L, &cycles)) BAD("Units Error: bad parameter 2 at function Unit::SetCollisionExternalAnimation\n");
  if (!PopArgString(L, &name)) BAD("Units Error: bad parameter 1 at function Unit::SetCollisionExternalAnimation\n");
  // Every argument was good by now, so an earlier collision animation is replaced as a whole or
  // not at all.
  m_CollisionAnimation = AnimationParameters();
  m_CollisionAnimation.m_Name = name;
  m_CollisionAnimation.m_nCycles = cycles;
  m_CollisionAnimation.m_fBlendTime = blend;
  m_CollisionAnimation.m_bStartChildAnimation = child;
  m_CollisionAnimation.m_bResetOnEnd = reset;
  // Setting the animation also switches it on; a later SetUseAnimationSet(true) switches it off
  // again.
  m_bCollisionAnimationEnabled = true;
  return 0;
}

// Appends to the set; the same animation can be added more than once, to play it several times in
// a row.
int CUnit::AddAnimationToSet(lua_State* L) {
  std::string name;
  if (!PopArgString(L, &name)) BAD("Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n");
  // UpdateAnimationSet gives up when the current name is unknown, so one wrong name in the set
  // would stop it there.
  if (!m_pAnimation->FindAnimation(name)) {
    g_Log.Printf("Error at CUnit::AddAnimationToSet failed to add animation %s to set,\n", name.c_str());
    g_Log.Printf(" animation with given name was not added to controller\n");
    LogName();
    return 0;
  }
  m_AnimationSet.push_back(name);
  // Adding rewinds a looping set to its first entry; without looping the position is 0 anyway.
  m_nSetPosition = 0;
  return 0;
}

// Empties the list of names but keeps the speeds from AddSetAnimationParameters, so they apply
// again when a name is added back. An animation that is already playing is not stopped.
int CUnit::ClearAnimationSet(lua_State*) {
  m_AnimationSet.clear();
  m_nSetPosition = 0;
  return 0;
}

// Gives the walking speeds at the start and end of an animation, between which UpdateAnimationSet
// blends. The name does not have to be in the set yet, and a second call for it replaces the pair.
int CUnit::AddSetAnimationParameters(lua_State* L) {
  float end, start;
  std::string name;
  if (!PopArgNumber(L, &end)) BAD("Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n");
  if (!PopArgNumber(L, &start)) BAD("Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n");
  if (!PopArgString(L, &name)) BAD("Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n");
  m_SetSpeeds[name] = {start, end};
  return 0;
}

// Counts how many times in a row the named animation comes up from the current position, not in
// the whole set. With {walk, walk, turn, walk} at position 0, walk gives 2 and turn gives 0.
int CUnit::GetNumAnimationsInSetName(lua_State* L) {
  std::string name;
  if (!PopArgString(L, &name)) BAD("Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n");
  size_t n = 0;
  for (size_t k = m_nSetPosition; k < m_AnimationSet.size() && m_AnimationSet[k] == name; ++k) ++n;
  lua_pushnumber(L, double(n));
  return 1;
}
