// Head turning of the characters: every frame an object turns smoothly towards a look target,
// within angle limits, and takes a new target after a random look time. The base class looks
// at random points ahead, the targeted one at objects of three groups, the camera-aware one
// now and then at the camera.
#pragma once

#include <string>

#include "D3DX9/D3DX9Math.h"
#include "Scene/CRandomSelector.h"
#include "Scene/Object.h"
#include "Utils/CLocalTimer.h"

class TuningControl;

class HeadRotationModifier : public ObjectModifier {
 public:
  // The head gives the place and axes the character looks from; null: the modified object.
  explicit HeadRotationModifier(Object* pHead);

  void Apply(Object& object) override;
  virtual void ChooseLookTarget(Object* pHead);
  // False when there is nothing to look at (the head returns to rest).
  virtual bool GetLookTarget(D3DXVECTOR3* pTarget);
  ~HeadRotationModifier() override = default;
  // Seeds every missing "<prefix>.<key>" with the current value and links the keys to the values.
  virtual void BindTuning(TuningControl* pTuning, const std::string& prefix);

  // The turn towards the look target from the head's pose; *pBeyondLimit tells whether either
  // angle exceeds its limit.
  D3DXQUATERNION TargetRotation(Object* pHead, bool* pBeyondLimit);
  // The head's forward axis (its x axis) and the two turning axes, unit length.
  void GetAxes(Object* pHead, D3DXVECTOR3* pForward, D3DXVECTOR3* pFirst, D3DXVECTOR3* pSecond) const;
  void StartLookTimer();

  // The share of the way to the target rotation per reference frame of this length.
  static constexpr float kReferenceFrame = 0.04f;

  Object* m_pHead;
  D3DXVECTOR3 m_LookPoint;
  D3DXQUATERNION m_CurrentRotation;
  float m_fMinLookTime = 3.0f;
  float m_fMaxLookTime = 5.0f;
  CLocalTimer m_LookTimer;
  float m_fRotationSpeedFactor = 0.02f;
  float m_fVertAngleLimit = 60.0f;
  float m_fHorizAngleLimit = 80.0f;
  bool m_bHasHead;

 private:
  // Time of the last turn, so that the turn follows time rather than frames.
  CLocalTimer m_TurnTimer;
  double m_dLastTurn = -1.0;
};

class TargetedHeadRotationModifier : public HeadRotationModifier {
 public:
  explicit TargetedHeadRotationModifier(Object* pHead);

  void ChooseLookTarget(Object* pHead) override;
  bool GetLookTarget(D3DXVECTOR3* pTarget) override;
  ~TargetedHeadRotationModifier() override = default;
  void BindTuning(TuningControl* pTuning, const std::string& prefix) override;

  // A visible object of the group within the distance range and the angle cone ahead, from up
  // to ten least-used choices; null when there is none.
  Object* PickTarget(Object* pHead, int group);

  enum { kFirstGroup = 0, kFallbackGroup = 1, kLowPriorityGroup = 2 };
  CRandomSelector<Object*> m_Groups[3];
  Object* m_pTarget = nullptr;
  float m_fTargetAngleLimit = 60.0f;
  float m_fTargetMinDistance = 2.0f;
  float m_fTargetMaxDistance = 20.0f;
  float m_fHighPriorityProbability = 0.7f;
};

class CameraAwareTargetedHeadRotationModifier : public TargetedHeadRotationModifier {
 public:
  explicit CameraAwareTargetedHeadRotationModifier(Object* pHead);

  void ChooseLookTarget(Object* pHead) override;
  bool GetLookTarget(D3DXVECTOR3* pTarget) override;
  ~CameraAwareTargetedHeadRotationModifier() override = default;
  void BindTuning(TuningControl* pTuning, const std::string& prefix) override;

  // The scene's active camera, stored every frame by the product scene.
  Object* m_pCamera = nullptr;
  bool m_bTrackingCamera = false;
  float m_fCameraMinDistance = 1.0f;
  float m_fCameraMaxDistance = 20.0f;
  float m_fCameraTrackingProbability = 0.2f;
};
