/*
 * Sets a named vector or matrix on a technique and tells the caller whether the variable was
 * there. Both setters look the name up through Find, which passes a miss to the caller's log.
 */
#include "EffectVariableWrites.h"

#include "Engine/Effect.h"
#include "Utils/CLogFile.h"

bool CMissingVariableLog::Report(const std::string& effect, const std::string& name) {
  // The set insertion is the test: a repeated pair inserts nothing, so it returns before printing.
  if (!m_Reported.emplace(effect, name).second) return false;
  g_Log.Printf("Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(), effect.c_str());
  return true;
}

namespace {

EffectVariable* Find(Technique& technique, const std::string& name, CMissingVariableLog& log) {
  const TVariableTable& table = technique.GetVariables();
  auto it = table.find(name);
  // A table entry that holds no variable counts as missing too.
  if (it != table.end() && it->second.m_pVariable) return it->second.m_pVariable.get();
  log.Report(technique.GetEffectName(), name);
  return nullptr;
}

}  // namespace

bool SetTechniqueVector(Technique& technique, const std::string& name, const D3DXVECTOR4& value,
                        CMissingVariableLog& log) {
  EffectVariable* pVariable = Find(technique, name, log);
  if (pVariable) pVariable->SetVector(value);
  return pVariable != nullptr;
}

bool SetTechniqueMatrix(Technique& technique, const std::string& name, const D3DXMATRIX& value,
                        CMissingVariableLog& log) {
  EffectVariable* pVariable = Find(technique, name, log);
  if (pVariable) pVariable->SetMatrix(value);
  return pVariable != nullptr;
}
