/*
 * Picks which camera is on screen, for how long, and how its animation plays. Cameras are filed by
 * group into two sets, mode 1 in the first and the other modes in the second. When the shot timer
 * passes the cycle time, Update chooses a set, a group and a camera in turn, freezes the old shot
 * and starts the new one. The current group, the usage counts and the run of forward or backward
 * shots carry over from one choice to the next. Add cameras before registering the tuning, which
 * checks the initial group against the groups present.
 */
#include "CameraControl.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "Scene/Camera.h"
#include "Utils/TuningControl.h"
#include "Windows/WinCrt.h"

// "Camera3_s_120" gives group 3, mode 1, length 120; "_r" gives mode 3 instead. "Camera2_50c200"
// gives group 2, mode 2 and length 200, the number after the c replacing the 50. With "_s" or "_r"
// present the c part is ignored. The result is left untouched when the name does not match.
bool ParseCameraName(const std::string& name, TCameraName* pResult) {
  static const std::regex pattern("Camera(\\d+)(_[sr])?_(\\d+)(c(\\d+))?.*");
  std::smatch m;
  if (!std::regex_match(name, m, pattern)) return false;
  // Digits beyond the int range count as no group (the camera is then left out).
  auto number = [](const std::string& digits) {
    // Nine digits always fit an int. The count includes leading zeros, so a ten-digit "0000000001"
    // is refused too.
    const long long v = digits.size() > 9 ? -1 : std::stoll(digits);
    return v < 0 ? -1 : int(v);
  };
  TCameraName r;
  r.group = number(m[1].str());
  r.length = std::max(0, number(m[3].str()));
  if (m[2].matched) {
    r.mode = m[2].str() == "_s" ? 1 : 3;
  } else if (m[5].matched && m[5].length() > 0) {
    r.mode = 2;
    r.length = std::max(0, number(m[5].str()));
  }
  *pResult = r;
  return true;
}

// Fits the animation to the time the path takes: path 100 at speed 20 lasts 5, so an animation of
// 10 plays at speed 2. A zero path speed gives infinity or NaN and falls through to the
// animation's own length at speed 1.
TShotTiming ComputeShotTiming(float pathLength, float animationLength, float pathSpeed) {
  const float duration = pathLength / pathSpeed;
  if (std::isfinite(duration) && duration > 0.0f && animationLength > 0.0f)
    return {duration, animationLength / duration};
  if (animationLength > 0.0f) return {animationLength, 1.0f};
  return {kStillShotLength, 1.0f};
}

TShotTiming FixedShotTiming(float length, float animationLength, const TShotTiming& otherwise) {
  // Written as a negation so that NaN is refused along with zero and negative lengths.
  if (!(length > 0.0f) || !std::isfinite(length)) return otherwise;
  return {length, animationLength / length};
}

CameraControl::CameraControl() {
  m_GroupSets.push_back(std::make_shared<TCameraGroupSet>());
  m_GroupSets.push_back(std::make_shared<TCameraGroupSet>());
}

CameraControl::~CameraControl() = default;

void CameraControl::AddCamera(const CameraInfo& info) {
  if (info.m_nGroup < 1) return;
  // Group numbers start at 1 and indices at 0. A first camera in group 4 creates indices 0 to 3,
  // and the groups still empty are left out by PrepareExclusions.
  TCameraGroupSet& set = *m_GroupSets[info.m_nMode == 1 ? 0 : 1];
  while (int(set.m_Items.size()) < info.m_nGroup) set.Add(std::make_shared<TCameraGroup>());
  // The group and the full list share one object, so a play counted by either way of choosing
  // shows in both.
  TCameraInfoPtr shared = std::make_shared<CameraInfo>(info);
  set.m_Items[size_t(info.m_nGroup - 1)]->Add(shared);
  m_AllCameras.push_back(shared);
}

int CameraControl::SetIndexOf(const TCameraGroupSetPtr& set) const {
  for (size_t i = 0; i < m_GroupSets.size(); ++i)
    if (m_GroupSets[i] == set) return int(i);
  return -1;
}

// Rebuilds the list from nothing on each call: groups barred from random choice, groups without
// cameras, and those that may not follow the current group. It must run before candidates are
// asked for, since it depends on the last group shown.
void CameraControl::PrepareExclusions(int setIndex) {
  TCameraGroupSet& set = *m_GroupSets[size_t(setIndex)];
  set.m_Excluded = m_NeverRandom[setIndex];
  for (size_t i = 0; i < set.m_Items.size(); ++i)
    if (!set.m_Items[i] || set.m_Items[i]->IsEmpty()) set.m_Excluded.push_back(int(i));
  auto range = m_SuccessorExclusions.equal_range(m_nCurrentGroup);
  for (auto it = range.first; it != range.second; ++it) set.m_Excluded.push_back(it->second);
}

TCameraGroupSetPtr CameraControl::FirstGroupWithUnusedCameras() {
  const int n = int(m_GroupSets.size());
  for (int i = 0; i < n; ++i) {
    // The start moves on with each choice, so the two sets take turns while both have something to
    // offer. With a start of 3, set 1 is tried first, then set 0.
    const int index = (i + m_nSetStart) % n;
    TCameraGroupSetPtr set = m_GroupSets[size_t(index)];
    if (set->IsEmpty()) continue;
    PrepareExclusions(index);
    const std::vector<int>& candidates = set->GetLeastUsedCandidates();
    // A candidate that is a group without cameras (the last pick, when every other group is
    // left out) offers nothing.
    for (int c : candidates)
      if (c < int(set->GetCount()) && set->m_Items[size_t(c)] && !set->m_Items[size_t(c)]->IsEmpty()) return set;
  }
  return nullptr;
}

TCameraGroupPtr CameraControl::ChooseNextGroup() {
  TCameraGroupSetPtr set = FirstGroupWithUnusedCameras();
  if (!set) return nullptr;
  int group = -1;
  // The initial group is good for one choice and cleared even if it proves unusable. Its usage is
  // raised by hand because Select, used otherwise, is bypassed.
  if (!m_InitialGroup.IsEmpty()) {
    group = m_InitialGroup.Select();
    m_InitialGroup.Clear();
    if (group >= 0 && group < int(set->GetCount()) && !set->m_Items[size_t(group)]->IsEmpty())
      ++set->m_Usage[size_t(group)];
    else
      group = -1;
  }
  if (group < 0) {
    set->Select();
    group = set->m_nCurrent;
  }
  if (group < 0 || group >= int(set->GetCount())) return nullptr;
  m_nCurrentGroup = group;
  return set->m_Items[size_t(group)];
}

TCameraInfoPtr CameraControl::ChooseCamera() {
  TCameraGroupPtr group = ChooseNextGroup();
  if (!group) return nullptr;
  ++m_nSetStart;
  TCameraInfoPtr info = group->Select();
  if (!info) return nullptr;
  ++info->m_nPlayCount;
  return info;
}

void CameraControl::RegisterTuning(TuningControl* pTuning) {
  // Tuning counts groups from 1, so the default 0 means no initial group.
  const int initial = int(*pTuning->Get("CameraSelector.InitialCameraGroup", 0.0f));
  if (initial >= 1 && initial <= int(m_GroupSets[1]->GetCount())) {
    m_InitialGroup.Clear();
    m_InitialGroup.Add(initial - 1);
  }
  pTuning->Get("CameraSelector.MaxConsecutiveForwards", float(m_nMaxForwards));
  pTuning->Get("CameraSelector.MaxConsecutiveBackwards", float(m_nMaxBackwards));
  // Dropping the old link first keeps a repeated registration from stacking callbacks.
  pTuning->RemoveParameterLinks("CameraSelector.MinConsecutiveForwards");
  pTuning->AddParameterLink("CameraSelector.MinConsecutiveForwards", "CameraSelector.MaxConsecutiveForwards",
                            "CameraSelector.MinConsecutiveBackwards", "CameraSelector.MaxConsecutiveBackwards",
                            [this](float minF, float maxF, float minB, float maxB) {
                              m_nMinForwards = std::max(0, int(minF));
                              // The maximum is lifted to the minimum if set lower: 3 and 1 become
                              // 3 and 3.
                              m_nMaxForwards = std::max(m_nMinForwards, int(maxF));
                              m_nMinBackwards = std::max(0, int(minB));
                              m_nMaxBackwards = std::max(m_nMinBackwards, int(maxB));
                            });
}

void CameraControl::FreezeCurrent() {
  if (!m_pCurrent || !m_pCurrent->m_pCamera) return;
  Camera* pCamera = m_pCurrent->m_pCamera;
  // Slowed almost to a halt, not stopped: StartCurrent gives a mode 2 camera that is still started
  // its speed back, so it goes on from where it was.
  if (pCamera->IsAnimationStarted(true)) pCamera->SetAnimationSpeed(0.0001f);
}

// The offsets are clock positions from the animation's start (the animation adds its start time).
void CameraControl::StartCurrent() {
  CameraInfo& info = *m_pCurrent;
  Camera* pCamera = info.m_pCamera;
  if (!pCamera) return;
  const unsigned start = unsigned(pCamera->m_nAnimTimeStart);
  const unsigned end = unsigned(pCamera->m_nAnimTimeEnd);
  const float speed = info.m_fSpeed * m_fSpeedFactor;
  // Positive values count forward shots in a row, negative ones backward shots.
  int& c = m_nConsecutive;
  if (info.m_nMode == 3) {
    bool forward = info.m_bForward;
    bool forced = false;
    if (info.m_bForward) {
      // Turns a forward shot backward when the forward run is full or the backward run is still
      // too short. With a maximum of 2 and c at 2, this shot runs backward and c becomes -1.
      if ((c >= 0 && c >= m_nMaxForwards) || (c < 0 && -c < m_nMinBackwards)) forward = false, forced = true;
    } else {
      if ((c >= 0 && c < m_nMinForwards) || (c < 0 && -c >= m_nMaxBackwards)) forward = true, forced = true;
    }
    // A forced shot leaves the camera's own direction as it was, so its wish stands for its next
    // turn.
    if (!forced) info.m_bForward = !info.m_bForward;
    if (forward) {
      c = c > 0 ? c + 1 : 1;
      pCamera->StartMatrixAnimation(start, end, 0.0f, speed, 1, true, false);
    } else {
      c = c <= 0 ? c - 1 : -1;
      pCamera->StartMatrixAnimation(start, end, -0.1f, -speed, 1, true, false);
    }
    return;
  }
  // Shots outside mode 3 count as forward ones in the run.
  c = c > 0 ? c + 1 : 1;
  if (info.m_nMode == 2) {
    if (pCamera->IsAnimationStarted(true)) {
      pCamera->SetAnimationSpeed(speed);
    } else {
      // Starts at a random point of the span: a draw of 16384 over a length of 1000 begins near
      // 500.
      const float position = float(crt_rand()) * (1.0f / 32767.0f) * float(end - start);
      pCamera->StartMatrixAnimation(start, end, position, speed, -1, true, false);
    }
    return;
  }
  pCamera->StartMatrixAnimation(start, end, 0.0f, speed, -1, true, false);
}

Camera* CameraControl::Update() {
  if (m_ShotTimer.GetTime() < double(m_fCycleTime)) return m_pCurrent ? m_pCurrent->m_pCamera : nullptr;
  TCameraInfoPtr next = ChooseCamera();
  if (!next) {
    // Nothing to change to: the shot on screen goes on for another cycle.
    if (m_pCurrent) m_ShotTimer.SetTime(0.0f);
    return m_pCurrent ? m_pCurrent->m_pCamera : nullptr;
  }
  // Must come before m_pCurrent is replaced, or the new camera would be frozen and the old one
  // left running.
  FreezeCurrent();
  ++m_nChangeCount;
  m_ShotTimer.SetTime(0.0f);
  m_pCurrent = next;
  // The absolute value keeps the time positive for a reversed factor: a duration of 6 at factor -2
  // lasts 3.
  m_fCycleTime = m_pCurrent->m_fDuration / std::fabs(m_fSpeedFactor);
  StartCurrent();
  return m_pCurrent->m_pCamera;
}

Camera* CameraControl::UpdateRunThrough() {
  if (m_ShotTimer.GetTime() >= double(m_fCycleTime) && !m_AllCameras.empty()) {
    FreezeCurrent();
    // Goes through the cameras in the order they were added, ignoring groups and exclusions, and
    // wraps round: change 5 of three cameras shows index 2.
    m_pCurrent = m_AllCameras[size_t(m_nChangeCount) % m_AllCameras.size()];
    ++m_pCurrent->m_nPlayCount;
    ++m_nChangeCount;
    m_ShotTimer.SetTime(0.0f);
    m_fCycleTime = m_pCurrent->m_fDuration / std::fabs(m_fSpeedFactor);
    if (Camera* pCamera = m_pCurrent->m_pCamera)
      pCamera->StartMatrixAnimation(unsigned(pCamera->m_nAnimTimeStart), unsigned(pCamera->m_nAnimTimeEnd), 0.0f,
                                    m_pCurrent->m_fSpeed * m_fSpeedFactor, 1, true, false);
  }
  return m_pCurrent ? m_pCurrent->m_pCamera : nullptr;
}

float CameraControl::GetFadeFactor() {
  const float b = m_fBlackTime;
  // A near-zero fade time means no fade and would otherwise be a divisor below.
  if (b < 1.0f / 8388608.0f) return 1.0f;
  const float t = float(m_ShotTimer.GetTime());
  float x = 1.0f;
  if (t <= b)
    x = t / b;
  else if (t > m_fCycleTime - b)
    x = (m_fCycleTime - t) / b;
  x = std::min(1.0f, std::max(0.0f, x));
  // Eases the linear ramp at both ends: 0, 0.5 and 1 stay put, while 0.25 becomes about 0.15. With
  // a cycle of 10 and a fade of 1, that is the value at 9.75.
  return (std::sin(x * D3DX_PI - D3DX_PI / 2) + 1.0f) / 2.0f;
}

void CameraControl::ApplyTimingChange(Object*) {
  if (!m_pCurrent || !m_pCurrent->m_pCamera) return;
  Camera* pCamera = m_pCurrent->m_pCamera;
  m_fCycleTime = m_pCurrent->m_fDuration / std::fabs(m_fSpeedFactor);
  const float speed = m_pCurrent->m_fSpeed * m_fSpeedFactor;
  // The timer's sign tells which way the shot is running, so a backward shot keeps its direction
  // at the new speed.
  pCamera->SetAnimationSpeed(pCamera->m_AnimationTimer.GetSpeed() > 0 ? speed : -speed);
}

HollowmereCameraControl::HollowmereCameraControl() : m_nChangesLeft(2 + crt_rand() % 3) {}

HollowmereCameraControl::~HollowmereCameraControl() = default;

TCameraGroupPtr HollowmereCameraControl::ChooseNextGroup() {
  // A count of 2 allows two ordinary choices; the third takes the cycle group. The count is drawn
  // again even if that group turns out empty.
  if (--m_nChangesLeft < 0) {
    m_nChangesLeft = m_nMinChangesTillCycled + crt_rand() % (m_nMaxChangesTillCycled - m_nMinChangesTillCycled + 1);
    const TCameraGroupSet& set = *m_GroupSets[1];
    if (m_nCycleGroup >= 0 && m_nCycleGroup < int(set.GetCount()) && !set.m_Items[size_t(m_nCycleGroup)]->IsEmpty()) {
      // Recorded here because the base method is skipped, and the next choice needs it for its
      // successor exclusions.
      m_nCurrentGroup = m_nCycleGroup;
      return set.m_Items[size_t(m_nCycleGroup)];
    }
  }
  return CameraControl::ChooseNextGroup();
}

void HollowmereCameraControl::RegisterTuning(TuningControl* pTuning) {
  CameraControl::RegisterTuning(pTuning);
  pTuning->Get("CameraSelector.MinChangesTillCycled", float(m_nMinChangesTillCycled));
  pTuning->Get("CameraSelector.MaxChangesTillCycled", float(m_nMaxChangesTillCycled));
  pTuning->RemoveParameterLinks("CameraSelector.MinChangesTillCycled");
  pTuning->AddParameterLink("CameraSelector.MinChangesTillCycled", "CameraSelector.MaxChangesTillCycled",
                            [this](float minimum, float maximum) {
                              m_nMinChangesTillCycled = std::max(0, int(minimum));
                              m_nMaxChangesTillCycled = std::max(m_nMinChangesTillCycled, int(maximum));
                              // Drawn again at once, so a new range does not wait for the old
                              // count to run out. The + 1 keeps the divisor at least 1 when both
                              // limits are equal.
                              m_nChangesLeft = m_nMinChangesTillCycled +
                                               crt_rand() % (m_nMaxChangesTillCycled - m_nMinChangesTillCycled + 1);
                            });
  std::vector<int>& never = m_NeverRandom[1];
  // Bars the cycle group from the random draw; the search avoids a second entry when tuning is
  // registered again.
  if (std::find(never.begin(), never.end(), m_nCycleGroup) == never.end()) never.push_back(m_nCycleGroup);
}
