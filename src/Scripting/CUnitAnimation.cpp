// What a unit adds to its animation controller: speed-dependent playback, the collision
// animation and its restore, and animation sets that also drive the walking speed.
#include <algorithm>

#include "Graphics/CDebugInfo.h"
#include "Scene/GeomObject.h"
#include "Scripting/CUnit.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"

namespace {

// One counter shared by every unit, returned by reference so the caller can read it and move it
// on. It starts at 10, so the first unit to draw debug text gets column 310 and the second 640.
int& NextSetColumn() {
  static int column = 10;
  return column;
}

}  // namespace

// Ties an animation to the walking speed at which it plays at rate 1. An entry that is already
// tied just gets the new reference speed, so the list holds each entry once.
bool CUnit::SetSpeedDependentAnimation(float referenceSpeed, const std::string& name) {
  if (referenceSpeed <= 0) {
    g_Log.Printf("Failed to add speed dependent animation, unit speed must be > 0.\n");
    return false;
  }
  // A tiny positive reference is raised to 0.001, which keeps the later division by it bounded.
  referenceSpeed = std::max(referenceSpeed, 0.001f);
  AnimationEntry* e = m_pAnimation->FindAnimation(name);
  if (!e) {
    g_Log.Printf("Failed to add speed dependent animation, no animation with name %s at unit %s.\n", name.c_str(),
                 m_Name.c_str());
    return false;
  }
  for (TSpeedAnimation& s : m_SpeedAnimations)
    if (s.m_pAnimation == e) {
      s.m_fReferenceSpeed = referenceSpeed;
      return true;
    }
  m_SpeedAnimations.push_back({e, referenceSpeed});
  return true;
}

// Playback rate is the unit's speed over the reference speed and the scale, since a larger unit
// covers more ground per cycle: speed 3, reference 1.5 and scale 2 give rate 1.
void CUnit::UpdateSpeedAnimations() {
  for (TSpeedAnimation& s : m_SpeedAnimations) {
    float speed = m_fSpeed / s.m_fReferenceSpeed;
    if (m_fScale > 0) speed /= m_fScale;
    AnimationEntry& e = *s.m_pAnimation;
    // The rate is stored in idle entries too; the target itself is touched just for the current,
    // running one.
    e.m_fSpeed = speed;
    if (&e != m_pAnimation->m_pCurrent || !e.m_pTarget || !m_pAnimation->IsRunning(e)) continue;
    // The cast relies on entries of kind 2 having a GeomObject as target, whose mesh animation
    // runs on its own timer.
    if (e.m_nKind == 2)
      static_cast<GeomObject*>(e.m_pTarget)->m_MeshAnimation.m_Timer.SetSpeed(speed);
    else
      e.m_pTarget->SetAnimationSpeed(speed);
  }
}

// A pending restore goes first and takes the whole call; a collision animation can start in a
// later call if it is still active.
void CUnit::UpdateCollisionAnimation() {
  if (!m_bCollisionAnimationEnabled || (!m_bCollisionAnimationActive && !m_bRestoreAnimationPending)) return;
  if (m_bRestoreAnimationPending) {
    if (!m_LastAnimation.m_Name.empty()) {
      // A copy is started, so m_LastAnimation stays as it was for the next restore.
      AnimationParameters p = m_LastAnimation;
      m_pAnimation->StartWithParameters(p);
    }
    // Cleared even when there was nothing to replay, or the request would block the collision
    // animation.
    m_bRestoreAnimationPending = false;
  } else if (!m_CollisionAnimation.m_Name.empty() && m_pAnimation->FindAnimation(m_CollisionAnimation.m_Name) &&
             !m_pAnimation->IsAnimationStarted(m_CollisionAnimation.m_Name)) {
    m_pAnimation->StartWithParameters(m_CollisionAnimation);
  }
}

std::string CUnit::GetCurrentSetAnimationName() const {
  return m_nSetPosition < m_AnimationSet.size() ? m_AnimationSet[m_nSetPosition] : std::string();
}

// Looping walks the set and wraps; otherwise the set is used up from the front. From {a, b} at
// position 0, looping gives b, a, b, while the other mode gives b and then an empty name.
std::string CUnit::NextSetAnimation() {
  if (m_bSetLoop) {
    if (m_nSetPosition + 1 >= m_AnimationSet.size())
      m_nSetPosition = 0;
    else
      ++m_nSetPosition;
  } else {
    if (!m_AnimationSet.empty()) m_AnimationSet.erase(m_AnimationSet.begin());
    m_nSetPosition = 0;
  }
  return GetCurrentSetAnimationName();
}

// Plays the set one entry at a time and takes the walking speed from the entry's progress.
void CUnit::UpdateAnimationSet() {
  if (!m_bUseAnimationSet || m_AnimationSet.empty()) return;
  std::string cur = GetCurrentSetAnimationName();
  AnimationEntry* e = m_pAnimation->FindAnimation(cur);
  if (!e || !e->m_pTarget) return;
  const float dt = m_fDt;
  auto start = [this](const std::string& name, float offset) {
    m_SetAnimation = AnimationParameters();
    m_SetAnimation.m_Name = name;
    // One cycle per start, because the choice of what follows is made here.
    m_SetAnimation.m_nCycles = 1;
    m_SetAnimation.m_fStartOffset = offset;
    m_SetAnimation.m_bStartChildAnimation = true;
    m_pAnimation->StartWithParameters(m_SetAnimation);
    m_bSetAnimationStarted = true;
  };
  const float L = m_pAnimation->GetAnimationLength(cur);
  if (m_pAnimation->m_pCurrent && m_pAnimation->IsRunning(*e)) {
    const float p = m_pAnimation->GetAnimationProgress(cur);
    const float remaining = L - p * L;
    // The switch comes in the frame that would pass the end. With length 2, progress 0.95 and a
    // step of 0.15, 0.1 remains, so the next animation starts 0.05 in, times its own rate.
    if (dt > remaining) {
      const float over = dt - remaining;
      m_bSetAnimationStarted = false;
      cur = NextSetAnimation();
      if (cur.empty()) return;
      AnimationEntry* next = m_pAnimation->FindAnimation(cur);
      start(cur, over * (next ? next->m_fSpeed : 1.0f));
    }
  } else if (m_bSetAnimationStarted) {
    const float over = float(m_pAnimation->m_Clock.GetTime()) - m_SetAnimation.m_fStartTime - L;
    const float offset = (over + dt) * e->m_fSpeed;
    // Reset before the possible return, so a set that ran out and is filled again starts at offset
    // 0.
    m_bSetAnimationStarted = false;
    cur = NextSetAnimation();
    if (cur.empty()) return;
    start(cur, std::max(offset, 0.0f));
  } else {
    start(cur, 0);
  }
  const float p = m_pAnimation->GetAnimationProgress(cur);
  auto it = m_SetSpeeds.find(cur);
  const TSetSpeeds s = it == m_SetSpeeds.end() ? TSetSpeeds{0, 0} : it->second;
  // Linear blend from start to end speed: 1 to 3 at progress 0.25 gives 1.5. A name without speeds
  // gives 0, so the unit stands.
  m_fSpeed = std::max(p * s.m_fEnd + (1 - p) * s.m_fStart, 0.0f);
  if (!m_bDebug) return;
  // The column is taken on the first debug draw and then kept.
  if (m_nSetColumn < 0) {
    m_nSetColumn = NextSetColumn() + 300;
    NextSetColumn() += 330;
  }
  CDebugInfo* pInfo = GetDebugInfo();
  const D3DXCOLOR white(1, 1, 1, 1);
  const UINT x = UINT(m_nSetColumn);
  pInfo->AddText(x, 90, m_Name.c_str(), white);
  pInfo->AddText(x, 100, FormatString("Num animations in set: %zd", m_AnimationSet.size()).c_str(), white);
  // The bar holds 100 characters: a finished animation fills it without running past it.
  const int bars = std::min(100, int(p * 100) + 1);
  const std::string bar = "[[[" + std::string(size_t(bars), '|') + std::string(size_t(100 - bars), ' ') + "]]]";
  pInfo->AddText(x, 110, FormatString("%s, progress: %s", cur.c_str(), bar.c_str()).c_str(), white);
  for (size_t k = 0; k < m_AnimationSet.size(); ++k) {
    AnimationEntry* a = m_pAnimation->FindAnimation(m_AnimationSet[k]);
    pInfo->AddText(x, UINT(130 + 10 * k), FormatString("%s (%f)", m_AnimationSet[k].c_str(), double(a ? a->m_fSpeed : 0)).c_str(),
                   white);
  }
}
