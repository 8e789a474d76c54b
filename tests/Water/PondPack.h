// The pond scene pack of the water tests and bench: one water plane with a red quad above it
// and green quads below it, and the tuning it is drawn with.
#pragma once

#include <string>
#include <vector>

#include "Graphics/FontBuilder.h"
#include "Scene/PackBuilder.h"
#include "Utils/TuningControl.h"

namespace hmtest {

constexpr D3DCOLOR kRed = 0xFFE02020, kGreen = 0xFF20E020, kWaterBlue = 0xFF2040C0;

inline void AddHorizontalQuad(ScenePack::Scene* pPack, const std::string& name, const std::string& material,
                              float x0, float y0, float x1, float y1, float z) {
  ScenePack::GeomObject* g = pPack->add_geomobject();
  SetProperties(g->mutable_object(), name, "", Translation(0, 0, z));
  ScenePack::MeshFrame* f = g->add_meshframe();
  f->set_time(0);
  const PNTVertex v[4] = {{x0, y0, 0, 0, 0, 1, 0, 1},
                          {x0, y1, 0, 0, 0, 1, 0, 0},
                          {x1, y1, 0, 0, 0, 1, 1, 0},
                          {x1, y0, 0, 0, 0, 1, 1, 1}};
  ScenePack::Mesh* pMesh = f->add_mesh();
  SetMeshData(pMesh, 0x112, v, sizeof(v), 4, {0, 1, 2, 0, 2, 3});
  pMesh->set_materialname(material);
}

inline void AddColorMaterial(ScenePack::Scene* pPack, const std::string& name, const std::string& image,
                             D3DCOLOR color, bool bump = false) {
  ScenePack::TextureImage* pImage = pPack->add_textureimage();
  pImage->set_name(image);
  pImage->set_data(MakeTga(2, 2, {color, color, color, color}));
  ScenePack::Material* pMaterial = AddMaterial(pPack, name);
  pMaterial->set_twosided(true);
  for (const char* type : bump ? std::vector<const char*>{"Diffuse", "Bump"} : std::vector<const char*>{"Diffuse"}) {
    ScenePack::TextureMap* pMap = pMaterial->add_texturemap();
    pMap->set_typename_(type);
    pMap->set_texcoordchannel(0);
    pMap->add_texture(image);
  }
}

// The water plane at z 0 over (-4, -4)-(4, 4); "Above" 1.5 over it at one side, "Below" 1
// under it at the other, "Deep" 2 under it in the middle.
inline ScenePack::Scene Pond() {
  ScenePack::Scene pack;
  AddColorMaterial(&pack, "Red", "red.tga", kRed, true);
  AddColorMaterial(&pack, "Green", "green.tga", kGreen);
  AddColorMaterial(&pack, "WaterSurface", "water.tga", kWaterBlue, true);
  AddHorizontalQuad(&pack, "Water01", "WaterSurface", -4, -4, 4, 4, 0);
  AddHorizontalQuad(&pack, "Above", "Red", -3.5f, -0.5f, -1.5f, 1.5f, 1.5f);
  AddHorizontalQuad(&pack, "Below", "Green", 1.5f, 0, 3.5f, 2, -1);
  AddHorizontalQuad(&pack, "Deep", "Green", -1, 0, 1, 1.5f, -2);
  return pack;
}

// The tuning the pond is drawn with: bright, unblurred, the deep fog black.
inline void PondTuning(TuningControl* pTuning) {
  const char* const values[][2] = {
      {"Water.ReflectionTexture.Hi.Width", "256"},  {"Water.ReflectionTexture.Hi.Height", "256"},
      {"Water.RefractionTexture.Hi.Width", "256"},  {"Water.RefractionTexture.Hi.Height", "256"},
      {"Water.DepthTexture.Hi.Width", "128"},       {"Water.DepthTexture.Hi.Height", "128"},
      {"Water.ReflectionTexture.Smooth.TotalBlur", "0"}, {"Water.UseTextureSpaceOptimization", "1"},
      {"Water.Reflection.Intensity", "1"},          {"Water.Refraction.Intensity", "1"},
      {"Water.Refraction.DepthFactor", "0.3"},     {"Water.Refraction.Attenuation", "0"},
      {"Water.Refraction.FogColor.R", "0"},         {"Water.Refraction.FogColor.G", "0"},
      {"Water.Refraction.FogColor.B", "0"},         {"Water.ClipPlaneShift", "0"},
      // Neutral shades and a grey fog, as a tuning file gives them (the defaults are loud).
      {"Water.Refraction.ShadeColor.R", "1"},       {"Water.Refraction.ShadeColor.G", "1"},
      {"Water.Refraction.ShadeColor.B", "1"},       {"Water.Reflection.Color.R", "1"},
      {"Water.Reflection.Color.G", "1"},            {"Water.Reflection.Color.B", "1"},
      {"Fog.ColorR", "0.5"},                        {"Fog.ColorG", "0.5"},
      {"Fog.ColorB", "0.5"}};
  for (const auto& kv : values) *pTuning->Get(kv[0], std::stof(kv[1])) = std::stof(kv[1]);
}

}  // namespace hmtest
