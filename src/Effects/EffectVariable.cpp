/*
 * Holds one named value that effect passes read when applied; the first of the plain setters fixes
 * its type, and later calls of a plain setter for another type are ignored silently.
 */
#include "Engine/Effect.h"
#include "Utils/CLogFile.h"

EffectVariable::EffectVariable(const std::string& name, const std::string& effectName)
    : m_vValue(0.0f, 0.0f, 0.0f, 0.0f), m_Name(name), m_EffectName(effectName) {
  D3DXMatrixIdentity(&m_mValue);
}

void EffectVariable::SetDWORD(DWORD value) {
  if (m_Type == TVUndefined) m_Type = TVDWORD;
  if (m_Type == TVDWORD) m_dwValue = value;
}

void EffectVariable::SetVector(const D3DXVECTOR4& value) {
  if (m_Type == TVUndefined) m_Type = TVVector;
  if (m_Type == TVVector) m_vValue = value;
}

void EffectVariable::SetMatrix(const D3DXMATRIX& value) {
  if (m_Type == TVUndefined) m_Type = TVMatrix;
  if (m_Type == TVMatrix) m_mValue = value;
}

void EffectVariable::SetTexture(IDirect3DBaseTexture9* pTexture) {
  if (m_Type == TVUndefined) m_Type = TVTexture;
  if (m_Type == TVTexture) m_pTexture = pTexture;
}

void EffectVariable::SetMatrixArray(const D3DXMATRIX* pMatrices, DWORD count) {
  // The constant bound to the variable holds m_dwCapacity matrices; more would write past it.
  if (count > m_dwCapacity) count = m_dwCapacity;
  m_Type = TVMatrixArray;
  // Only the pointer is kept, so the caller's array must stay alive and in place while passes may
  // still read it.
  m_pMatrixArray = pMatrices;
  // A null array gives count 0, which makes the passes skip the constant.
  m_dwMatrixCount = pMatrices ? count : 0;
}

void EffectVariable::SetVectorArray(const D3DXVECTOR4* pValues, DWORD count) {
  // With a capacity of 60, a count of 72 is logged and cut to 60, so registers after the constant
  // stay untouched.
  if (count > m_dwCapacity) {
    g_Log.Printf("Error: constant float4 vector array too big (%u > %u) [%s: %s]\n", count, m_dwCapacity,
                 m_EffectName.c_str(), m_Name.c_str());
    count = m_dwCapacity;
  }
  m_Type = TVVectorArray;
  m_pVectorArray = pValues;
  m_dwVectorCount = pValues ? count : 0;
}
