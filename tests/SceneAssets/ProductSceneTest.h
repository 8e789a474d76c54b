// A headless device with the product scene loaded, lit by the product's ambient colour.
#pragma once

#include <memory>

#include "Engine/EffectManager.h"
#include "common/HeadlessDevice.h"
#include "ProductSceneView.h"

namespace sceneassets {

class ProductSceneTest : public hmtest::HeadlessDeviceTest {
 protected:
  void OpenScene(UINT width, UINT height) {
    CreateDevice(width, height);
    ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(107, 112, 128)), D3D_OK);
    m_pView = std::make_unique<ProductSceneView>(m_pDevice);
    m_pView->scene.m_pRoot->UpdateHierarchy();
  }
  void TearDown() override {
    m_pView.reset();
    EffectManager::DeleteInstance();
    hmtest::HeadlessDeviceTest::TearDown();
  }

  std::unique_ptr<ProductSceneView> m_pView;
};

}  // namespace sceneassets
