// What the texture maps take from the scene graph: the scene's device, images and texture cache.
#include "Graphics/TexMap.h"
#include "Scene/Scene.h"

void Map::LoadTextures(const ScenePack::TextureMap& record, const TImageTable& images, Scene* pScene,
                       const std::string& prefix) {
  LoadTextures(record, images, pScene ? pScene->m_pDevice : nullptr, pScene ? &pScene->m_TextureCache : nullptr,
               prefix);
}

void Map::Load(const ScenePack::TextureMap& record, const TImageTable& images, Scene* pScene, Map* pSecond) {
  Load(record, images, pScene ? pScene->m_pDevice : nullptr, pScene ? &pScene->m_TextureCache : nullptr, pSecond);
}
