// The bitmap font file (".fnt"): header, glyph and kerning records and the atlas image; then
// every glyph's coordinates and kerning are read as drawing reads them.
#include <cstdint>

#include "FuzzDevice.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/Font.h"
#include "Utils/CLogFile.h"

namespace {
hmfuzz::Device* g_pDevice = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Log.SetMaxLines(0);
  g_pDevice = new hmfuzz::Device;
  GetDeviceStateCache()->SetDefaultStates(g_pDevice);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Font font;
  if (!font.LoadFromMemory(data, size)) return 0;
  // The glyphs of every character, as a text drawn with the font reads them.
  volatile float sum = 0.0f;
  for (const Font::Glyph& g : font.GetGlyphs()) {
    if (!g.m_bDefined) continue;
    for (const auto& uv : g.m_TexCoords) sum += uv.x + uv.y;
    for (const auto& kern : g.m_Kerning) sum += static_cast<float>(kern.second);
  }
  (void)sum;  // the reads above are the point
  return 0;
}
