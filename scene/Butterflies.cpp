#include "Butterflies.h"

#include <algorithm>
#include <cmath>

#include "Scene/GeomObject.h"
#include "Scene/HeadRotationModifier.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

namespace {

const char* const kAreaMarkers[3] = {"Butterflyarea_center01", "Butterflyarea_height01", "Butterflyarea_radius01"};

// The tuned count clones that many bodies per group: whole, from 0 (NaN too) to the limit.
int ButterflyCount(float value) {
  return value >= 1 ? int(std::min(value, float(Butterflies::kMaxPerGroup))) : 0;
}

}  // namespace

Butterflies::Butterflies() { m_Clock.SetSpeed(1.0f); }

void Butterflies::InitButterflies(Scene* pScene, TuningControl* pTuning, const std::string& packName,
                                  Scene::CLoadingProgressHandler* pProgress,
                                  const std::vector<CameraAwareTargetedHeadRotationModifier*>& heads) {
  m_pScene = pScene;
  m_pTuning = pTuning;
  pScene->Load(packName, pProgress);
  m_Dummies.clear();
  for (Object* pObject : pScene->FindObjects("Dummy_butterfly.*")) {
    if (pObject->GetType() == 0) m_Dummies.push_back(static_cast<GeomObject*>(pObject));
  }
  m_Groups.resize(m_Dummies.size());
  for (auto& pGroup : m_Groups) {
    if (!pGroup) pGroup = std::make_unique<ButterflyGroup>();
  }
  ApplyButterflySettings();

  UpdateButterflies();
  for (int i = 0; i < 30; ++i) {
    m_Clock.SetTime(float(m_Clock.GetTime()) + 1.0f);
    UpdateButterflies();
  }

  for (Object* pButterfly : pScene->FindObjects("Butterfly\\d\\d_\\d\\d")) {
    for (CameraAwareTargetedHeadRotationModifier* pHead : heads) {
      if (pHead) pHead->m_Groups[2].Add(pButterfly);
    }
  }
}

void Butterflies::ApplyButterflySettings() {
  if (!m_pScene || !m_pTuning || m_Dummies.empty()) return;
  D3DXVECTOR3 markers[3];
  for (int i = 0; i < 3; ++i) {
    Object* pMarker = m_pScene->FindObject(kAreaMarkers[i]);
    if (!pMarker) {
      if (!m_bAreaMissing)
        g_Log.Printf("Error: no butterfly area marker \"%s\": the butterflies stay where they are\n", kAreaMarkers[i]);
      m_bAreaMissing = true;
      return;
    }
    markers[i] = *pMarker->GetPosition();
  }
  m_bAreaMissing = false;
  const D3DXVECTOR3& C = markers[0];
  const D3DXVECTOR3 toHeight = markers[1] - C, toRim = markers[2] - C;
  const float radius = D3DXVec3Length(&toRim);
  const float height = 2 * D3DXVec3Length(&toHeight);

  TuningControl& tuning = *m_pTuning;
  auto value = [&tuning](const char* name, float fallback) { return *tuning.Get(name, fallback); };
  for (size_t g = 0; g < m_Groups.size(); ++g) {
    ButterflyGroup& group = *m_Groups[g];
    const float scale = value("Butterflies.Scale", 1.0f);
    const int number = ButterflyCount(value("Butterflies.Number", 2.0f));
    const float frequency[3] = {value("Butterflies.Frequency.x", 1.0f), value("Butterflies.Frequency.y", 1.0f),
                                value("Butterflies.Frequency.z", 1.0f)};
    const float strength[3] = {value("Butterflies.Strength.x", 1000.0f), value("Butterflies.Strength.y", 1000.0f),
                               value("Butterflies.Strength.z", 1000.0f)};
    group.m_fSpeedFrom = value("Butterflies.Speed.From", 3000.0f);
    group.m_fSpeedTo = value("Butterflies.Speed.To", 6000.0f);
    group.m_fIntervalFrom = value("Butterflies.TimeNext.From", 5.0f);
    group.m_fIntervalTo = value("Butterflies.TimeNext.To", 10.0f);
    const float wingFrom = value("Butterflies.AnimationSpeed.From", 2.0f);
    const float wingTo = value("Butterflies.AnimationSpeed.To", 4.0f);
    const float fade = value("Butterflies.TransparentTime", 7.0f);

    D3DXMatrixScaling(&group.m_Scale, scale, scale, scale);
    group.m_AreaCentre = C;
    group.m_fAreaHeight = height;
    group.m_fAreaRadius = radius;
    for (int i = 0; i < 3; ++i) {
      group.m_NoiseFrequency[i] = frequency[i];
      group.m_NoiseStrength[i] = strength[i];
    }
    for (CNoiseTranslation& noise : group.m_NoiseModifiers)
      ButterflyGroup::ApplyNoise(noise, group.m_NoiseFrequency, group.m_NoiseStrength);
    group.m_fWingSpeedFrom = wingFrom;
    group.m_fWingSpeedTo = wingTo;
    for (GeomObject* pWings : group.m_WingMeshes) ButterflyGroup::StartWings(pWings, wingFrom, wingTo);
    group.m_fFadeTime = fade;
    group.CreateButterflies(m_pScene, m_Dummies[g], number);
  }
}

void Butterflies::UpdateButterflies() {
  const float now = float(m_Clock.GetTime());
  for (auto& pGroup : m_Groups) pGroup->Update(now);
}
