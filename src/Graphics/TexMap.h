// Texture maps of materials. Interim: only the size modifier and mip counts the frame sets.
#pragma once

#include "Windows/Windows.h"

namespace Map {
class CTextureSizeModifier {
 public:
  virtual ~CTextureSizeModifier() = default;
  virtual void ModifyTextureSize(void* pMap, UINT* pWidth, UINT* pHeight) = 0;
};
}  // namespace Map

extern Map::CTextureSizeModifier* g_pTextureSizeModifier;
extern int g_MipLevelCounts[4];
