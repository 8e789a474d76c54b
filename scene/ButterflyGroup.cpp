#include "ButterflyGroup.h"

#include <cmath>

#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Windows/WinCrt.h"

float RandomBetween(float a, float b) { return a + (b - a) * float(crt_rand()) / 32767.0f; }

ButterflyGroup::ButterflyGroup() { D3DXMatrixIdentity(&m_Scale); }

ButterflyGroup::~ButterflyGroup() = default;

float ButterflyGroup::Opacity(float t, float D, float f) {
  // The end first: a flight shorter than the fade time still ends invisible.
  if (t >= D) return 0.0f;
  if (!(f > 0)) return 1.0f;
  if (t <= f) return t / f;
  if (t >= D - f) return (D - t) / f;
  return 1.0f;
}

void ButterflyGroup::ApplyNoise(CNoiseTranslation& noise, const float frequency[3], const float strength[3]) {
  noise.m_XClock.SetSpeed(frequency[0]);
  noise.m_YClock.SetSpeed(frequency[1]);
  noise.m_ZClock.SetSpeed(frequency[2]);
  noise.m_bSigned = true;
  noise.m_bRangeMode = false;
  for (int i = 0; i < 3; ++i) {
    noise.m_Amplitude[i] = strength[i];
    if (std::fabs(strength[i]) > 1e-6f) noise.m_bEnabled[i] = true;
  }
}

void ButterflyGroup::StartWings(GeomObject* pBody, float speedFrom, float speedTo) {
  unsigned startMs = 0, endMs = 0;
  if (!pBody->m_MeshFrames.empty()) {
    startMs = unsigned(pBody->m_MeshFrames.front().m_fTime * 1000);
    endMs = unsigned(pBody->m_MeshFrames.back().m_fTime * 1000);
  }
  pBody->StartMeshAnimation(startMs, endMs, 0, RandomBetween(speedFrom, speedTo), -1, false);
}

void ButterflyGroup::CreateButterflies(Scene* pScene, GeomObject* pDummy, int count) {
  m_nNumber = count;
  while (int(m_NoiseModifiers.size()) < count) m_NoiseModifiers.emplace_back();
  if (m_Butterflies.size() >= size_t(std::max(count, 0))) return;

  Object* pTemplateBody = pDummy->m_Children.empty() ? nullptr : pDummy->m_Children.front();
  if (!pTemplateBody || pTemplateBody->GetType() != 0) {
    g_Log.Printf("Error: butterfly template \"%s\" has no body object as its first child\n",
                 pDummy->Object::GetName().c_str());
    return;
  }
  GeomObject* pBody = static_cast<GeomObject*>(pTemplateBody);
  for (size_t k = m_Butterflies.size(); k < size_t(count); ++k) {
    const std::string postfix = FormatString("_%02u", unsigned(k + 1));
    Object* pRoot = new Object(*pDummy, pDummy->Object::GetName() + postfix);
    if (!pScene->AddObject(pRoot)) {
      pScene->m_RefusedObjects.push_back(pRoot);
      return;
    }
    // Materials that already bear the clone's name would be shared with another butterfly
    // (two templates with one body material): the clone gets its own copies then.
    std::vector<bool> taken;
    for (Mesh* pMesh : pBody->m_Meshes) {
      Material* pMaterial = pMesh->GetMaterial();
      taken.push_back(pMaterial && pScene->FindMaterial(pMaterial->GetName() + postfix));
    }
    GeomObject* pClone = pBody->Clone(postfix, pScene, pRoot, true, true, true);
    if (!pClone) return;  // a part's name is taken (logged)
    for (size_t m = 0; m < pClone->m_Meshes.size() && m < taken.size(); ++m) {
      if (!taken[m]) continue;
      Mesh* pMesh = pClone->m_Meshes[m];
      Material* pShared = pMesh->GetMaterial();
      std::string name = pShared->GetName() + "_" + pRoot->Object::GetName();
      for (int n = 2; pScene->FindMaterial(name); ++n) name = pShared->GetName() + FormatString("_%d", n);
      Material* pOwn = new Material(*pShared, name);
      pScene->m_Materials[name] = pOwn;
      pMesh->SetMaterial(pOwn);
    }
    StartWings(pClone, m_fWingSpeedFrom, m_fWingSpeedTo);

    CNoiseTranslation& noise = m_NoiseModifiers[k];
    for (float& scale : noise.m_PositionScale) scale = 0;
    const float seed = float(crt_rand()) * 10000.0f / 32767.0f;
    for (float& phase : noise.m_PhaseSeed) phase = seed;
    ApplyNoise(noise, m_NoiseFrequency, m_NoiseStrength);
    pClone->m_Modifiers.push_back(&noise);

    m_Butterflies.push_back(pRoot);
    m_WingMeshes.push_back(pClone);
    SetOpacity(pRoot, 0);  // waiting
    pClone->m_bAmbientEnabled = true;
    pClone->m_AmbientColor = 0x00FFFFFF;
  }
}

void ButterflyGroup::SetOpacity(Object* pButterfly, float opacity) {
  if (pButterfly->m_Children.empty() || pButterfly->m_Children.front()->GetType() != 0) return;
  const BYTE factor = BYTE(opacity * 255);
  for (Mesh* pMesh : static_cast<GeomObject*>(pButterfly->m_Children.front())->m_Meshes) {
    Material* pMaterial = pMesh->GetMaterial();
    if (!pMaterial) continue;
    pMaterial->m_Effect.m_DiffuseMap.SetFactor(factor);
    pMaterial->m_Effect.m_DiffuseAlphaMap.SetFactor(factor);
  }
}

void ButterflyGroup::Update(float now) {
  if (m_fLastLaunch == FLT_MIN) m_fLastLaunch = now - m_fNextInterval;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (size_t i = 0; i < m_Flights.size();) {
    CButterflyPath& path = *m_Flights[i].first;
    Object* pButterfly = m_Butterflies[i];
    const float t = now - m_Flights[i].second;
    const D3DXMATRIX M = m_Scale * path.GetMatrix(t);
    SetOpacity(pButterfly, Opacity(t, path.GetDuration(), m_fFadeTime));
    pButterfly->SetLocalMatrix(M);
    pButterfly->Update(identity);
    pButterfly->UpdateHierarchy();
    if (!path.IsFinished()) {
      ++i;
      continue;
    }
    m_Flights.erase(m_Flights.begin() + long(i));
    m_Butterflies.erase(m_Butterflies.begin() + long(i));
    m_Butterflies.push_back(pButterfly);
  }
  // A butterfly is needed for every flight: a template without a body has none.
  if (int(m_Flights.size()) < m_nNumber && m_Flights.size() < m_Butterflies.size() &&
      now - m_fLastLaunch >= m_fNextInterval) {
    m_fNextInterval = RandomBetween(m_fIntervalFrom, m_fIntervalTo);
    auto pPath = std::make_unique<CButterflyPath>(RandomBetween(m_fSpeedFrom, m_fSpeedTo), 0.1f * m_fAreaRadius,
                                                  0.1f * m_fAreaRadius);
    pPath->m_AreaCentre = m_AreaCentre;
    pPath->m_fAreaRadius = m_fAreaRadius;
    pPath->m_fAreaHeight = m_fAreaHeight;
    m_fLastLaunch = now;
    m_Flights.emplace_back(std::move(pPath), now);
    SetOpacity(m_Butterflies[m_Flights.size() - 1], 0);
  }
}
