// The shots of the scene: the animated cameras of the pack, filed into groups by their names,
// shown one after another with a least-used random choice, played forwards and backwards within
// limits, with a fade to black at both ends of a shot.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Scene/CRandomSelector.h"
#include "Utils/CLocalTimer.h"

class Camera;
class Object;
class TuningControl;

struct CameraInfo {
  Camera* m_pCamera = nullptr;
  float m_fSpeed = 1.0f;
  float m_fDuration = 0.0f;
  int m_nGroup = 0;
  int m_nPlayCount = 0;
  // 0 plain, 1 straight ("_s"), 2 continuous ("c<seconds>"), 3 reversible ("_r").
  int m_nMode = 0;
  bool m_bForward = true;
};

typedef std::shared_ptr<CameraInfo> TCameraInfoPtr;
typedef CRandomSelector<TCameraInfoPtr> TCameraGroup;
typedef std::shared_ptr<TCameraGroup> TCameraGroupPtr;
typedef CRandomSelector<TCameraGroupPtr> TCameraGroupSet;
typedef std::shared_ptr<TCameraGroupSet> TCameraGroupSetPtr;

// What a camera's name says: "Camera<G>[_s|_r]_<N>[c<C>]..." (whole name).
struct TCameraName {
  int group = 0;
  int mode = 0;
  // Shot length in seconds; 0 = from the camera's path.
  int length = 0;
};
bool ParseCameraName(const std::string& name, TCameraName* pResult);

// A shot's length and playback speed: the path length at the tuned speed (scene units a
// second) over an animation of the given length. A path or speed that gives no finite, positive
// length plays the animation at its own pace, and a camera without animation holds for
// kStillShotLength seconds.
struct TShotTiming {
  float duration;
  float speed;
};
const float kStillShotLength = 10.0f;
TShotTiming ComputeShotTiming(float pathLength, float animationLength, float pathSpeed);
// Sets the timing from a fixed shot length; a length of 0 or less keeps the given timing.
TShotTiming FixedShotTiming(float length, float animationLength, const TShotTiming& otherwise);

class CameraControl {
 public:
  CameraControl();
  CameraControl(const CameraControl&) = delete;
  CameraControl& operator=(const CameraControl&) = delete;

  virtual TCameraGroupSetPtr FirstGroupWithUnusedCameras();
  virtual TCameraGroupPtr ChooseNextGroup();
  virtual TCameraInfoPtr ChooseCamera();
  virtual ~CameraControl();
  virtual void RegisterTuning(TuningControl* pTuning);
  // The camera of this frame's shot; a new one when the shot ended. Null only while no camera
  // can be chosen at all.
  virtual Camera* Update();
  virtual Camera* UpdateRunThrough();
  // 0 (black) to 1, easing in and out over the black time at both ends of the shot.
  virtual float GetFadeFactor();

  void AddCamera(const CameraInfo& info);
  // The index of the set that the given set pointer is, -1 for none.
  int SetIndexOf(const TCameraGroupSetPtr& set) const;
  // The cycle time and the playback speed of the camera on screen after its timing changed.
  void ApplyTimingChange(Object* pCamera);

  std::vector<TCameraGroupSetPtr> m_GroupSets;
  std::vector<TCameraInfoPtr> m_AllCameras;
  // Groups that may not follow a group (by index).
  std::multimap<int, int> m_SuccessorExclusions;
  TCameraInfoPtr m_pCurrent;
  CLocalTimer m_ShotTimer;
  float m_fCycleTime = 0.0f;
  int m_nChangeCount = 0;
  float m_fBlackTime = 1.0f;
  float m_fSpeedFactor = 1.0f;
  int m_nSetStart = 1;
  int m_nCurrentGroup = -1;
  CRandomSelector<int> m_InitialGroup;
  int m_nConsecutive = 0;
  int m_nMinForwards = 0, m_nMaxForwards = 3, m_nMinBackwards = 0, m_nMaxBackwards = 2;
  // Per set: groups that the random group choice never takes (kept across choices).
  std::vector<int> m_NeverRandom[2];

 protected:
  // The set's excluded list for a group choice: the groups never taken at random, the groups
  // without a camera and the successor exclusions of the current group.
  void PrepareExclusions(int setIndex);
  void FreezeCurrent();
  void StartCurrent();
};

class HollowmereCameraControl : public CameraControl {
 public:
  HollowmereCameraControl();
  TCameraGroupPtr ChooseNextGroup() override;
  ~HollowmereCameraControl() override;
  void RegisterTuning(TuningControl* pTuning) override;

  int m_nMinChangesTillCycled = 2;
  int m_nMaxChangesTillCycled = 4;
  int m_nChangesLeft;
  int m_nCycleGroup = 9;
};
