/*
 * Loads the same image into two texture maps through one scene, once by each of two calls, and
 * checks that both end up holding the same texture from the scene's single cache entry.
 */
#include <gtest/gtest.h>

#include "Graphics/TexMap.h"
#include "common/HeadlessDevice.h"
#include "Platform/D3DX9/D3DXImageFixtures.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"

namespace {

class SceneTexMapTest : public hmtest::HeadlessDeviceTest {};

TEST_F(SceneTexMapTest, MapsLoadThroughTheScenesDeviceAndCache) {
  ScenePack::TextureImage image;
  image.set_name("grass.png");
  const d3dxfix::Bytes png = d3dxfix::MakePng(4, 4, std::vector<DWORD>(16, 0xFF20A040u), true);
  image.set_data(std::string(png.begin(), png.end()));
  // The table keeps a pointer, so the image must outlive both loads; the record refers to it by
  // the same key.
  Map::TImageTable images = {{"grass.png", &image}};
  ScenePack::TextureMap record;
  record.set_typename_("Diffuse");
  record.set_texcoordchannel(1);
  record.add_texture("grass.png");
  {
    Scene scene(m_pDevice);
    DiffuseMap a, b;
    a.LoadTextures(record, images, &scene, "");
    b.Load(record, images, &scene, nullptr);
    ASSERT_EQ(a.m_Textures.size(), 1u);
    EXPECT_EQ(b.m_Textures, a.m_Textures);
    EXPECT_EQ(scene.m_TextureCache.size(), 1u);
    EXPECT_EQ(scene.m_TextureCache.begin()->first, (Scene::TTextureKey{"grass.png", 0}));
  }
  // The scene released its textures: the device's count reaches zero at tear-down.
}

}  // namespace
