/*
 * Ties a list of effect passes to a table of variables looked up by name, and records which pass
 * indices use each variable. DeclareVariable fills both tables; SetVectorVariable and
 * SetTunedComponent then change values in the shared variable objects. BindTuning connects the
 * parameters of a tuning control to a setter, using the names stored at declaration.
 */
#include "Engine/Effect.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

Technique::Technique() = default;

Technique::Technique(const Technique& other) { *this = other; }

// Copies are deep: each variable object is cloned, so that a value changed in one technique leaves
// the other alone. RebindVariables runs last because it hands the copied passes the finished table
// of clones.
Technique& Technique::operator=(const Technique& other) {
  if (this == &other) return *this;
  m_Passes = other.m_Passes;
  m_TechniqueName = other.m_TechniqueName;
  m_EffectName = other.m_EffectName;
  m_VariableUsers = other.m_VariableUsers;
  m_Variables.clear();
  for (const auto& entry : other.m_Variables) {
    TVariableEntry copy = entry.second;
    copy.m_pVariable = std::make_shared<EffectVariable>(*entry.second.m_pVariable);
    m_Variables.emplace(entry.first, std::move(copy));
  }
  for (EffectPass& pass : m_Passes) pass.RebindVariables(m_Variables);
  return *this;
}

// The effect name stays, so variables created afterwards still get it.
void Technique::Clear() {
  m_TechniqueName.clear();
  m_Passes.clear();
  m_Variables.clear();
  m_VariableUsers.clear();
}

void Technique::SetEffectName(const std::string& name) {
  m_EffectName = name;
  for (auto& entry : m_Variables) entry.second.m_pVariable->m_EffectName = name;
}

// A miss creates the variable without tuning names or users, so IsVariableUsed stays false for it
// until a pass declares it.
TEffectVariablePtr Technique::GetVariable(const std::string& name) {
  auto it = m_Variables.find(name);
  if (it != m_Variables.end()) return it->second.m_pVariable;
  TVariableEntry entry;
  entry.m_pVariable = std::make_shared<EffectVariable>(name, m_EffectName);
  m_Variables.emplace(name, entry);
  return entry.m_pVariable;
}

// The first declaration fixes the tuning names; a later one only adds its pass index, and
// duplicates collapse in the set.
void Technique::DeclareVariable(const std::string& name, int passIndex, const std::string& tuningX,
                                const std::string& tuningY, const std::string& tuningZ, const std::string& tuningW) {
  if (m_Variables.find(name) == m_Variables.end()) {
    TVariableEntry entry;
    entry.m_pVariable = std::make_shared<EffectVariable>(name, m_EffectName);
    entry.m_Tuning[0] = tuningX;
    entry.m_Tuning[1] = tuningY;
    entry.m_Tuning[2] = tuningZ;
    entry.m_Tuning[3] = tuningW;
    m_Variables.emplace(name, std::move(entry));
  }
  m_VariableUsers[name].insert(passIndex);
}

void Technique::SetVectorVariable(const std::string& name, const D3DXVECTOR4& value) {
  auto it = m_Variables.find(name);
  if (it == m_Variables.end()) {
    g_Log.Printf("Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(), m_EffectName.c_str());
    return;
  }
  it->second.m_pVariable->SetVector(value);
}

bool Technique::IsVariableUsed(const std::string& name) const {
  auto it = m_VariableUsers.find(name);
  return it != m_VariableUsers.end() && !it->second.empty();
}

void Technique::BindTuning(TuningControl* pTuning, const std::string& prefix,
                           const TTunedComponentSetter& setter) const {
  if (!pTuning) return;
  for (const auto& entry : m_Variables) {
    for (int i = 0; i < 4; ++i) {
      if (entry.second.m_Tuning[i].empty()) continue;
      std::string name = entry.first;
      // Captured by value, so the callback does not depend on this loop's variables.
      pTuning->AddParameterLink(prefix + entry.second.m_Tuning[i],
                                [setter, name, i](float value) { setter(name, i, value); });
    }
  }
}

// A used variable has been declared, so GetVariable creates none here. One float of the vector is
// replaced and the rest written back: component 2 changes z alone.
void Technique::SetTunedComponent(const std::string& name, int component, float value) {
  if (component < 0 || component > 3 || !IsVariableUsed(name)) return;
  TEffectVariablePtr pVariable = GetVariable(name);
  D3DXVECTOR4 vector = pVariable->m_vValue;
  static_cast<float*>(vector)[component] = value;
  pVariable->SetVector(vector);
}

bool Technique::UsesSemantic(TStreamSemantic semantic) const {
  for (const EffectPass& pass : m_Passes)
    if (pass.UsesSemantic(semantic)) return true;
  return false;
}
