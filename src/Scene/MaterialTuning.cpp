// Tuning links of a material's technique. A link holds its material weakly: the tuning tree
// never forgets a link, and a material may be destroyed long before the tree.
#include <memory>

#include "Engine/Effect.h"
#include "Scene/Material.h"

void Technique::BindTuning(Material* pMaterial, TuningControl* pTuning, const std::string& prefix) const {
  std::weak_ptr<Material*> lifetime = pMaterial->GetLifetimeToken();
  BindTuning(pTuning, prefix, [lifetime](const std::string& name, int component, float value) {
    if (std::shared_ptr<Material*> pMaterial = lifetime.lock()) {
      SetTunedVariableComponent(*pMaterial, name, component, value);
    }
  });
}

void SetTunedVariableComponent(Material* pMaterial, const std::string& name, int component, float value) {
  if (!pMaterial) return;
  if (pMaterial->m_bDirty) pMaterial->UpdateEffect();
  Technique* pTechnique = pMaterial->m_Effect.GetSelectedTechnique();
  if (pTechnique) pTechnique->SetTunedComponent(name, component, value);
}
