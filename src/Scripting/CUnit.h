// One scripted character or animal: a root dummy it places and turns, a geometry object that
// gives its size and is shown or culled, its animations, a path on the walk surface and the Lua
// coroutines that drive it once a frame.
#pragma once

#include <lua.hpp>

#include <cfloat>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Scripting/AnimationController.h"
#include "Scripting/CPath.h"
#include "Scripting/LuaClassBinding.h"
#include "Utils/CLocalTimer.h"

class GeomObject;
class Object;
class Scene;
class CUnitSurface;
class UnitManager;

const char* UnitStateName(int state);

// The unit owns its AnimationController, made in the constructor and deleted in the destructor.
// Mesh and root dummy are borrowed; the code that uses them checks for null, so a unit may exist
// before they are set.
class CUnit {
 public:
  static const char kClassName[];
  static const LuaMethodEntry<CUnit> kMethods[];
  // The new unit ignores the state it is given; its Lua object is found later by name, in
  // PushLuaObject.
  static CUnit* Create(lua_State* L) { return new CUnit(L); }

  // Values start at 1. UnitStateName gives an empty string for any other number.
  enum TState { kMoving = 1, kResolve = 2, kAvoid = 3 };
  // Copying this copies the reference number, not the reference. Update makes such copies while a
  // coroutine runs, so the struct must not release m_nRef itself; DetachFromLua does that.
  struct TCoroutine {
    std::string m_FunctionName;
    int m_nRef;
    LuaFailureOnce m_Failure;
  };
  struct TSpeedAnimation {
    AnimationEntry* m_pAnimation;
    float m_fReferenceSpeed;
  };
  struct TSetSpeeds {
    float m_fStart, m_fEnd;
  };

  explicit CUnit(lua_State* L);
  ~CUnit();
  // Two copies would delete the same animation controller and release the same Lua references.
  CUnit(const CUnit&) = delete;
  CUnit& operator=(const CUnit&) = delete;

  // Set-up, update and visibility.
  void SetMeshObject(GeomObject* pMesh);
  // Appends to m_Coroutines like AddCoroutine, but publishes the coroutine under the fixed global
  // "<name>_coroutine", so a second call replaces that global while both coroutines keep running.
  void CreateCoroutine(lua_State* L, const std::string& functionName);
  void AddCoroutine(lua_State* L, const std::string& functionName);
  // Meant for one call a frame: the elapsed time is read here, and the debug strings are thrown
  // away at the end.
  void Update(lua_State* L);
  // Does nothing until both a mesh of type 0 and a root dummy are set. It works on the root and
  // its direct geometry children, while frustum culling works on the mesh and its children.
  void ShowUnit(bool show);
  // While culling is on, Update rewrites the mesh's visible flag every frame, so a value set by
  // hand does not last.
  void SetFrustumCulling(bool on);
  bool IsInFrustum();
  // Call this after changing m_fBoundingBoxScale or the mesh's shape, or the unit is culled by its
  // old box. Without a mesh the corners stay as they are.
  void UpdateBoundingBoxCorners();
  void CopySettings(const CUnit& from);
  std::string GetStateName() const { return UnitStateName(m_nState); }
  void DrawDebugInfo();
  // Pushes the unit's Lua object (nil once it has none).
  void PushLuaObject(lua_State* L);
  // Lua forgets the unit: its instance no longer reaches it, its references are released.
  void DetachFromLua(lua_State* L);
  // Needed before pOther is destroyed, since this unit may still hold its pointer.
  void ForgetUnit(CUnit* pOther);

  // Movement.
  void UpdateSpeed();
  void FollowPathTo(const D3DXVECTOR3& t);
  void MoveStraightTo(const D3DXVECTOR3& t);
  void FollowRoundPathTo(const D3DXVECTOR3& c, const D3DXVECTOR3& t);
  void Move();
  bool BuildPath(const D3DXVECTOR3& t);
  bool MoveToPathPosition(float d);
  void UpdateTransform(float previousZ);
  bool ProjectOnSurface(float x, float y, D3DXVECTOR3* p);
  float RotateTowards(float target);
  float RotateTowardsAccelerated(float target);
  bool TurnTowards(const D3DXVECTOR3& p);
  bool TurnAlongPath(const D3DXVECTOR3& t);
  void TurnAtOnce(const D3DXVECTOR3& p);
  bool FindRandomSurfacePosition(D3DXVECTOR3* p);
  bool SetRandomPosition(const D3DXVECTOR3& centre, float radius);
  D3DXVECTOR3 RandomSurfacePositionAround(const D3DXVECTOR3& centre, float lower, float upper);
  static float YawOf(const D3DXVECTOR3& h);

  // Collisions and avoidance.
  bool FindCollidingUnits();
  void ReactToCollision(float step);
  int GetSideOf(const CUnit& other);
  bool StartResolveArc(float step, CUnit& other, int side);
  bool PushFromPath(CUnit& other);
  bool TrySetPosition(D3DXVECTOR3 p);
  CUnit* FindUnitToAvoid();
  bool CanAvoid(const CUnit& other) const;
  void SteerLeft();
  void SteerRight();
  void SlowDown(float factor);
  void Resume();
  void Crowding();

  // Animations.
  bool SetSpeedDependentAnimation(float referenceSpeed, const std::string& name);
  void UpdateAnimationSet();
  std::string NextSetAnimation();
  std::string GetCurrentSetAnimationName() const;
  void UpdateSpeedAnimations();
  void UpdateCollisionAnimation();

  // Lua methods, in the order of the method table.
  int SetPosition(lua_State* L);
  int ForceSetPosition(lua_State* L);
  int SetRandomPositionLua(lua_State* L);
  int GetPosition(lua_State* L);
  int GetDirection(lua_State* L);
  int GetName(lua_State* L);
  int AddSkeletalAnimation(lua_State* L);
  int AddMeshAnimation(lua_State* L);
  int AddMatrixAnimation(lua_State* L);
  int StartUnblockedAnimation(lua_State* L);
  int StartUnblockedAnimationBlending(lua_State* L);
  int GetAnimationLength(lua_State* L);
  int StopAnimation(lua_State* L);
  int IsAnimationStarted(lua_State* L);
  int BuildPathLua(lua_State* L);
  int FollowPath(lua_State* L);
  int FollowRoundPath(lua_State* L);
  int FollowRoundPathPos(lua_State* L);
  int MoveTo(lua_State* L);
  int MoveLua(lua_State* L);
  int OnPosition(lua_State* L);
  int TurnToObject(lua_State* L);
  int TurnToUnit(lua_State* L);
  int TurnToPosition(lua_State* L);
  int TurnToPositionAtOnce(lua_State* L);
  int TurnToPathDirection(lua_State* L);
  int GetDistanceToUnit(lua_State* L);
  int GetDistanceToObject(lua_State* L);
  int Link(lua_State* L);
  int Unlink(lua_State* L);
  int SetSpeed(lua_State* L);
  int GetSpeed(lua_State* L);
  int SetUseSmoothRotation(lua_State* L);
  int SetRotationSpeed(lua_State* L);
  int GetRotationSpeed(lua_State* L);
  int SetZPosChangeSpeed(lua_State* L);
  int GetZPosChangeSpeed(lua_State* L);
  int GetRadius(lua_State* L);
  int SetRadius(lua_State* L);
  int SetGetPositionFromSurface(lua_State* L);
  int SetAllowPriorityWhileResolving(lua_State* L);
  int SetAnimationSpeed(lua_State* L);
  int OutputDebugInfo(lua_State* L);
  int AddDebugString(lua_State* L);
  int AllowAvoidingCollisions(lua_State* L);
  int SetVisible(lua_State* L);
  int SetMaxSpeed(lua_State* L);
  int SetMinSpeed(lua_State* L);
  int SetAccelerationDist(lua_State* L);
  int SetDecelerationDist(lua_State* L);
  int SetUseAcceleration(lua_State* L);
  int SetAccelerationType(lua_State* L);
  int SetDestSpeed(lua_State* L);
  int SetMaxRotSpeed(lua_State* L);
  int SetMinRotSpeed(lua_State* L);
  int SetRotAccelerationDist(lua_State* L);
  int SetRotDecelerationDist(lua_State* L);
  int SetUseRotAcceleration(lua_State* L);
  int IsValidSurfacePosition(lua_State* L);
  int PushLowerPriorityFromPath(lua_State* L);
  int SetUsageFrustumCulling(lua_State* L);
  int LyingInFrustum(lua_State* L);
  int SetBoundingBoxScale(lua_State* L);
  int GetRandomSurfacePosition(lua_State* L);
  int GetRandomSurfacePositionEx(lua_State* L);
  int GetPathLength(lua_State* L);
  int GetPositionOnPath(lua_State* L);
  int SetPositionOnPath(lua_State* L);
  int SetCustomPath(lua_State* L);
  int SetPathLoop(lua_State* L);
  int BuildIntermediatePath(lua_State* L);
  int AddSpeedDependentAnimation(lua_State* L);
  int GetNearestUnit(lua_State* L);
  int IsInFOV(lua_State* L);
  int SetFOV(lua_State* L);
  int GetGeomObjectName(lua_State* L);
  int GetRootDummyName(lua_State* L);
  int SetVariable(lua_State* L);
  int GetVariable(lua_State* L);
  int SetCollisionExternalAnimation(lua_State* L);
  int EnableCollisionExtarnalAnimation(lua_State* L);
  int GetRandomSurfacePositionCollection(lua_State* L);
  int SetUseSmoothPath(lua_State* L);
  int SetScale(lua_State* L);
  int GetScale(lua_State* L);
  int SetUseAnimationSet(lua_State* L);
  int AddAnimationToSet(lua_State* L);
  int ClearAnimationSet(lua_State* L);
  int AddSetAnimationParameters(lua_State* L);
  int GetAnimationSpeed(lua_State* L);
  int SetAnimationSetLoop(lua_State* L);
  int GetNumAnimationsInSet(lua_State* L);
  int GetNumAnimationsInSetName(lua_State* L);
  int GetCurrentSetAnimation(lua_State* L);
  int AddCoroutineLua(lua_State* L);
  int GetUnitState(lua_State* L);
  int WasCollisionDetected(lua_State* L);
  int SetUserAngles(lua_State* L);
  int SetUserAngleX(lua_State* L);
  int SetUserAngleY(lua_State* L);
  int SetUserAngleZ(lua_State* L);
  int TurnByAngle(lua_State* L);
  int SetPositionFromObject(lua_State* L);

  // Also the name of the Lua global that holds the unit's object, and the start of its coroutines'
  // global names. Once the object's reference is cached, PushLuaObject no longer looks at the
  // name.
  std::string m_Name;
  // Its world matrix carries the culling box into the world. It may be a plain dummy or, with type
  // 0, a geometry object with a visible flag of its own.
  Object* m_pRootDummy = nullptr;
  GeomObject* m_pMesh = nullptr;
  Scene* m_pScene = nullptr;
  // Owned: created by the constructor and deleted by the destructor.
  AnimationController* m_pAnimation;
  // May be null. If set, the destructor calls its RemoveUnit.
  UnitManager* m_pManager = nullptr;
  CUnitSurface* m_pSurface = nullptr;
  // Half of the larger horizontal side of the mesh's box, set by SetMeshObject, and 0 for a mesh
  // without vertices.
  float m_fRadius = 0;
  CPath m_Path;
  float m_fSpeed = 10.0f;
  float m_fPathPosition = 0;
  int m_nPriority = 0;
  float m_fResolveTimeLeft = 0;
  D3DXVECTOR3 m_Position{0, 0, 0};
  // FLT_MAX in all three components means no destination. The round centre, round destination and
  // rotation start heading use the same mark.
  D3DXVECTOR3 m_Destination;
  // Starts as a random direction of unit length. The debug arrow multiplies it by the wanted
  // length, so its drawn size relies on that length.
  D3DXVECTOR3 m_Heading;
  // A running coroutine can make this grow, so do not hold a reference or iterator into it across
  // a resume.
  std::vector<TCoroutine> m_Coroutines;
  // Set to speed 1 and time 0 in the constructor, so it counts from the unit's creation.
  CLocalTimer m_Clock;
  float m_fPauseUntil = 0;
  bool m_bOnPosition = true;
  bool m_bSmoothRotation = true;
  // In radians, and FLT_MAX until a yaw is set; the debug text converts it to degrees.
  float m_fYaw;
  float m_fRotationSpeed;
  float m_fZChangeSpeed = 0;
  int m_nState = kMoving;
  int m_nSide = 1;
  // Borrowed pointers, as in m_NearUnits; ForgetUnit removes a unit from both.
  std::vector<CUnit*> m_CollidingUnits;
  bool m_bPositionFromSurface = true;
  bool m_bAllowPriorityWhileResolving = false;
  D3DXVECTOR3 m_RoundCentre;
  D3DXVECTOR3 m_RoundDestination;
  bool m_bDebug = false;
  bool m_bAvoidingAllowed = false;
  float m_fAvoidUntil = 0;
  bool m_bUseAcceleration = false;
  int m_nAccelerationType = 1;
  float m_fDestSpeed = 10.0f;
  float m_fMaxSpeed = 10.0f;
  float m_fMinSpeed = 1.0f;
  float m_fAccelerationDist = 10.0f;
  float m_fDecelerationDist = 10.0f;
  bool m_bUseRotAcceleration = false;
  float m_fMaxRotSpeed;
  float m_fMinRotSpeed = 0.15707964f;
  float m_fRotAccelerationAngle;
  float m_fRotDecelerationAngle;
  D3DXVECTOR3 m_RotationStartHeading;
  bool m_bCollisionDetected = false;
  bool m_bPushLowerPriority = false;
  bool m_bFrustumCulling = false;
  // The last culling result, true until culling first runs. Update also requires it before
  // refreshing a software-skinned unit.
  bool m_bVisible = true;
  // Scales the box about its centre; 1 keeps the mesh's own box.
  float m_fBoundingBoxScale = 1.0f;
  // Eight corners in local space, the bottom four before the top four. They are all zero until a
  // mesh is set, so such a unit is culled as a single point at its root.
  std::vector<D3DXVECTOR3> m_BoxCorners;
  std::vector<TSpeedAnimation> m_SpeedAnimations;
  float m_fFov;
  // Shown as "name: value" lines in the debug text, in the map's sorted order.
  std::map<std::string, std::string> m_Variables;
  bool m_bCollisionAnimationActive = false;
  bool m_bRestoreAnimationPending = false;
  AnimationParameters m_LastAnimation;
  bool m_bCollisionAnimationEnabled = false;
  AnimationParameters m_CollisionAnimation;
  float m_fScale = 1.0f;
  std::vector<std::string> m_AnimationSet;
  size_t m_nSetPosition = 0;
  std::map<std::string, TSetSpeeds> m_SetSpeeds;
  AnimationParameters m_SetAnimation;
  bool m_bUseAnimationSet = false;
  bool m_bSetAnimationStarted = false;
  bool m_bSetLoop = false;
  // Lines for the current frame's debug text; Update empties the list after drawing.
  std::vector<std::string> m_DebugStrings;
  float m_fUserAngleX = 0, m_fUserAngleY = 0, m_fUserAngleZ = 0;
  // A walker turns about its planted foot, not its root: the drawn root is shifted from
  // m_Position by what the turns have carried it (drawn away again as the unit walks on).
  std::vector<Object*> m_Feet;   // the armature's leaf bones (found once)
  bool m_bFeetFound = false;
  D3DXVECTOR3 m_PivotShift{0, 0, 0};
  D3DXVECTOR3 m_DrawnPosition{FLT_MAX, FLT_MAX, FLT_MAX};
  float m_fDrawnYaw = FLT_MAX;
  // A registry reference to the unit's Lua object, or -1 while it has not been found.
  // DetachFromLua sets it back to -1.
  int m_nLuaRef = -1;
  float m_fCrowdingFactor = 1.0f;
  bool m_bCrowded = false;
  float m_fCrowdedDeadline = 0;
  float m_fSlowDownEnd = 0;
  std::set<CUnit*> m_NearUnits;
  float m_fKeptSpeed = 0;
  bool m_bHeld = false;

  // The link runs both ways: DetachFromLua clears the userdata's pointer to the unit as well as
  // this one, so neither side reaches the other afterwards.
  ScriptInstance* m_pInstance = nullptr;  // the Lua object's userdata while it reaches this unit
  float m_fDt = 0;                        // the clock's elapsed time of this frame
  int m_nSetColumn = -1;                  // the set overlay's screen column
  // Failures the scripts are told of as success (they rely on it) are logged once each.
  LuaFailureOnce m_PathFailure;
  LuaFailureOnce m_PlaceFailure;
  void ReportPathFailure(const D3DXVECTOR3& t, bool failed);

 private:
  void LogName() const;
  bool StepAlongPath(float* pStep);
  void CollisionsAfterStep(float keptPosition, const D3DXVECTOR3& keptPoint, const D3DXVECTOR3& keptHeading, float d);
  void WriteWorldMatrix();
  bool PlantedFoot(D3DXVECTOR3* pLocal);
  void PivotAboutPlantedFoot(const D3DXMATRIX& scale, const D3DXMATRIX& user, const D3DXMATRIX& newTurn);
  // The record is passed by reference because its m_Failure is updated. Pass a copy, not an
  // element of m_Coroutines, which may move during the run.
  void RunCoroutine(lua_State* L, TCoroutine& c);
  // The failure text is a printf format and needs exactly two %s, for the unit's name and then the
  // function's name.
  int MakeCoroutine(lua_State* L, const std::string& functionName, const char* failure);
};

// Reads of script arguments (last first): numbers accept numeric strings, strings accept numbers.
bool PopArgNumber(lua_State* L, float* pOut);
bool PopArgString(lua_State* L, std::string* pOut);
bool PopArgBoolean(lua_State* L, bool* pOut);
