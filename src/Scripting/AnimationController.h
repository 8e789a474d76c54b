// Named frame ranges of one object's keyframe animations (matrix, mesh and skeletal), started,
// stopped and queried by name.
#pragma once

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Utils/CLocalTimer.h"

class GeomObject;
class Object;
class Scene;
class SkeletalAnimationModifierSSE;

struct AnimationEntry {
  static const int kObjectStart = -10000000;  // the object's own animation start
  static const int kObjectEnd = -10000001;    // the object's own animation end

  std::string m_Name;
  Object* m_pTarget = nullptr;
  int m_nStartFrame = 0;
  int m_nEndFrame = 0;
  float m_fSpeed = 1.0f;
  int m_nKind = 1;  // 1 matrix, 2 mesh, 3 skeletal
};

struct SkinBinding {
  std::string m_SkinName;
  GeomObject* m_pSkin = nullptr;
  std::shared_ptr<SkeletalAnimationModifierSSE> m_pModifier;
};

struct AnimationParameters {
  std::string m_Name;
  int m_nCycles = -1;
  float m_fBlendTime = 0;
  float m_fStartOffset = 0;
  bool m_bStartChildAnimation = false;
  bool m_bResetOnEnd = false;
  float m_fStartTime = 0;
};

class AnimationController {
 public:
  AnimationController();
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  void AddMatrixAnimation(const std::string& name, Object* pTarget, int startFrame, int endFrame);
  void AddMeshAnimation(const std::string& name, GeomObject* pTarget, int startFrame, int endFrame);
  void AddSkeletalAnimation(const std::string& name, int startFrame, int endFrame, Scene* pScene,
                            const std::string& boneObjectName, const std::string& skinName);
  bool Start(float startOffset, const std::string& name, int cycles, bool startChildAnimation, bool resetOnEnd);
  bool StartBlended(float blendTime, const std::string& name, int cycles, float startOffset,
                    bool startChildAnimation, bool resetOnEnd);
  bool StartWithParameters(AnimationParameters& p);
  void Stop(const std::string& name);
  void SetAnimationSpeed(float speed, const std::string& name);
  float GetAnimationLength(const std::string& name);
  bool IsAnimationStarted(const std::string& name);
  float GetAnimationProgress(const std::string& name);
  AnimationEntry* FindAnimation(const std::string& name);

  // Lua forms: (name, start frame, end frame) and (name, cycles, start child animation, reset on end).
  void AddAnimation(lua_State* L, Object* pTarget);
  void StartFromLua(lua_State* L);

  // Milliseconds of an entry's range as the scene graph takes them; blended starts and mesh
  // animations use the frame numbers as they stand.
  static unsigned StartMs(const AnimationEntry& e, bool plainFrames);
  static unsigned EndMs(const AnimationEntry& e, bool plainFrames);
  // Seconds the entry plays once at its speed; 0 at speed 0 (it never advances).
  static float Length(const AnimationEntry& e);

  AnimationEntry* m_pCurrent = nullptr;
  std::vector<AnimationEntry*> m_Entries;
  std::vector<SkinBinding*> m_Skins;
  CLocalTimer m_Clock;
  float m_fStartTime = 0;
  float m_fDuration = 0;

  // A mesh animation by its object's playing flag, the others by the object's animation state.
  bool IsRunning(AnimationEntry& e);
};
