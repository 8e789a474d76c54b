/*
 * Keeps a list of named frame ranges and plays them by handing times, speed and cycle count to the
 * target objects, which do the animating. Entries have to be added before they can be started, and
 * each call by name looks its entry up in the list. Starting one makes it the current entry, which
 * later speed changes and status queries depend on. Frame numbers turn into milliseconds for the
 * targets and into seconds for lengths. A skeletal entry may also hook a software skinning
 * modifier into its skin, and the destructor takes it out again, so the skins have to outlive the
 * controller.
 */
#include "Scripting/AnimationController.h"

#include <algorithm>
#include <cmath>

#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scene/SkeletalAnimationModifierSSE.h"
#include "Scripting/LuaClassBinding.h"
#include "Utils/CLogFile.h"

namespace {

unsigned FrameMs(int frame, float frameLength) {
  const float ms = float(frame) * (frameLength * 1000.0f);
  // A frame before the start of the animation plays from its start.
  return ms > 0 ? unsigned(ms) : 0u;
}

// Mesh entries never read the sentinels as the object's own times; for them those values are
// ordinary frame numbers, and being negative they come out as 0 ms.
bool UsesOwnTimes(const AnimationEntry& e) { return e.m_nKind != 2; }

}  // namespace

AnimationController::AnimationController() { m_Clock.SetTime(0); }

// The skin's lists hold raw pointers to the modifier, so both must drop it before the binding and
// its shared pointer go. Setting m_bBonesResolved again undoes what AddSkeletalAnimation did to
// the meshes.
AnimationController::~AnimationController() {
  for (AnimationEntry* e : m_Entries) delete e;
  for (SkinBinding* b : m_Skins) {
    auto& mods = b->m_pSkin->m_Modifiers;
    mods.erase(std::remove(mods.begin(), mods.end(), b->m_pModifier.get()), mods.end());
    auto& pending = b->m_pSkin->m_PendingModifiers;
    pending.erase(std::remove(pending.begin(), pending.end(), b->m_pModifier.get()), pending.end());
    for (Mesh* m : b->m_pSkin->m_Meshes) m->m_bBonesResolved = true;
    delete b;
  }
}

// The object's own start time is already in milliseconds and needs no frame conversion; a negative
// one counts as 0. With plainFrames the sentinel test is skipped.
unsigned AnimationController::StartMs(const AnimationEntry& e, bool plainFrames) {
  if (!plainFrames && UsesOwnTimes(e) && e.m_nStartFrame == AnimationEntry::kObjectStart)
    return unsigned(std::max(0, e.m_pTarget->m_nAnimTimeStart));
  return FrameMs(e.m_nStartFrame, e.m_pTarget->m_fFramePeriod);
}

unsigned AnimationController::EndMs(const AnimationEntry& e, bool plainFrames) {
  if (!plainFrames && UsesOwnTimes(e) && e.m_nEndFrame == AnimationEntry::kObjectEnd)
    return unsigned(std::max(0, e.m_pTarget->m_nAnimTimeEnd));
  return FrameMs(e.m_nEndFrame, e.m_pTarget->m_fFramePeriod);
}

// Frames 10 to 40 at 0.04 s a frame and speed 2 last 30 * 0.04 / 2 = 0.6 s. The sign of the speed
// does not matter, and a range that ends before it starts gives 0.
float AnimationController::Length(const AnimationEntry& e) {
  if (e.m_fSpeed == 0) return 0;
  float frames;
  if (UsesOwnTimes(e) && (e.m_nStartFrame == AnimationEntry::kObjectStart || e.m_nEndFrame == AnimationEntry::kObjectEnd)) {
    // The object's own times stand for the sentinels: the range in frames follows from them.
    frames = (float(EndMs(e, false)) - float(StartMs(e, false))) / 1000.0f / e.m_pTarget->m_fFramePeriod;
  } else {
    frames = float(e.m_nEndFrame - e.m_nStartFrame);
  }
  return std::max(0.0f, frames * e.m_pTarget->m_fFramePeriod / std::fabs(e.m_fSpeed));
}

// The controller owns the new entry until its destructor. Names are not checked for duplicates,
// and a null target adds nothing.
void AnimationController::AddMatrixAnimation(const std::string& name, Object* pTarget, int startFrame, int endFrame) {
  if (!pTarget) return;
  auto* e = new AnimationEntry;
  e->m_Name = name;
  e->m_pTarget = pTarget;
  e->m_nStartFrame = startFrame;
  e->m_nEndFrame = endFrame;
  m_Entries.push_back(e);
}

void AnimationController::AddMeshAnimation(const std::string& name, GeomObject* pTarget, int startFrame,
                                           int endFrame) {
  // Has to be tested here as well: AddMatrixAnimation would add nothing for a null target, and the
  // line after it would then change some other entry's kind or call back() on an empty list.
  if (!pTarget) return;
  AddMatrixAnimation(name, pTarget, startFrame, endFrame);
  m_Entries.back()->m_nKind = 2;
}

// Binds the skin on first need, then adds the bone's keyframes as an entry of kind 3. The skin is
// bound before the bone is looked up, so the binding stays even when the bone is not found.
void AnimationController::AddSkeletalAnimation(const std::string& name, int startFrame, int endFrame, Scene* pScene,
                                               const std::string& boneObjectName, const std::string& skinName) {
  GeomObject* pSkin = pScene ? pScene->GetGeomObject(skinName) : nullptr;
  if (!pSkin) {
    g_Log.Printf("Error while adding animation no GeomObject with name \"%s\"\n", skinName.c_str());
    return;
  }
  bool allHardware = true;
  for (Mesh* m : pSkin->m_Meshes) allHardware = allHardware && m->m_bHardwareSkinning;
  const bool bound = std::any_of(m_Skins.begin(), m_Skins.end(),
                                 [&](const SkinBinding* b) { return b->m_SkinName == skinName; });
  // One mesh without hardware skinning is enough to need the modifier. The name test keeps several
  // animations on the same skin from adding it twice.
  if (!pSkin->m_Meshes.empty() && !allHardware && !bound) {
    auto* b = new SkinBinding;
    b->m_SkinName = skinName;
    b->m_pSkin = pSkin;
    b->m_pModifier = std::make_shared<SkeletalAnimationModifierSSE>(pScene);
    // The skin gets a bare pointer; the binding's shared pointer keeps the modifier alive until
    // the destructor unhooks it.
    pSkin->m_Modifiers.push_back(b->m_pModifier.get());
    pSkin->SetVisible(true, false);
    for (Object* c : pSkin->m_Children) {
      if (c->GetType() == 0) static_cast<GeomObject*>(c)->SetVisible(true, true);
    }
    // Copied by value before the hierarchy is updated with an identity local matrix. The copy then
    // goes in as the skin's local matrix, in place of the local matrix it had before.
    const D3DXMATRIX world = pSkin->m_WorldMatrix;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    pSkin->SetLocalMatrix(identity);
    pSkin->UpdateHierarchy();
    pSkin->SetLocalMatrix(world);
    for (Mesh* m : pSkin->m_Meshes) m->m_bBonesResolved = false;
    m_Skins.push_back(b);
  }
  // pScene cannot be null here, because a null scene leaves pSkin null and the function has
  // already returned.
  Object* pBone = pScene->FindObject(boneObjectName);
  if (!pBone) {
    g_Log.Printf("Error while adding animation no object with name \"%s\"\n", boneObjectName.c_str());
    return;
  }
  AddMatrixAnimation(name, pBone, startFrame, endFrame);
  m_Entries.back()->m_nKind = 3;
}

// The first match in order of adding wins, so a later entry with the same name is never found.
AnimationEntry* AnimationController::FindAnimation(const std::string& name) {
  for (AnimationEntry* e : m_Entries) {
    if (e->m_Name == name) return e;
  }
  return nullptr;
}

bool AnimationController::Start(float startOffset, const std::string& name, int cycles, bool startChildAnimation,
                                bool resetOnEnd) {
  AnimationEntry* e = FindAnimation(name);
  if (!e) {
    g_Log.Printf("Error at function AnimationController::Start no animation with given name \"%s\".\n", name.c_str());
    return false;
  }
  m_pCurrent = e;
  // The offset is in seconds and moves the start into the past: at clock time 10 with offset 2 the
  // animation counts as started at 8. The targets get the same offset in milliseconds.
  m_fStartTime = float(m_Clock.GetTime()) - startOffset;
  m_fDuration = Length(*e);
  if (e->m_nKind == 2) {
    // The mesh call takes its offset unsigned, so a negative one is raised to 0 before the cast.
    // The matrix call below receives it with its sign.
    static_cast<GeomObject*>(e->m_pTarget)
        ->StartMeshAnimation(StartMs(*e, true), EndMs(*e, true), unsigned(std::max(0.0f, startOffset * 1000.0f)),
                             e->m_fSpeed, cycles, resetOnEnd);
  } else {
    e->m_pTarget->StartMatrixAnimation(StartMs(*e, false), EndMs(*e, false), startOffset * 1000.0f, e->m_fSpeed,
                                       cycles, startChildAnimation, resetOnEnd);
  }
  return true;
}

bool AnimationController::StartBlended(float blendTime, const std::string& name, int cycles, float startOffset,
                                       bool startChildAnimation, bool resetOnEnd) {
  AnimationEntry* e = FindAnimation(name);
  if (!e) {
    g_Log.Printf("Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
                 name.c_str());
    return false;
  }
  m_pCurrent = e;
  m_fStartTime = float(m_Clock.GetTime());
  m_fDuration = Length(*e);
  if (e->m_nKind == 2) {
    g_Log.Printf("Error at function AnimationController::StartBlended impossible to start mesh animation with blending.\n");
    return false;
  }
  e->m_pTarget->StartMatrixAnimationBlended(StartMs(*e, true), EndMs(*e, true), startOffset * 1000.0f, e->m_fSpeed,
                                            blendTime, cycles, startChildAnimation, resetOnEnd);
  return true;
}

// Any blend time other than 0 selects the blended start. The parameters come by non-const
// reference because a successful start writes its clock time back into them; a failed one leaves
// them as they were.
bool AnimationController::StartWithParameters(AnimationParameters& p) {
  if (p.m_Name.empty()) {
    g_Log.Printf("Error at function AnimationController::Start wrong animation parameters.\n");
    return false;
  }
  const bool ok = p.m_fBlendTime != 0
                      ? StartBlended(p.m_fBlendTime, p.m_Name, p.m_nCycles, p.m_fStartOffset,
                                     p.m_bStartChildAnimation, p.m_bResetOnEnd)
                      : Start(p.m_fStartOffset, p.m_Name, p.m_nCycles, p.m_bStartChildAnimation, p.m_bResetOnEnd);
  if (ok) p.m_fStartTime = float(m_Clock.GetTime());
  return ok;
}

void AnimationController::Stop(const std::string& name) {
  AnimationEntry* e = FindAnimation(name);
  if (!e) {
    g_Log.Printf("Error at function AnimationController::Stop no animation with given name \"%s\".\n", name.c_str());
    return;
  }
  // The entry keeps its own m_fSpeed, so a later Start plays at the old speed again.
  e->m_pTarget->SetAnimationSpeed(0);
}

bool AnimationController::IsRunning(AnimationEntry& e) {
  if (e.m_nKind == 2) return static_cast<GeomObject*>(e.m_pTarget)->m_MeshAnimation.m_bPlaying;
  return e.m_pTarget->IsAnimationStarted(e.m_nKind == 3);
}

void AnimationController::SetAnimationSpeed(float speed, const std::string& name) {
  AnimationEntry* e = FindAnimation(name);
  if (!e) {
    g_Log.Printf("Error at function AnimationController::SetAnimationSpeed no animation with given name \"%s\".\n",
                 name.c_str());
    return;
  }
  // Stored before the running test, so an entry that is not playing takes the new speed at its
  // next start. Only the current entry, while it runs, is changed at once.
  e->m_fSpeed = speed;
  if (e != m_pCurrent || !IsRunning(*e)) return;
  if (e->m_nKind == 2)
    static_cast<GeomObject*>(e->m_pTarget)->m_MeshAnimation.m_Timer.SetSpeed(speed);
  else
    e->m_pTarget->SetAnimationSpeed(speed);
}

float AnimationController::GetAnimationLength(const std::string& name) {
  AnimationEntry* e = FindAnimation(name);
  if (!e) {
    g_Log.Printf("Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
                 name.c_str());
    return 0;
  }
  return Length(*e);
}

bool AnimationController::IsAnimationStarted(const std::string& name) {
  AnimationEntry* e = FindAnimation(name);
  if (!e) {
    g_Log.Printf(
        "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation "
        "\"%s\".\n",
        name.c_str());
    return false;
  }
  // Before the first start there is no current entry, and the answer is false whatever the target
  // is doing.
  return m_pCurrent && IsRunning(*e);
}

// The share of the present cycle, from 0 to 1: a timer at 5 with duration 2 gives fmod 1, so 0.5.
// A whole number of cycles reads as 0, not 1. An unknown or idle animation also gives 0, without a
// log line.
float AnimationController::GetAnimationProgress(const std::string& name) {
  AnimationEntry* e = FindAnimation(name);
  if (!e || !m_pCurrent || !IsRunning(*e)) return 0;
  float progress = 0;
  if (e->m_nKind == 2) {
    MeshAnimationState& s = static_cast<GeomObject*>(e->m_pTarget)->m_MeshAnimation;
    if (s.m_fDuration > 0) progress = std::fmod(float(s.m_Timer.GetTime()), s.m_fDuration) / s.m_fDuration;
  } else {
    const float duration = e->m_pTarget->m_fDuration;
    if (duration > 0) progress = std::fmod(float(e->m_pTarget->m_AnimationTimer.GetTime()), duration) / duration;
  }
  return std::min(1.0f, std::max(0.0f, progress));
}

void AnimationController::AddAnimation(lua_State* L, Object* pTarget) {
  // The stack height once the three arguments are gone; with 5 values on the stack it is 2. The
  // check at the end compares against it.
  const int expected = lua_gettop(L) - 3;
  int end = 0, start = 0;
  std::string name;
  // The last Lua argument lies on top of the stack, so they are popped in reverse: end, start,
  // name. The order of the tests matters.
  if (!PopInteger(L, &end) || !PopInteger(L, &start) || !PopString(L, -1, &name)) {
    g_Log.Printf("Units Error: bad parameters at function AnimationController::AddAnimation\n");
    return;
  }
  AddMatrixAnimation(name, pTarget, start, end);
  if (lua_gettop(L) != expected) {
    g_Log.Printf("ERROR: Function AnimationController:AddAnimation stack size error. \n");
    g_Log.Printf("       Stack size before %d after %d\n", expected, lua_gettop(L));
  }
}

void AnimationController::StartFromLua(lua_State* L) {
  const int expected = lua_gettop(L) - 4;
  bool reset = false, child = false;
  int cycles = 0;
  std::string name;
  // Popped in reverse as in AddAnimation: reset, child, cycles, name. The Lua form has no offset,
  // so Start gets 0.
  if (!PopBoolean(L, &reset) || !PopBoolean(L, &child) || !PopInteger(L, &cycles) || !PopString(L, -1, &name)) {
    g_Log.Printf("Units Error: bad parameters at function AnimationController::Start\n");
    return;
  }
  Start(0, name, cycles, child, reset);
  if (lua_gettop(L) != expected) {
    g_Log.Printf("ERROR: Function AnimationController:Start stack size error. \n");
    g_Log.Printf("       Stack size before %d after %d\n", expected, lua_gettop(L));
  }
}
