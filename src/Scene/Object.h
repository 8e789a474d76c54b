// The node of the scene graph: name, hierarchy, local and world matrices, the keyframe animation
// of the local matrix, billboard turning and per-frame modifiers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "D3DX9/D3DX9Math.h"
#include "Utils/CLocalTimer.h"

namespace ScenePack {
class ObjectProperties;
}

class Object;

// A per-frame change of an object (noise, skinning, head turning); not owned by the object.
class ObjectModifier {
 public:
  virtual void Apply(Object& object) = 0;
  virtual std::string GetName() { return "Undefined"; }
  virtual ~ObjectModifier() = default;
};

// Scene objects are used with aligned vector arithmetic: every one is 16-byte aligned.
class alignas(16) Object {
 public:
  // A keyframe as GetMatrixFrame returns it.
  struct TMatrixFrame {
    float m_fTime;
    D3DXMATRIX m_Matrix;
  };

  // Whether a record can be built: keyframe times strictly increasing, finite matrix values, a
  // bounded tick table. On refusal *pWhy says what is wrong.
  static bool CheckRecord(const ScenePack::ObjectProperties& record, std::string* pWhy);
  // The record should have passed CheckRecord; one that did not gets no keyframes. Metadata that
  // is not valid JSON is logged and leaves the user properties null.
  explicit Object(const ScenePack::ObjectProperties& record);
  explicit Object(const std::string& name);
  Object(const Object& other);
  // Clone under a new name: no children, no modifiers, attached to the source's parent.
  Object(const Object& source, const std::string& name);
  Object& operator=(const Object& other);

  static void* operator new(std::size_t size);
  static void operator delete(void* p);

  virtual int GetType() { return 3; }
  virtual bool IsGeometry() { return false; }
  virtual bool IsTransparent() { return false; }
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual void Update(const D3DXMATRIX& parentWorld);
  virtual void UpdateMeshAnimation() {}
  // A camera that goes stops being the current or the scene camera.
  virtual ~Object();
  virtual bool IsVisible() { return true; }
  virtual const D3DXVECTOR3* GetPosition();
  virtual const D3DXVECTOR3* GetLocalPosition();
  virtual void MakeDynamic();
  virtual bool SetDrawDebugInfo(bool draw);
  virtual bool GetDrawDebugInfo();

  const std::string& GetName() const { return m_Name; }
  void SetLocalMatrix(const D3DXMATRIX& m);
  void AddChild(Object* pChild);
  void RemoveChild(Object* pChild);
  void UpdateHierarchy();

  void StartMatrixAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loops,
                            bool recursive, bool rewindAtEnd);
  void StartMatrixAnimationBlended(unsigned startMs, unsigned endMs, float offsetMs, float speed,
                                   float blendTime, int loops, bool recursive, bool rewindAtEnd);
  bool IsAnimationStarted(bool recursive);
  void SetAnimationSpeed(float speed);
  void SetStartAnimationFromParent(bool flag, bool recursive);
  // One process-wide record, overwritten by every call; time 0 and identity past the last key.
  static const TMatrixFrame* GetMatrixFrame(const Object* pObject, unsigned index);
  const TMatrixFrame* GetMatrixFrame(unsigned index) const { return GetMatrixFrame(this, index); }
  unsigned GetNumMatrixFrames() const { return m_pKeyMatrices ? unsigned(m_pKeyMatrices->size()) : 0; }
  float GetDistanceFast(float x, float y, float z);
  void DrawDebugInfo();

  D3DXMATRIX m_LocalMatrix;
  D3DXMATRIX m_WorldMatrix;

  // Matrix animation.
  D3DXMATRIX m_BlendStartMatrix;
  bool m_bAnimationStarted = false;
  int m_nLoopCount = 0;
  float m_fDuration = 0;
  float m_fStartTime = 0;
  bool m_bRewindAtEnd = false;
  float m_fLastClockTime = 0;
  CLocalTimer m_AnimationTimer;
  bool m_bStartAnimationFromParent = true;
  bool m_bBlending = false;
  float m_fBlendDuration = 0;

  std::vector<Object*> m_Children;
  bool m_bStatic = false;
  std::string m_Name;
  std::vector<ObjectModifier*> m_Modifiers;
  // Appended to m_Modifiers after the next modifier pass.
  std::vector<ObjectModifier*> m_PendingModifiers;
  Object* m_pParent = nullptr;
  std::string m_ParentName;
  int m_nAnimTimeStart = 0;
  int m_nAnimTimeEnd = 0;
  std::shared_ptr<std::vector<D3DXMATRIX>> m_pKeyMatrices;
  std::shared_ptr<std::vector<float>> m_pKeyTimes;
  float m_fTickLength = 0;
  std::vector<int> m_TickTable;
  bool m_bHasChildren = false;
  bool m_bBillboard = false;
  bool m_bUprightBillboard = false;
  bool m_bUpAlignedBillboard = false;
  float m_fFramePeriod = 0;
  float m_fPrevAnimationTime = 0;
  bool m_bDrawDebugInfo = false;
  nlohmann::json m_UserProperties;

 protected:
  void StepMatrixAnimation();
  void TurnBillboard();

 private:
  void StartAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, float blendTime,
                      int loops, bool recursive, bool rewindAtEnd);
  void InitDefaults();
};

// The camera applied for this frame's scene draw (null outside), read by billboards and maps.
class Camera;
extern Camera* g_pSceneCamera;
