/*
 * Checks how effect variables take values and how a Technique names, shares and tunes them. A
 * variable takes its kind from the first setter, and the technique hands out variables by name and
 * remembers who uses them. Tuning values travel from the tuning tree through a callback into
 * single vector components. Several tests note the length of the global log first, so that only
 * text written after that point is searched.
 */
#include <gtest/gtest.h>

#include "EffectFixtures.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

TEST(EffectVariable, ASetterChangesOnlyAnUndefinedVariableOrOneOfItsKind) {
  EffectVariable v("V", "E");
  EXPECT_EQ(v.m_Type, TVUndefined);
  EXPECT_EQ(v.m_mValue, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
  v.SetDWORD(5);
  // The variable is a DWORD by now, so the vector and texture calls leave it alone, while the
  // later SetDWORD(6) still gets through.
  v.SetVector(D3DXVECTOR4(1, 2, 3, 4));
  // Any non-null address serves here, since the test only checks that the pointer is not stored.
  v.SetTexture(reinterpret_cast<IDirect3DBaseTexture9*>(&v));
  v.SetDWORD(6);
  EXPECT_EQ(v.m_Type, TVDWORD);
  EXPECT_EQ(v.m_dwValue, 6u);
  EXPECT_EQ(v.m_vValue, D3DXVECTOR4(0, 0, 0, 0));
  EXPECT_EQ(v.m_pTexture, nullptr);
}

TEST(EffectVariable, AVectorArrayIsClampedToItsCapacity) {
  EffectVariable v("Lights", "Lit");
  v.m_dwCapacity = 3;
  D3DXVECTOR4 values[5];
  size_t start = g_Log.GetText().size();
  v.SetVectorArray(values, 2);
  EXPECT_EQ(v.m_Type, TVVectorArray);
  EXPECT_EQ(v.m_dwVectorCount, 2u);
  EXPECT_EQ(g_Log.GetText().size(), start);
  // Five vectors exceed the capacity of 3, so the count is cut to 3 and an error is logged. The
  // variable keeps the caller's pointer rather than a copy, so the array must outlive its use.
  v.SetVectorArray(values, 5);
  EXPECT_EQ(v.m_dwVectorCount, 3u);
  EXPECT_EQ(v.m_pVectorArray, values);
  EXPECT_NE(g_Log.GetText().find("Error: constant float4 vector array too big (5 > 3) [Lit: Lights]\n", start),
            std::string::npos);
  D3DXMATRIX bones[4];
  // A vector array may turn into a matrix array, unlike the plain kinds above. The same capacity
  // applies, cutting 4 matrices to 3.
  v.SetMatrixArray(bones, 4);
  EXPECT_EQ(v.m_Type, TVMatrixArray);
  EXPECT_EQ(v.m_dwMatrixCount, 3u);
}

TEST(Technique, DeclaredVariablesKeepTheirFirstTuningNamesAndEveryUser) {
  Technique technique;
  technique.SetEffectName("E");
  technique.DeclareVariable("Colour", 0, "R", "G", "B", "A");
  // The second declaration adds user 2 but does not replace the tuning names of the first.
  technique.DeclareVariable("Colour", 2, "X", "", "", "");
  EXPECT_EQ(technique.GetVariables().at("Colour").m_Tuning[0], "R");
  EXPECT_EQ(technique.GetVariableUsers().at("Colour"), (std::set<int>{0, 2}));
  EXPECT_EQ(technique.GetVariable("Colour")->m_EffectName, "E");
  // GetVariable creates a missing variable without giving it a user. It still belongs to the
  // technique, so a later rename reaches it.
  TEffectVariablePtr pLater = technique.GetVariable("Later");
  EXPECT_FALSE(technique.IsVariableUsed("Later"));
  technique.SetEffectName("Renamed");
  EXPECT_EQ(pLater->m_EffectName, "Renamed");
}

TEST(Technique, SetVectorVariableFollowsTheSettingRuleAndReportsUnknownNames) {
  Technique technique;
  technique.SetEffectName("E");
  technique.GetVariable("Count")->SetDWORD(3);
  size_t start = g_Log.GetText().size();
  technique.SetVectorVariable("Count", D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_EQ(technique.GetVariable("Count")->m_Type, TVDWORD);
  EXPECT_EQ(g_Log.GetText().size(), start);
  // Unlike GetVariable, this setter does not create a missing name; it logs an error and leaves
  // the variable map unchanged.
  technique.SetVectorVariable("Nowhere", D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_NE(g_Log.GetText().find("Error: Can't find variable \"Nowhere\" in effect \"E\"\n", start), std::string::npos);
  EXPECT_EQ(technique.GetVariables().count("Nowhere"), 0u);
}

TEST(Technique, TunedComponentsFollowTheTuningTreeWhenAPassReadsThem) {
  Effect effect;
  // Params names the value for all components, and ParamX and ParamW override it for x and w. So y
  // and z both read Glow.Base, giving (0.25, 0.5, 0.5, 1).
  effecttest::Parse(effecttest::OnePass("<PixelShaderConstant Type='Float4' Value='Variable:Colour' Params='Glow.Base'"
                                        " ParamX='Glow.Red' ParamW='Glow.Alpha'/>"),
                    effect);
  Technique& technique = effect.m_Techniques.at(0);
  TuningControl tuning;
  *tuning.Get("Scene.Glow.Red", 0.25f) = 0.25f;
  *tuning.Get("Scene.Glow.Base", 0.5f) = 0.5f;
  *tuning.Get("Scene.Glow.Alpha", 1.0f) = 1.0f;
  std::vector<std::string> calls;
  // The callback runs once per component already during BindTuning, which is why the vector is
  // complete before any update of the tree.
  technique.BindTuning(&tuning, "Scene.", [&](const std::string& name, int component, float value) {
    calls.push_back(name + std::to_string(component));
    technique.SetTunedComponent(name, component, value);
  });
  EXPECT_EQ(calls.size(), 4u) << "each tuned component is written at once";
  EXPECT_EQ(technique.GetVariable("Colour")->m_vValue, D3DXVECTOR4(0.25f, 0.5f, 0.5f, 1.0f));
  EXPECT_EQ(technique.GetVariable("Colour")->m_Type, TVVector);

  *tuning.Get("Scene.Glow.Red") = 0.75f;
  // Writing through the pointer from Get does not reach the variable by itself; this call passes
  // the new value on through the links.
  tuning.UpdateParameterLinks("Scene.Glow.Red");
  EXPECT_FLOAT_EQ(technique.GetVariable("Colour")->m_vValue.x, 0.75f);
  EXPECT_FLOAT_EQ(technique.GetVariable("Colour")->m_vValue.y, 0.5f);

  // A copy's links write the copy's own variables.
  Technique copy = technique;
  copy.SetTunedComponent("Colour", 1, 0.125f);
  EXPECT_FLOAT_EQ(copy.GetVariable("Colour")->m_vValue.y, 0.125f);
  EXPECT_FLOAT_EQ(technique.GetVariable("Colour")->m_vValue.y, 0.5f);

  // Nothing is written into a variable no pass reads, or into another kind, or out of range.
  technique.GetVariable("Loose");
  technique.SetTunedComponent("Loose", 0, 1.0f);
  EXPECT_EQ(technique.GetVariable("Loose")->m_Type, TVUndefined);
  // Components run from 0 to 3, so 4 and -1 must leave the vector as it was.
  technique.SetTunedComponent("Colour", 4, 9.0f);
  technique.SetTunedComponent("Colour", -1, 9.0f);
  EXPECT_EQ(technique.GetVariable("Colour")->m_vValue, D3DXVECTOR4(0.75f, 0.5f, 0.5f, 1.0f));
}
