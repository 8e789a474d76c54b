#include "Boats.h"

#include <cmath>
#include <string>

#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/TuningControl.h"

namespace {

// The three links of one kind of noise; each finds its modifier by index when it runs.
template <typename Noise>
void BindNoise(TuningControl* pTuning, const std::string& prefix, const std::string& boat,
               std::vector<std::unique_ptr<Noise>>* pList, std::vector<bool>* pStrengthsSet, size_t index,
               const std::weak_ptr<bool>& alive) {
  pTuning->AddParameterLink(prefix + "Frequency.x", prefix + "Frequency.y", prefix + "Frequency.z",
                            [=](float x, float y, float z) {
                              if (alive.expired()) return;
                              Noise& noise = *(*pList)[index];
                              noise.m_XClock.SetSpeed(x);
                              noise.m_YClock.SetSpeed(y);
                              noise.m_ZClock.SetSpeed(z);
                            });
  pTuning->AddParameterLink(prefix + "Strength.x", prefix + "Strength.y", prefix + "Strength.z",
                            [=](float x, float y, float z) {
                              if (alive.expired()) return;
                              Noise& noise = *(*pList)[index];
                              const float strength[3] = {x, y, z};
                              (*pStrengthsSet)[index] = true;
                              for (int i = 0; i < 3; ++i) {
                                noise.m_Amplitude[i] = strength[i];
                                if (std::fabs(strength[i]) > 0.000001f) noise.m_bEnabled[i] = true;
                              }
                            });
  pTuning->AddParameterLink(prefix + "Seed." + boat, [=](float seed) {
    if (alive.expired()) return;
    for (float& s : (*pList)[index]->m_PhaseSeed) s = seed;
  });
}

}  // namespace

void Boats::InitBoat(Scene* pScene, TuningControl* pTuning) {
  for (Object* pObject : pScene->FindObjects("Boat[0-9]+")) {
    if (pObject->GetType() != 0) continue;
    GeomObject* pBoat = static_cast<GeomObject*>(pObject);
    const size_t index = m_Rotations.size();
    m_Rotations.push_back(std::make_unique<CNoiseRotation>());
    m_Translations.push_back(std::make_unique<CNoiseTranslation>());
    m_RotationStrengthsSet.push_back(false);
    m_TranslationStrengthsSet.push_back(false);
    const std::string& name = static_cast<CObjectInformation*>(pBoat)->GetName();
    if (pTuning) {
      BindNoise(pTuning, "Boat.NoiseRotation.", name, &m_Rotations, &m_RotationStrengthsSet, index, m_pAlive);
      BindNoise(pTuning, "Boat.NoiseTranslation.", name, &m_Translations, &m_TranslationStrengthsSet, index, m_pAlive);
    }
    pBoat->m_Modifiers.push_back(m_Rotations[index].get());
    pBoat->m_Modifiers.push_back(m_Translations[index].get());
  }
  for (Object* pObject : pScene->FindObjects(".*_waterclip.*")) {
    if (pObject->GetType() != 0) continue;
    GeomObject* pClip = static_cast<GeomObject*>(pObject);
    pClip->m_AlphaBlend = {true, true};
    pClip->m_SrcBlend = {true, D3DBLEND_ZERO};
    pClip->m_DestBlend = {true, D3DBLEND_ONE};
    for (Mesh* pMesh : pClip->m_Meshes) pMesh->m_dwCullMode = D3DCULL_NONE;
    // After every opaque part: the clip lies above the hull's floor, and drawn first (the queue
    // orders the two by their common position, a tie) it would hide the floor and leave the ground
    // under the pond in view inside the boat.
    for (unsigned i = 0; i < pClip->GetNumParts(); ++i) {
      GeomObjectPart* pPart = static_cast<GeomObjectPart*>(pClip->GetPart(i));
      pPart->m_nPriority = GeomObjectPart::kTransparentPriority - 1;
      pPart->m_bKeyFixed = true;
    }
  }
}
