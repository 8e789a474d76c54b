// Writes of named variables into a material's selected technique for the scene's per-frame
// effects (leaves, depth shadows). A name the technique lacks is logged once per effect and
// name by the log its owner keeps, not once a frame.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "D3DX9/D3DX9Math.h"

class Technique;

class CMissingVariableLog {
 public:
  // True (and logged) the first time the effect is found without the name.
  bool Report(const std::string& effect, const std::string& name);
  size_t GetCount() const { return m_Reported.size(); }

 private:
  std::set<std::pair<std::string, std::string>> m_Reported;
};

// False (logged the first time) when the technique has no such variable.
bool SetTechniqueVector(Technique& technique, const std::string& name, const D3DXVECTOR4& value,
                        CMissingVariableLog& log);
bool SetTechniqueMatrix(Technique& technique, const std::string& name, const D3DXMATRIX& value,
                        CMissingVariableLog& log);
