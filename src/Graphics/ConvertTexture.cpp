/*
 * Copies pixels between uncompressed textures of different formats and can derive an alpha channel
 * from the colours. ConvertTexture walks the shared mip levels and passes each pixel through
 * ReadPixel, which unpacks it to float channels, and WritePixel, which packs them for the
 * destination. WritePixel leaves alpha bits untouched, so a destination keeps the alpha it had;
 * SetAlphaFromColor is the separate step that computes it, in place.
 */
#include "Graphics/ConvertTexture.h"

#include <algorithm>
#include <cstring>

#include "Utils/CLogFile.h"

namespace {

// memcpy works at any alignment and avoids reading bytes through a WORD pointer.
WORD Read16(const BYTE* p) {
  WORD w;
  std::memcpy(&w, p, 2);
  return w;
}
void Write16(BYTE* p, WORD w) { std::memcpy(p, &w, 2); }

// The test is phrased so that NaN fails it too and gives 0. A channel of 0.5 in a five-bit field
// is 15.5, cut to 15; 1.2 in an eight-bit field is 306, clamped to 255.
DWORD Field(float c, DWORD max) {
  // Truncation as the pixel table has it; out-of-range channels are clamped to the field.
  if (!(c > 0.0f)) return 0;
  const DWORD v = static_cast<DWORD>(c * static_cast<float>(max));
  return v > max ? max : v;
}

}  // namespace

UINT GetPixelSize(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return 4;
    // Three bytes, blue, green, red: not the four the 32-bit formats take.
    case D3DFMT_R8G8B8:
      return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
      return 2;
    default:
      // Zero marks an unsupported format. ReadPixel then returns all zeros and WritePixel writes
      // nothing.
      return 0;
  }
}

TPixelColor ReadPixel(const BYTE* pRow, D3DFORMAT format, UINT x) {
  TPixelColor c = {0, 0, 0, 0};
  const BYTE* p = pRow + x * GetPixelSize(format);
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      // In memory the bytes run blue, green, red, then alpha or the unused byte, hence the
      // reversed indices.
      c = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
      break;
    case D3DFMT_R8G8B8:
      // Alpha is a constant because p[3] would already be the next pixel's blue.
      c = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, 0.0f};
      break;
    case D3DFMT_R5G6B5: {
      const WORD w = Read16(p);
      c = {((w >> 11) & 31) / 31.0f, ((w >> 5) & 63) / 63.0f, (w & 31) / 31.0f, 0.0f};
      break;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const WORD w = Read16(p);
      // The top bit alone gives alpha 0 or 1; for the X format it is the unused bit.
      c = {((w >> 10) & 31) / 31.0f, ((w >> 5) & 31) / 31.0f, (w & 31) / 31.0f, static_cast<float>(w >> 15)};
      break;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      const WORD w = Read16(p);
      c = {((w >> 8) & 15) / 15.0f, ((w >> 4) & 15) / 15.0f, (w & 15) / 15.0f, ((w >> 12) & 15) / 15.0f};
      break;
    }
    case D3DFMT_A8R3G3B2: {
      const WORD w = Read16(p);
      // Colour sits in the low byte and alpha in the high one: 0x80E0 is full red with alpha
      // 128/255.
      c = {((w >> 5) & 7) / 7.0f, ((w >> 2) & 7) / 7.0f, (w & 3) / 3.0f, ((w >> 8) & 255) / 255.0f};
      break;
    }
    case D3DFMT_V8U8:
      // U travels in red and V in green as unsigned fractions, so byte 0xFF, a signed -1, reads as
      // 1.0.
      c = {p[0] / 255.0f, p[1] / 255.0f, 0.0f, 0.0f};
      break;
    case D3DFMT_L6V5U5: {
      const WORD w = Read16(p);
      // Luminance, the six-bit top field, travels in blue.
      c = {(w & 31) / 31.0f, ((w >> 5) & 31) / 31.0f, ((w >> 10) & 63) / 63.0f, 0.0f};
      break;
    }
    default:
      break;
  }
  return c;
}

// No case reads c.a. The 16-bit formats with a top alpha or unused field read the old word first
// and merge it in: 0x8000 overwritten with pure red in A1R5G5B5 becomes 0xFC00.
void WritePixel(BYTE* pRow, D3DFORMAT format, UINT x, const TPixelColor& c) {
  BYTE* p = pRow + x * GetPixelSize(format);
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8:
      p[0] = static_cast<BYTE>(Field(c.b, 255));
      p[1] = static_cast<BYTE>(Field(c.g, 255));
      p[2] = static_cast<BYTE>(Field(c.r, 255));
      break;
    case D3DFMT_R5G6B5:
      Write16(p, static_cast<WORD>((Field(c.r, 31) << 11) | (Field(c.g, 63) << 5) | Field(c.b, 31)));
      break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      Write16(p, static_cast<WORD>((Read16(p) & 0x8000) | (Field(c.r, 31) << 10) | (Field(c.g, 31) << 5) |
                                   Field(c.b, 31)));
      break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      Write16(p, static_cast<WORD>((Read16(p) & 0xF000) | (Field(c.r, 15) << 8) | (Field(c.g, 15) << 4) |
                                   Field(c.b, 15)));
      break;
    case D3DFMT_A8R3G3B2:
      Write16(p, static_cast<WORD>((Read16(p) & 0xFF00) | (Field(c.r, 7) << 5) | (Field(c.g, 7) << 2) | Field(c.b, 3)));
      break;
    case D3DFMT_V8U8:
      p[0] = static_cast<BYTE>(Field(c.r, 255));
      p[1] = static_cast<BYTE>(Field(c.g, 255));
      break;
    case D3DFMT_L6V5U5:
      Write16(p, static_cast<WORD>(Field(c.r, 31) | (Field(c.g, 31) << 5) | (Field(c.b, 63) << 10)));
      break;
    default:
      break;
  }
}

bool ConvertTexture(IDirect3DTexture9* pDestination, IDirect3DTexture9* pSource) {
  if (!pDestination || !pSource) return false;
  D3DSURFACE_DESC sourceDesc;
  if (FAILED(pSource->GetLevelDesc(0, &sourceDesc))) return false;
  // Block-compressed data has no separate address for each pixel, which ReadPixel relies on.
  switch (sourceDesc.Format) {
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      g_Log.Printf("FAILED to read info from DXT texture!\n");
      return false;
    default:
      break;
  }
  const DWORD destinationLevels = pDestination->GetLevelCount();
  const DWORD sourceLevels = pSource->GetLevelCount();
  // The result is true only if level counts and sizes agree and each level was copied. False can
  // still mean that part of the destination was written.
  bool allMatched = destinationLevels == sourceLevels;
  const DWORD levels = std::min(destinationLevels, sourceLevels);
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC dd, sd;
    if (FAILED(pDestination->GetLevelDesc(level, &dd)) || FAILED(pSource->GetLevelDesc(level, &sd))) {
      allMatched = false;
      continue;
    }
    D3DLOCKED_RECT dl, sl;
    if (FAILED(pDestination->LockRect(level, &dl, nullptr, 0))) {
      g_Log.Printf("FAILED to lock destination texture!\n");
      allMatched = false;
      continue;
    }
    if (FAILED(pSource->LockRect(level, &sl, nullptr, 0))) {
      g_Log.Printf("FAILED to lock source texture!\n");
      // The destination was locked first and has to be released before this level is skipped.
      pDestination->UnlockRect(level);
      allMatched = false;
      continue;
    }
    // Only the common top-left area is copied, without scaling: 256x256 into 128x128 takes one
    // quarter of the source.
    const UINT width = std::min(dd.Width, sd.Width);
    const UINT height = std::min(dd.Height, sd.Height);
    for (UINT y = 0; y < height; ++y) {
      // Rows are stepped by Pitch, since a locked row may be longer than its pixels.
      BYTE* pDestRow = static_cast<BYTE*>(dl.pBits) + static_cast<size_t>(y) * dl.Pitch;
      const BYTE* pSrcRow = static_cast<const BYTE*>(sl.pBits) + static_cast<size_t>(y) * sl.Pitch;
      for (UINT x = 0; x < width; ++x) WritePixel(pDestRow, dd.Format, x, ReadPixel(pSrcRow, sd.Format, x));
    }
    pSource->UnlockRect(level);
    pDestination->UnlockRect(level);
    if (dd.Width != sd.Width || dd.Height != sd.Height) allMatched = false;
  }
  return allMatched;
}

namespace {

// The new alpha field of one pixel from its colour channels, in the order red, green, blue,
// then the factor, then the field's maximum.
template <class Fn>
void ForEachPixel(IDirect3DTexture9* pTexture, UINT pixelSize, Fn fn) {
  const DWORD levels = pTexture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT rect;
    // A level that cannot be described or locked is skipped and the others are still processed.
    // The lock comes last, so a skipped level leaves nothing to unlock.
    if (FAILED(pTexture->GetLevelDesc(level, &desc)) || FAILED(pTexture->LockRect(level, &rect, nullptr, 0))) continue;
    for (UINT y = 0; y < desc.Height; ++y) {
      BYTE* pRow = static_cast<BYTE*>(rect.pBits) + static_cast<size_t>(y) * rect.Pitch;
      for (UINT x = 0; x < desc.Width; ++x) fn(pRow + x * pixelSize);
    }
    pTexture->UnlockRect(level);
  }
}

// Turns the sum of three channels into their average, with equal weights.
const float kThird = 0.33333334f;

}  // namespace

void SetAlphaFromColor(IDirect3DTexture9* pTexture) {
  if (!pTexture) return;
  D3DSURFACE_DESC desc;
  if (FAILED(pTexture->GetLevelDesc(0, &desc))) return;
  switch (desc.Format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      ForEachPixel(pTexture, 4, [](BYTE* p) {
        const float sum = p[2] / 255.0f + p[1] / 255.0f + p[0] / 255.0f;
        // Pure red sums to 1.0 and gets alpha 85.
        p[3] = static_cast<BYTE>(sum * kThird * 255.0f);
      });
      break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      ForEachPixel(pTexture, 2, [](BYTE* p) {
        const WORD w = Read16(p);
        const float sum = ((w >> 8) & 15) / 15.0f + ((w >> 4) & 15) / 15.0f + (w & 15) / 15.0f;
        // The mask keeps the value within its four bits, clear of the colour: pure red gets alpha
        // 5, so 0x0F00 becomes 0x5F00.
        Write16(p, static_cast<WORD>((w & 0x0FFF) | ((static_cast<DWORD>(sum * kThird * 15.0f) & 15) << 12)));
      });
      break;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5:
      ForEachPixel(pTexture, 2, [](BYTE* p) {
        const WORD w = Read16(p);
        const float sum = ((w >> 10) & 31) / 31.0f + ((w >> 5) & 31) / 31.0f + (w & 31) / 31.0f;
        // Truncating to one bit sets alpha for pure white alone: channels 31, 31 and 30 average
        // about 0.99 and give 0.
        Write16(p, static_cast<WORD>((w & 0x7FFF) | ((static_cast<DWORD>(sum * kThird) & 1) << 15)));
      });
      break;
    case D3DFMT_A8R3G3B2:
      ForEachPixel(pTexture, 2, [](BYTE* p) {
        const WORD w = Read16(p);
        const float sum = ((w >> 5) & 7) / 7.0f + ((w >> 2) & 7) / 7.0f + (w & 3) / 3.0f;
        // The alpha takes the high byte: pure red, 0x00E0, becomes 0x55E0.
        Write16(p, static_cast<WORD>((w & 0x00FF) | ((static_cast<DWORD>(sum * kThird * 255.0f) & 255) << 8)));
      });
      break;
    default:
      // No alpha bits (R5G6B5, R8G8B8, V8U8, L6V5U5) or a format we do not know: unchanged.
      break;
  }
}
