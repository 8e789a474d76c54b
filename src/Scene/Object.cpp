/*
 * Builds scene graph nodes and plays the keyframes of their local matrices. The record constructor
 * turns key times into a table that gives, for each tick, the key at or before it. Starting an
 * animation sets the range, loop count and timer, and each later Update samples the keys, writes
 * the local matrix and multiplies it by the parent's world matrix. UpdateHierarchy drives this
 * from parent to child, so a parent's world matrix must be current before the call. Static nodes
 * skip Update, which is why starting an animation or setting a matrix makes the subtree dynamic.
 */
#include "Scene/Object.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "Graphics/TexMap.h"
#include "Scene/Camera.h"
#include "Scene/Scene.pb.h"
#include "Utils/CLogFile.h"
#include "Utils/FastSqrt.h"

Camera* g_pSceneCamera = nullptr;

namespace {

// Tick tables longer than this (about 39 hours at 30 ticks a second) are refused: the table is
// sized from the record's key times and must not follow a hostile time range.
const int64_t kMaxTicks = 1 << 22;
// Milliseconds per tick at 30 ticks a second. Whole-millisecond key times lose the fraction, so
// gaps of about 33 are measured with this instead.
const float kShippedTickLength = 33.333332f;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Copies at most 16 values row by row over m (elements without a value keep theirs).
void CopyMatrixValues(const ScenePack::Matrix& values, D3DXMATRIX* m) {
  const int n = std::min(values.values_size(), 16);
  for (int i = 0; i < n; ++i) (&m->_11)[i] = values.values(i);
}

// Blends element by element rather than as rotations; f of 0 gives a, f of 1 gives b.
D3DXMATRIX Lerp(const D3DXMATRIX& a, const D3DXMATRIX& b, float f) {
  D3DXMATRIX r;
  for (int i = 0; i < 16; ++i) (&r._11)[i] = (&a._11)[i] * (1 - f) + (&b._11)[i] * f;
  return r;
}

// The total starts at 1 for the entry of key 0, so it equals the size of the tick table.
struct TTickPlan {
  std::vector<int64_t> ticks;  // per gap, index 0 unused
  int64_t total = 1;
  int64_t minGap = 2147483647;
};

// The tick counts of the gaps between key times; false when the times do not increase strictly
// or the table would be too long.
bool PlanTicks(const ScenePack::ObjectProperties& record, TTickPlan* plan, std::string* pWhy) {
  const int n = record.matrixframe_size();
  plan->ticks.assign(std::max(n, 1), 0);
  for (int i = 1; i < n; ++i) {
    // Widened to 64 bits before subtracting, so that times far apart cannot overflow.
    const int64_t gap = int64_t(record.matrixframe(i).time()) - record.matrixframe(i - 1).time();
    if (gap <= 0) {
      if (pWhy) *pWhy = "key times do not increase";
      return false;
    }
    plan->minGap = std::min(plan->minGap, gap);
  }
  // The smallest gap sets the tick. Times 0, 33, 67, 100 use 33.33 and give one tick per gap;
  // times 0, 100, 300 use 100 and give 1 and 2 ticks, a total of 4.
  const float spacing = std::llabs(plan->minGap - 33) <= 1 ? kShippedTickLength : float(plan->minGap);
  for (int i = 1; i < n; ++i) {
    const int64_t gap = int64_t(record.matrixframe(i).time()) - record.matrixframe(i - 1).time();
    // Every gap rounds to at least one tick, even 32 / 33.33 = 0.96. The constructor relies on
    // this, as it writes at least one table entry per key.
    plan->ticks[i] = std::llround(double(float(gap) * (1.0f / spacing)));
    plan->total += plan->ticks[i];
    if (plan->total > kMaxTicks) {
      if (pWhy) *pWhy = "animation too long";
      return false;
    }
  }
  return true;
}

}  // namespace

// A record without keys passes. The plan made here is thrown away, and pWhy may be null.
bool Object::CheckRecord(const ScenePack::ObjectProperties& record, std::string* pWhy) {
  for (const ScenePack::MatrixFrame& frame : record.matrixframe()) {
    for (float v : frame.matrix().values()) {
      if (!std::isfinite(v)) {
        if (pWhy) *pWhy = "key matrix is not finite";
        return false;
      }
    }
  }
  TTickPlan plan;
  return PlanTicks(record, &plan, pWhy);
}

// The key lists start empty but not null, so the code here can dereference them without a test.
void Object::InitDefaults() {
  D3DXMatrixIdentity(&m_LocalMatrix);
  D3DXMatrixIdentity(&m_WorldMatrix);
  D3DXMatrixIdentity(&m_BlendStartMatrix);
  m_pKeyMatrices = std::make_shared<std::vector<D3DXMATRIX>>();
  m_pKeyTimes = std::make_shared<std::vector<float>>();
}

Object::Object(const std::string& name) : m_Name(name) { InitDefaults(); }

Object::Object(const ScenePack::ObjectProperties& record) {
  InitDefaults();
  m_Name = record.name();
  m_ParentName = record.parentname();
  m_fFramePeriod = 1.0f / 30.0f;
  m_bUprightBillboard = true;
  m_fPrevAnimationTime = 0;
  // The name prefix alone selects this billboard mode; a name shorter than three characters simply
  // compares unequal.
  m_bBillboard = m_bUpAlignedBillboard = m_Name.compare(0, 3, "bb3") == 0;
  m_nAnimTimeStart = record.animtimestart();
  m_nAnimTimeEnd = record.animtimeend();
  // One entry is kept even without animation, so the table size minus one is a valid index.
  m_TickTable.assign(1, 0);

  std::string why;
  TTickPlan plan;
  // A refused record counts as having no keys, and the rest of the object is still built.
  const int n = CheckRecord(record, &why) && PlanTicks(record, &plan, &why) ? record.matrixframe_size() : 0;
  if (n > 0) {
    std::vector<D3DXMATRIX>& keys = *m_pKeyMatrices;
    keys.assign(n, Identity());
    m_pKeyTimes->assign(n, 0.0f);
    CopyMatrixValues(record.matrixframe(0).matrix(), &keys[0]);
    m_LocalMatrix = keys[0];
  }
  if (n > 1) {
    m_TickTable.assign(size_t(plan.total), 0);
    // Otherwise the tick length is the end time spread over the ticks: an end of 300 ms with a
    // total of 4 gives 300 / 3 = 100 ms.
    if (plan.minGap == 33)
      m_fTickLength = kShippedTickLength;
    else if (plan.total > 1)
      m_fTickLength = float(unsigned(m_nAnimTimeEnd)) / float(plan.total - 1);
    size_t p = 1;
    // The running time in milliseconds of table entry p; entry 0 belongs to key 0 at time 0.
    float c = m_fTickLength;
    // Entries inside a gap name the key before it, and the last entry of the gap names the key
    // that ends it. Times 0, 100, 300 give the table 0, 1, 1, 2. Key times are rebuilt from the
    // tick count, here 0, 0.1 and 0.3 seconds, so they agree with the table.
    for (int i = 1; i < n; ++i) {
      for (int64_t t = 0; t + 1 < plan.ticks[i]; ++t) {
        m_TickTable[p++] = i - 1;
        c += m_fTickLength;
      }
      m_TickTable[p++] = i;
      (*m_pKeyMatrices)[i] = (*m_pKeyMatrices)[i - 1];
      // The key starts as a copy of the one before, so a record with 12 values inherits the fourth
      // row.
      CopyMatrixValues(record.matrixframe(i).matrix(), &(*m_pKeyMatrices)[i]);
      (*m_pKeyTimes)[i] = float(std::llround(double(c))) * 0.001f;
      c += m_fTickLength;
    }
  }
  if (record.has_metadata()) {
    // Exceptions are turned off, so bad text comes back as a discarded value instead of ending the
    // constructor.
    m_UserProperties = nlohmann::json::parse(record.metadata(), nullptr, false, false);
    if (m_UserProperties.is_discarded()) {
      g_Log.Printf("ERROR: object \"%s\" has properties that are not JSON; ignored\n", m_Name.c_str());
      m_UserProperties = nullptr;
    }
  }
}

Object::~Object() {
  // The derived part is already destroyed here, so the pointers are only compared and nothing is
  // called through them.
  if (g_pSceneCamera && static_cast<Object*>(g_pSceneCamera) == this) {
    g_pSceneCamera = nullptr;
    g_pSceneView = nullptr;
  }
  if (CurrentCamera && static_cast<Object*>(CurrentCamera) == this) CurrentCamera = nullptr;
}

// Copies member by member: key matrices and times are shared with the source, while children,
// parent and modifiers are copied as plain pointers.
Object::Object(const Object& other) = default;
Object& Object::operator=(const Object& other) = default;

Object::Object(const Object& source, const std::string& name) : Object(source) {
  m_Name = name;
  m_Children.clear();
  m_bHasChildren = false;
  m_Modifiers.clear();
  m_PendingModifiers.clear();
  // The clone is not in the parent's list yet, so the copied pointer is cleared and AddChild makes
  // the link on both sides.
  m_pParent = nullptr;
  if (source.m_pParent) source.m_pParent->AddChild(this);
}

// Both operators must use the same alignment, as aligned memory has to be released by the aligned
// form.
void* Object::operator new(std::size_t size) { return ::operator new(size, std::align_val_t(16)); }
void Object::operator delete(void* p) { ::operator delete(p, std::align_val_t(16)); }

// Points at the translation row inside the matrix, so the caller sees later changes and must not
// outlive the object.
const D3DXVECTOR3* Object::GetPosition() { return reinterpret_cast<const D3DXVECTOR3*>(&m_WorldMatrix._41); }
const D3DXVECTOR3* Object::GetLocalPosition() { return reinterpret_cast<const D3DXVECTOR3*>(&m_LocalMatrix._41); }

// Goes through the whole subtree, because a static child would keep its old world matrix under a
// moving parent.
void Object::MakeDynamic() {
  m_bStatic = false;
  for (Object* pChild : m_Children) pChild->MakeDynamic();
}

bool Object::SetDrawDebugInfo(bool draw) {
  m_bDrawDebugInfo = draw;
  return true;
}

bool Object::GetDrawDebugInfo() { return m_bDrawDebugInfo; }

void Object::SetLocalMatrix(const D3DXMATRIX& m) {
  m_LocalMatrix = m;
  if (m_bStatic) MakeDynamic();
}

// Leaving the old parent first keeps a child from being listed twice; adding it again to the same
// parent moves it to the end.
void Object::AddChild(Object* pChild) {
  if (pChild->m_pParent) pChild->m_pParent->RemoveChild(pChild);
  m_bHasChildren = true;
  pChild->m_pParent = this;
  pChild->m_ParentName = m_Name;
  m_Children.push_back(pChild);
}

void Object::RemoveChild(Object* pChild) {
  auto it = std::find(m_Children.begin(), m_Children.end(), pChild);
  if (it != m_Children.end()) m_Children.erase(it);
  m_bHasChildren = !m_Children.empty();
}

void Object::UpdateHierarchy() {
  if (m_bDrawDebugInfo) DrawDebugInfo();
  // Modifiers run after this node's own Update and before its children, so a change to the world
  // matrix reaches them in the same pass. Indexing with a fresh size keeps the loop valid if Apply
  // appends to the list.
  for (size_t i = 0; i < m_Modifiers.size(); ++i) m_Modifiers[i]->Apply(*this);
  if (!m_PendingModifiers.empty()) {
    m_Modifiers.insert(m_Modifiers.end(), m_PendingModifiers.begin(), m_PendingModifiers.end());
    m_PendingModifiers.clear();
  }
  if (!m_bHasChildren) return;
  for (size_t i = 0; i < m_Children.size(); ++i) {
    Object* pChild = m_Children[i];
    pChild->UpdateMeshAnimation();
    pChild->Update(m_WorldMatrix);
    pChild->UpdateHierarchy();
  }
}

void Object::Update(const D3DXMATRIX& parentWorld) {
  if (m_bStatic) return;
  StepMatrixAnimation();
  D3DXMatrixMultiply(&m_WorldMatrix, &m_LocalMatrix, &parentWorld);
  // Turning comes after the multiplication, so children inherit the turned matrix.
  if (m_bBillboard && g_pSceneCamera) TurnBillboard();
}

void Object::StepMatrixAnimation() {
  if (!m_bAnimationStarted) return;
  const std::vector<D3DXMATRIX>& keys = *m_pKeyMatrices;
  const std::vector<float>& times = *m_pKeyTimes;
  if (keys.size() < 2 || m_fDuration <= 0) return;
  float t = float(m_AnimationTimer.GetTime());
  // While the clock stands still the local matrix is not rewritten, so one set by hand stays.
  if (std::fabs(t - m_fLastClockTime) <= 0.00001f) return;
  m_fLastClockTime = t;
  // Time beyond the blend carries over into normal play: a blend of 0.2 s seen at 0.25 s continues
  // at 0.05 s.
  if (m_bBlending && t > m_fBlendDuration) {
    m_AnimationTimer.SetTime(t - m_fBlendDuration);
    m_bBlending = false;
    m_fBlendDuration = 0;
    D3DXMatrixIdentity(&m_BlendStartMatrix);
    t = m_fLastClockTime = float(m_AnimationTimer.GetTime());
  }
  float pos = 0;
  if (!m_bBlending) {
    pos = std::fmod(t, m_fDuration);
    // A negative time, as with reversed speed, is wrapped into the range: -0.5 in a duration of 2
    // becomes 1.5.
    if (pos < 0) pos += m_fDuration;
    // A count of -1 loops without end. With 2 loops of 1.5 s, a time of 3.1 s gives floor(2.07) =
    // 2 and ends play; the final pose is still written below.
    if (m_nLoopCount != -1 && std::floor(t / m_fDuration) >= float(m_nLoopCount)) {
      m_bAnimationStarted = false;
      pos = m_bRewindAtEnd ? 0 : m_fDuration;
    }
  }
  const float a = pos + m_fStartTime;
  m_fPrevAnimationTime = a;
  const size_t last = keys.size() - 1;
  if (a >= float(unsigned(m_nAnimTimeEnd)) / 1000.0f || m_fTickLength <= 0) {
    m_LocalMatrix = keys[last];
    return;
  }
  // An animation time past the last tick reads the last entry.
  const double tick = std::max(0.0, std::trunc(double(a) * 1000.0 / m_fTickLength));
  // Limited while still a double, since converting an oversized value to an integer is undefined.
  const size_t index = std::min<double>(tick, double(m_TickTable.size() - 1));
  const size_t k = std::min<size_t>(size_t(std::max(0, m_TickTable[index])), last);
  if (k == last) {
    m_LocalMatrix = keys[k];
  } else if (m_bBlending) {
    // The position stays at the start of the range during a blend, so the target is the key after
    // the start.
    const float b = std::clamp(t / m_fBlendDuration, 0.0f, 1.0f);
    m_LocalMatrix = Lerp(m_BlendStartMatrix, keys[k + 1], b);
  } else {
    const float span = times[k + 1] - times[k];
    // With keys at 0.1 and 0.3 s, a time of 0.25 s gives 0.15 / 0.2 = 0.75.
    const float f = span > 0 ? std::clamp((a - times[k]) / span, 0.0f, 1.0f) : 0.0f;
    m_LocalMatrix = Lerp(keys[k], keys[k + 1], f);
  }
}

void Object::StartAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, float blendTime,
                            int loops, bool recursive, bool rewindAtEnd) {
  // Shorter blend times count as none; the unblended start passes 0.
  const bool blended = blendTime >= 0.005f;
  if (GetNumMatrixFrames() > 1 && startMs != endMs) {
    // An end before the start takes the difference off the last key time: with keys up to 2 s,
    // 1500 to 500 lasts 2 - 1 = 1 s.
    const float duration = endMs > startMs ? float(endMs - startMs) / 1000.0f
                                           : m_pKeyTimes->back() - float(startMs - endMs) / 1000.0f;
    // A wrapping range longer than the keyframes has no length to play: the object stays idle.
    if (duration > 0) {
      m_nLoopCount = loops;
      m_fStartTime = float(startMs) / 1000.0f;
      m_fDuration = duration;
      m_AnimationTimer.SetSpeed(speed);
      m_bAnimationStarted = true;
      m_AnimationTimer.SetTime(offsetMs / 1000.0f);
      m_bRewindAtEnd = rewindAtEnd;
      m_fPrevAnimationTime = m_fStartTime;
      m_bBlending = blended;
      m_fBlendDuration = blended ? blendTime : 0;
      if (blended) m_BlendStartMatrix = m_LocalMatrix;
    }
  }
  // Passed on even when this node has no keys. A child that refuses the parent's start also
  // shields its own subtree.
  if (recursive) {
    for (Object* pChild : m_Children) {
      if (pChild->m_bStartAnimationFromParent)
        pChild->StartAnimation(startMs, endMs, offsetMs, speed, blendTime, loops, recursive, rewindAtEnd);
    }
  }
  if (m_bStatic) MakeDynamic();
}

void Object::StartMatrixAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loops,
                                  bool recursive, bool rewindAtEnd) {
  StartAnimation(startMs, endMs, offsetMs, speed, 0, loops, recursive, rewindAtEnd);
}

void Object::StartMatrixAnimationBlended(unsigned startMs, unsigned endMs, float offsetMs, float speed,
                                         float blendTime, int loops, bool recursive, bool rewindAtEnd) {
  StartAnimation(startMs, endMs, offsetMs, speed, blendTime, loops, recursive, rewindAtEnd);
}

bool Object::IsAnimationStarted(bool recursive) {
  if (m_bAnimationStarted || !recursive) return m_bAnimationStarted;
  for (Object* pChild : m_Children) {
    if (pChild->IsAnimationStarted(true)) return true;
  }
  return false;
}

void Object::SetAnimationSpeed(float speed) {
  m_AnimationTimer.SetSpeed(speed);
  for (Object* pChild : m_Children) pChild->SetAnimationSpeed(speed);
}

void Object::SetStartAnimationFromParent(bool flag, bool recursive) {
  m_bStartAnimationFromParent = flag;
  if (recursive) {
    for (Object* pChild : m_Children) pChild->SetStartAnimationFromParent(flag, true);
  }
}

// A caller that needs two frames at once must copy the first before asking for the second.
const Object::TMatrixFrame* Object::GetMatrixFrame(const Object* pObject, unsigned index) {
  static TMatrixFrame s_Frame;
  if (index < pObject->GetNumMatrixFrames()) {
    s_Frame.m_fTime = (*pObject->m_pKeyTimes)[index];
    s_Frame.m_Matrix = (*pObject->m_pKeyMatrices)[index];
  } else {
    s_Frame.m_fTime = 0;
    D3DXMatrixIdentity(&s_Frame.m_Matrix);
  }
  return &s_Frame;
}

float Object::GetDistanceFast(float x, float y, float z) {
  const float dx = m_WorldMatrix._41 - x, dy = m_WorldMatrix._42 - y, dz = m_WorldMatrix._43 - z;
  return FastSqrt(dx * dx + dy * dy + dz * dz);
}
