#include "Graphics/TexMap.h"

Map::CTextureSizeModifier* g_pTextureSizeModifier = nullptr;
int g_MipLevelCounts[4] = {0, 0, 0, 0};
