// Texture creation and surface loading/saving on top of the device's lockable surfaces.
#include <algorithm>
#include <cstring>

#include "D3DX9/D3DX9Tex.h"
#include "D3D9/D3D9Impl.h"
#include "D3DX9/D3DXFiles.h"
#include "D3DX9/D3DXPixels.h"

namespace d3dx {

namespace {

// Holds one COM reference and drops it on scope exit.
template <typename T>
struct Ref {
  // An empty Ref holds null. Copying is deleted below because two Refs to one pointer would each
  // call Release and drop a reference the second one never owned.
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  // Hands the raw slot to COM style out parameters, so &ref can be passed straight to a creation
  // call. The old pointer is not released first, so use it only while the Ref is still empty.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
  // Gives the reference to the caller and empties the Ref, so the destructor no longer releases
  // it. Success paths use this to return a texture, while early returns let the destructor clean
  // up.
  T* Detach() {
    T* r = p;
    p = nullptr;
    return r;
  }
};

// Smallest power of two not below v: 300 gives 512, 256 stays 256, and 0 gives 1. The second loop
// condition stops at 0x80000000, since one more shift would wrap p to 0 and the loop would never
// end.
UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Normalises a filter argument; false for an invalid kind.
bool ResolveFilter(DWORD filter, DWORD fallback, DWORD* out) {
  // D3DX_DEFAULT has to be caught before any masking, because it has all bits set and would
  // otherwise be read as a set of flags.
  if (filter == D3DX_DEFAULT) {
    *out = fallback;
    return true;
  }
  // The DDS skip count shares this DWORD with the filter. It is removed here, so code that needs
  // it, such as SkipLevels, must be given the original argument and not the resolved one.
  filter &= ~(static_cast<DWORD>(D3DX_SKIP_DDS_MIP_LEVELS_MASK) << D3DX_SKIP_DDS_MIP_LEVELS_SHIFT);
  const DWORD kind = filter & 0xff;
  // The low byte holds the filter kind, from D3DX_FILTER_NONE (1) to D3DX_FILTER_BOX (5), so a
  // plain 0 is rejected. Flags above that byte, such as dither, stay in the result.
  if (kind < 1 || kind > 5) return false;
  *out = filter;
  return true;
}

// Formats tried, in order, when the device refuses the one asked for.
std::vector<D3DFORMAT> Fallbacks(D3DFORMAT fmt) {
  switch (fmt) {
    // Float formats try four-channel float formats first and give up float storage only at the
    // end. A refused R16F, for example, tries A16B16G16R16F, then A32B32G32R32F, then A8R8G8B8.
    case D3DFMT_R16F: case D3DFMT_G16R16F: case D3DFMT_A16B16G16R16F:
      return {D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_A8R8G8B8};
    case D3DFMT_R32F: case D3DFMT_G32R32F: case D3DFMT_A32B32G32R32F:
      return {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8};
    default: break;
  }
  // Formats with alpha fall back only to formats that also have alpha. P8 joins them because its
  // palette entries can carry alpha that an X8R8G8B8 texture would lose.
  if (HasAlpha(fmt) || fmt == D3DFMT_P8) return {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5};
  return {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5};
}

// Adjusts a wished-for size, level count and format to what the device reports, and writes the
// results back through the pointers. Each pointer may be null, in which case a default stands in
// and nothing is returned for it. The outputs are written only at the end, so a failing call
// leaves the caller's values alone.
HRESULT CheckRequirements(IDirect3DDevice9* dev, UINT* w, UINT* h, bool square, UINT* mips, DWORD usage,
                          D3DFORMAT* fmt, D3DPOOL pool, D3DRESOURCETYPE type) {
  if (!dev) return D3DERR_INVALIDCALL;
  D3DCAPS9 caps;
  std::memset(&caps, 0, sizeof caps);
  HRESULT hr = dev->GetDeviceCaps(&caps);
  if (FAILED(hr)) return hr;
  // A missing height follows the width, so passing only a width describes a square texture.
  UINT width = w ? *w : 256, height = h ? *h : width;
  if (width == 0 || width == D3DX_DEFAULT || width == D3DX_DEFAULT_NONPOW2) width = 256;
  if (height == 0 || height == D3DX_DEFAULT || height == D3DX_DEFAULT_NONPOW2) height = 256;
  UINT levels = mips ? *mips : 1;
  // From here on 0 means a full chain, whichever way the caller asked for it.
  if (levels == D3DX_DEFAULT) levels = 0;
  const DWORD texCaps = caps.TextureCaps;
  const bool pow2 = type == D3DRTYPE_CUBETEXTURE ? (texCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) != 0
                                                 : (texCaps & D3DPTEXTURECAPS_POW2) != 0;
  const bool conditional = (texCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
  // A device with the conditional cap accepts other sizes only for textures with a single level.
  // On such a device 300x200 with one level keeps its size, but with a full chain it becomes
  // 512x256. Cube maps get no such exception.
  if (pow2 && (!conditional || levels != 1 || type == D3DRTYPE_CUBETEXTURE)) {
    width = NextPow2(width);
    height = NextPow2(height);
  }
  // Squaring takes the larger side so that no detail is lost: 512x256 becomes 512x512. The device
  // limits come afterwards, because growing a side could pass them.
  if (square || (texCaps & D3DPTEXTURECAPS_SQUAREONLY)) width = height = std::max(width, height);
  if (caps.MaxTextureWidth) width = std::min<UINT>(width, caps.MaxTextureWidth);
  if (caps.MaxTextureHeight) height = std::min<UINT>(height, caps.MaxTextureHeight);
  // The two limits can differ, so a cube face may have become uneven again. With limits of 4096
  // and 2048, a face of 4096 ends up as 2048 on both sides.
  if (square) width = height = std::min(width, height);
  // The longest possible chain depends on the final size, so the level count can only be limited
  // after all the size changes above.
  const UINT full = d3d9impl::FullMipChain(width, height);
  if (levels == 0 || levels > full) levels = full;

  D3DFORMAT format = fmt ? *fmt : D3DFMT_A8R8G8B8;
  if (format == D3DFMT_UNKNOWN || static_cast<UINT>(format) == D3DX_DEFAULT) format = D3DFMT_A8R8G8B8;
  Ref<IDirect3D9> d3d;
  D3DDEVICE_CREATION_PARAMETERS cp;
  D3DDISPLAYMODE mode;
  if (SUCCEEDED(dev->GetDirect3D(&d3d)) && SUCCEEDED(dev->GetCreationParameters(&cp)) &&
      SUCCEEDED(dev->GetDisplayMode(0, &mode))) {
    // Asks whether the adapter supports a format for this usage and resource type under the
    // current display mode, so the same format can pass for a plain texture and fail for another
    // usage.
    auto ok = [&](D3DFORMAT f) {
      return SUCCEEDED(d3d->CheckDeviceFormat(cp.AdapterOrdinal, cp.DeviceType, mode.Format, usage, type, f));
    };
    if (!ok(format)) {
      // The first accepted candidate wins, which makes the order of the list in Fallbacks the
      // order of preference.
      for (D3DFORMAT f : Fallbacks(format))
        if (ok(f)) {
          format = f;
          break;
        }
    }
  }
  (void)pool;
  if (w) *w = width;
  if (h) *h = height;
  if (mips) *mips = levels;
  if (fmt) *fmt = format;
  return S_OK;
}

// ---- Surface access

struct SurfaceDesc {
  D3DSURFACE_DESC desc;
  RECT rect;
};

// Fetches the surface description and settles the rectangle to work on, with null meaning the
// whole surface. Right and bottom are exclusive, so a 64x64 surface accepts (0,0)-(64,64). Empty,
// reversed or overhanging rectangles are refused rather than clipped.
HRESULT DescribeTarget(IDirect3DSurface9* s, const RECT* r, SurfaceDesc* out) {
  if (!s) return D3DERR_INVALIDCALL;
  HRESULT hr = s->GetDesc(&out->desc);
  if (FAILED(hr)) return hr;
  if (r) {
    // The sign and order tests come first, so right and bottom are known to be positive by the
    // time they are cast to UINT.
    if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top ||
        static_cast<UINT>(r->right) > out->desc.Width || static_cast<UINT>(r->bottom) > out->desc.Height) {
      Log("surface rectangle (%d,%d)-(%d,%d) is outside the %ux%u surface", static_cast<int>(r->left),
          static_cast<int>(r->top), static_cast<int>(r->right), static_cast<int>(r->bottom), out->desc.Width,
          out->desc.Height);
      return D3DERR_INVALIDCALL;
    }
    out->rect = *r;
  } else {
    out->rect = RECT{0, 0, static_cast<LONG>(out->desc.Width), static_cast<LONG>(out->desc.Height)};
  }
  return S_OK;
}

// Copies a surface, or a rectangle of it, into a Picture and optionally reports the surface
// format. The surface is unlocked again before returning, so the picture can be used without
// holding any lock.
HRESULT ReadSurface(IDirect3DSurface9* s, const RECT* r, Picture* pic, D3DFORMAT* fmt) {
  SurfaceDesc sd;
  HRESULT hr = DescribeTarget(s, r, &sd);
  if (FAILED(hr)) return hr;
  if (!IsKnownFormat(sd.desc.Format)) {
    Log("cannot read surfaces of format %u", static_cast<unsigned>(sd.desc.Format));
    return D3DERR_INVALIDCALL;
  }
  D3DLOCKED_RECT lr;
  // When a rectangle is locked, pBits already points at its top left pixel. ReadPixels therefore
  // gets only the width and height of the rectangle and no offset.
  hr = s->LockRect(&lr, r ? &sd.rect : nullptr, D3DLOCK_READONLY);
  if (FAILED(hr)) {
    Log("the surface cannot be locked for reading");
    return hr;
  }
  const bool ok = ReadPixels(sd.desc.Format, static_cast<const BYTE*>(lr.pBits), static_cast<size_t>(lr.Pitch),
                             static_cast<UINT>(sd.rect.right - sd.rect.left),
                             static_cast<UINT>(sd.rect.bottom - sd.rect.top), pic);
  // The unlock comes before the result is looked at, so a failed conversion does not leave the
  // surface locked.
  s->UnlockRect();
  if (fmt) *fmt = sd.desc.Format;
  return ok ? S_OK : D3DERR_INVALIDCALL;
}

// Writes a picture, scaled to the rectangle with `filter`, into the surface.
HRESULT WriteSurface(IDirect3DSurface9* s, const RECT* r, Picture src, DWORD filter, D3DCOLOR key) {
  // The picture is taken by value because the colour key changes its pixels. Callers that no
  // longer need theirs move it in to save a copy.
  SurfaceDesc sd;
  HRESULT hr = DescribeTarget(s, r, &sd);
  if (FAILED(hr)) return hr;
  if (!IsKnownFormat(sd.desc.Format)) {
    Log("cannot load surfaces of format %u", static_cast<unsigned>(sd.desc.Format));
    return D3DERR_INVALIDCALL;
  }
  // The key is applied before scaling, while the pixels still have their original colours. After
  // scaling, blended edge pixels would no longer match it. A key of 0 turns this off.
  if (key) ApplyColorKey(&src, key);
  const UINT w = static_cast<UINT>(sd.rect.right - sd.rect.left), h = static_cast<UINT>(sd.rect.bottom - sd.rect.top);
  const Picture pic = Resample(src, w, h, filter);
  D3DLOCKED_RECT lr;
  hr = s->LockRect(&lr, r ? &sd.rect : nullptr, 0);
  if (FAILED(hr)) {
    Log("the surface cannot be locked for writing");
    return hr;
  }
  const bool ok = WritePixels(sd.desc.Format, pic, static_cast<BYTE*>(lr.pBits), static_cast<size_t>(lr.Pitch));
  s->UnlockRect();
  return ok ? S_OK : D3DERR_INVALIDCALL;
}

// Copies stored bytes unchanged into a whole surface of the same format and size.
HRESULT WriteSurfaceRaw(IDirect3DSurface9* s, const Level& level, D3DFORMAT fmt) {
  // There are no checks here: the caller must already have compared format, width and height, as
  // FillTexture does. A mismatch would make the copy run past the locked memory or the stored
  // bytes.
  D3DLOCKED_RECT lr;
  HRESULT hr = s->LockRect(&lr, nullptr, 0);
  if (FAILED(hr)) {
    Log("the surface cannot be locked for writing");
    return hr;
  }
  // Stored rows follow one another without padding, while the surface may pad each row up to its
  // pitch. That is why rows are copied one at a time, with a different step on each side.
  const size_t row = RowBytes(fmt, level.width);
  for (UINT y = 0; y < RowCount(fmt, level.height); ++y)
    std::memcpy(static_cast<BYTE*>(lr.pBits) + static_cast<size_t>(lr.Pitch) * y, &level.bytes[row * y], row);
  s->UnlockRect();
  return S_OK;
}

// Converts one stored level to a Picture. The bytes are read as img.format, the format they are
// held in, and not as img.fileFormat, which PrepareRequest uses to choose a texture format.
Picture LevelPicture(const DecodedImage& img, UINT face, UINT mip) {
  const Level& l = img.level(face, mip);
  Picture pic;
  ReadPixels(img.format, l.bytes.data(), RowBytes(img.format, l.width), l.width, l.height, &pic);
  return pic;
}

using SurfaceGetter = HRESULT (*)(IDirect3DBaseTexture9* tex, UINT face, UINT level, IDirect3DSurface9** out);

// The face is ignored, since a plain texture has just one. The cast is unchecked, so the getter
// must match the real type of the texture.
HRESULT TextureSurface(IDirect3DBaseTexture9* tex, UINT, UINT level, IDirect3DSurface9** out) {
  return static_cast<IDirect3DTexture9*>(tex)->GetSurfaceLevel(level, out);
}

// Faces run from 0 to 5 in the order of D3DCUBEMAP_FACES, which lets a loop counter be cast
// directly.
HRESULT CubeSurface(IDirect3DBaseTexture9* tex, UINT face, UINT level, IDirect3DSurface9** out) {
  return static_cast<IDirect3DCubeTexture9*>(tex)->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, out);
}

// Fills every level of every face: file levels that fit are loaded (unchanged when the format
// matches and no colour key applies), the rest made from the level above with the mip filter.
HRESULT FillTexture(IDirect3DBaseTexture9* tex, SurfaceGetter get, UINT faces, const DecodedImage& img,
                    DWORD filter, DWORD mipFilter, D3DCOLOR key) {
  const UINT levels = tex->GetLevelCount();
  for (UINT f = 0; f < faces; ++f) {
    // Each face builds its own chain, so the picture of the previous level starts empty for every
    // face.
    Picture prev;
    bool fromFile = true;  // level i still matches file level i
    for (UINT i = 0; i < levels; ++i) {
      Ref<IDirect3DSurface9> s;
      HRESULT hr = get(tex, f, i, &s);
      if (FAILED(hr)) return hr;
      D3DSURFACE_DESC desc;
      hr = s->GetDesc(&desc);
      if (FAILED(hr)) return hr;
      // Once a level fails to match, the flag stays false for the rest of the face. A 256x256 file
      // with 3 levels fills levels 0 to 2 of a full chain and the rest are generated. A 300x200
      // file in a 512x256 texture fails at level 0, so its smaller levels are not used.
      fromFile = fromFile && i < img.mipLevels && img.level(f, i).width == desc.Width &&
                 img.level(f, i).height == desc.Height;
      // Level 0 comes from the file even when the sizes differ, scaled from the file's largest
      // level.
      if (i == 0 || fromFile) {
        const UINT m = fromFile ? i : 0;
        // Copying the bytes avoids decoding and encoding again, which would cost quality in
        // compressed formats. A colour key rules it out because the pixels have to change.
        if (fromFile && desc.Format == img.format && key == 0) {
          hr = WriteSurfaceRaw(s, img.level(f, m), img.format);
          if (FAILED(hr)) return hr;
          // The raw copy makes no picture, but the next level may have to be generated from this
          // one, so it is decoded here unless this was the last level.
          if (i + 1 < levels) prev = LevelPicture(img, f, m);
          continue;
        }
        Picture src = LevelPicture(img, f, m);
        if (key) ApplyColorKey(&src, key);
        prev = Resample(src, desc.Width, desc.Height, filter);
      } else {
        // With D3DX_FILTER_NONE no further levels are made. The remaining levels of this face are
        // left unwritten, and the loop goes on with the next face.
        if ((mipFilter & 0xff) == D3DX_FILTER_NONE) break;
        prev = Resample(prev, desc.Width, desc.Height, mipFilter);
      }
      // The picture already has the size of the level and the key has been applied, so neither
      // scaling nor a key is asked for again.
      hr = WriteSurface(s, nullptr, prev, D3DX_FILTER_NONE, 0);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// The load arguments after PrepareRequest has replaced the special values: sizes are real numbers,
// both filters are resolved, and a mips value of 0 stands for a full chain.
struct LoadRequest {
  UINT width, height, mips;
  DWORD usage;
  D3DFORMAT format;
  D3DPOOL pool;
  DWORD filter, mipFilter;
  D3DCOLOR key;
};

// Turns a size argument into pixels. For a file 300 wide, 0 or D3DX_DEFAULT gives 512,
// D3DX_DEFAULT_NONPOW2 gives 300, and D3DX_FROM_FILE gives 300 and also demands that the device
// keep it. The exact flag is only ever set here, so the caller must clear it first.
UINT ResolveSize(UINT asked, UINT fromFile, bool* exact) {
  if (asked == 0 || asked == D3DX_DEFAULT) return NextPow2(fromFile);
  if (asked == D3DX_DEFAULT_NONPOW2) return fromFile;
  if (asked == D3DX_FROM_FILE) {
    *exact = true;
    return fromFile;
  }
  return asked;
}

// Skips the first levels of a DDS as the filter's D3DX_SKIP_DDS_MIP_LEVELS bits ask.
void SkipLevels(DecodedImage* img, DWORD filter) {
  // D3DX_DEFAULT has the skip bits set as well, so without this test a default filter would drop
  // levels.
  if (filter == D3DX_DEFAULT || img->fileType != D3DXIFF_DDS) return;
  UINT skip = (filter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & D3DX_SKIP_DDS_MIP_LEVELS_MASK;
  // At least one level is kept, however many the caller asks to skip.
  skip = std::min(skip, img->mipLevels - 1);
  if (skip == 0) return;
  std::vector<Level> kept;
  // Levels are stored face by face, so a level's index is face times level count plus level. The
  // loop needs the old mipLevels for this, which is why the count is reduced only afterwards.
  // Skipping 2 of 10 levels keeps 8 per face, and a width of 1024 becomes 256.
  for (UINT f = 0; f < img->faces; ++f)
    for (UINT m = skip; m < img->mipLevels; ++m) kept.push_back(img->levels[f * img->mipLevels + m]);
  img->levels = std::move(kept);
  img->mipLevels -= skip;
  img->width = img->levels[0].width;
  img->height = img->levels[0].height;
}

// Turns the raw arguments into a LoadRequest and may shorten img by dropping levels. On return,
// exact tells the caller that some value was asked for as D3DX_FROM_FILE and must not be changed
// by the device check.
HRESULT PrepareRequest(DecodedImage* img, UINT width, UINT height, UINT mips, DWORD usage, D3DFORMAT format,
                       D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR key, LoadRequest* req, bool* exact) {
  if (!ResolveFilter(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, &req->filter) ||
      !ResolveFilter(mipFilter, D3DX_FILTER_BOX, &req->mipFilter)) {
    Log("invalid filter 0x%x / mip filter 0x%x", static_cast<unsigned>(filter), static_cast<unsigned>(mipFilter));
    return D3DERR_INVALIDCALL;
  }
  // This takes the original filter, because ResolveFilter has removed the skip bits from
  // req->filter. It must run before the sizes and level count are read, so that they describe the
  // levels that are kept.
  SkipLevels(img, filter);
  *exact = false;
  req->width = ResolveSize(width, img->width, exact);
  req->height = ResolveSize(height, img->height, exact);
  if (mips == D3DX_FROM_FILE) {
    req->mips = img->mipLevels;
    *exact = true;
  } else {
    req->mips = (mips == D3DX_DEFAULT) ? 0 : mips;
  }
  if (format == D3DFMT_UNKNOWN || static_cast<UINT>(format) == D3DX_DEFAULT) {
    // Both this branch and the next take the file's format, but here the device check may still
    // replace it with a fallback.
    req->format = img->fileFormat;
  } else if (format == D3DFMT_FROM_FILE) {
    req->format = img->fileFormat;
    *exact = true;
  } else {
    req->format = format;
  }
  req->usage = usage;
  req->pool = pool;
  req->key = key;
  return S_OK;
}

}  // namespace

// Creates and fills a texture from a decoded image: the request is settled, fitted to the device,
// created and then filled. The image may lose skipped levels on the way. The out pointer and the
// image info are written only when everything has succeeded.
HRESULT CreateTextureFromImage(IDirect3DDevice9* dev, DecodedImage& img, UINT width, UINT height, UINT mips,
                               DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                               D3DCOLOR key, D3DXIMAGE_INFO* info, IDirect3DTexture9** out) {
  LoadRequest req;
  bool exact;
  HRESULT hr = PrepareRequest(&img, width, height, mips, usage, format, pool, filter, mipFilter, key, &req, &exact);
  if (FAILED(hr)) return hr;
  // The device check works on copies, so the request stays intact for the comparison below.
  UINT w = req.width, h = req.height, levels = req.mips;
  D3DFORMAT fmt = req.format;
  hr = CheckRequirements(dev, &w, &h, false, &levels, usage, &fmt, pool, D3DRTYPE_TEXTURE);
  if (FAILED(hr)) return hr;
  // One D3DX_FROM_FILE argument makes size, format and level count all binding. A request of 0
  // levels names no count, so any result is accepted for it.
  if (exact && (w != req.width || h != req.height || fmt != req.format || (req.mips && levels != req.mips))) {
    Log("the device cannot create the texture exactly as the file gives it");
    return D3DERR_NOTAVAILABLE;
  }
  Ref<IDirect3DTexture9> tex;
  hr = dev->CreateTexture(w, h, levels, usage, fmt, pool, &tex, nullptr);
  if (FAILED(hr)) return hr;
  // A default pool texture that is not dynamic cannot be locked, so it is filled through a copy in
  // system memory that UpdateTexture then transfers. Other textures are written directly.
  if (pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC)) {
    Ref<IDirect3DTexture9> staging;
    // The copy must match the real texture in size, format and levels for UpdateTexture, so the
    // level count is read back from the created texture.
    hr = dev->CreateTexture(w, h, tex->GetLevelCount(), 0, fmt, D3DPOOL_SYSTEMMEM, &staging, nullptr);
    if (FAILED(hr)) return hr;
    hr = FillTexture(staging, TextureSurface, 1, img, req.filter, req.mipFilter, key);
    if (FAILED(hr)) return hr;
    hr = dev->UpdateTexture(staging, tex);
    if (FAILED(hr)) return hr;
  } else {
    hr = FillTexture(tex, TextureSurface, 1, img, req.filter, req.mipFilter, key);
    if (FAILED(hr)) return hr;
  }
  InfoFrom(img, info);
  *out = tex.Detach();
  return S_OK;
}

}  // namespace d3dx

using d3dx::Log;

HRESULT D3DXCheckTextureRequirements(LPDIRECT3DDEVICE9 pDevice, UINT* pWidth, UINT* pHeight, UINT* pNumMipLevels,
                                     DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool) {
  return d3dx::CheckRequirements(pDevice, pWidth, pHeight, false, pNumMipLevels, Usage, pFormat, Pool,
                                 D3DRTYPE_TEXTURE);
}

HRESULT D3DXCheckCubeTextureRequirements(LPDIRECT3DDEVICE9 pDevice, UINT* pSize, UINT* pNumMipLevels, DWORD Usage,
                                         D3DFORMAT* pFormat, D3DPOOL Pool) {
  // Both sides start from the same value and come back equal because square is set, so one of them
  // is enough for the caller. The local copies also allow pSize to be null.
  UINT size = pSize ? *pSize : 256, other = size;
  HRESULT hr = d3dx::CheckRequirements(pDevice, &size, &other, true, pNumMipLevels, Usage, pFormat, Pool,
                                       D3DRTYPE_CUBETEXTURE);
  if (SUCCEEDED(hr) && pSize) *pSize = size;
  return hr;
}

HRESULT D3DXCreateTexture(LPDIRECT3DDEVICE9 pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                          D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
  // The arguments are passed by address and may change, so the texture can differ from the
  // request. On a device limited to powers of two, a width of 300 creates a texture 512 wide.
  HRESULT hr = D3DXCheckTextureRequirements(pDevice, &Width, &Height, &MipLevels, Usage, &Format, Pool);
  if (FAILED(hr)) return hr;
  return pDevice->CreateTexture(Width, Height, MipLevels, Usage, Format, Pool, ppTexture, nullptr);
}

HRESULT D3DXCreateCubeTexture(LPDIRECT3DDEVICE9 pDevice, UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                              D3DPOOL Pool, LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
  if (!pDevice || !ppCubeTexture) return D3DERR_INVALIDCALL;
  HRESULT hr = D3DXCheckCubeTextureRequirements(pDevice, &Size, &MipLevels, Usage, &Format, Pool);
  if (FAILED(hr)) return hr;
  return pDevice->CreateCubeTexture(Size, MipLevels, Usage, Format, Pool, ppCubeTexture, nullptr);
}

// The image is decoded before the device is used, so bad data fails without creating anything. The
// palette argument is ignored.
HRESULT D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize, UINT Width,
                                            UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                            DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*, LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !pSrcData || SrcDataSize == 0 || !ppTexture) return D3DERR_INVALIDCALL;
  d3dx::DecodedImage img;
  HRESULT hr = d3dx::DecodeImage(pSrcData, SrcDataSize, false, &img);
  if (FAILED(hr)) return hr;
  return d3dx::CreateTextureFromImage(pDevice, img, Width, Height, MipLevels, Usage, Format, Pool, Filter, MipFilter,
                                      ColorKey, pSrcInfo, ppTexture);
}

HRESULT D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                          LPDIRECT3DTEXTURE9* ppTexture) {
  // These defaults round the size up to powers of two, build a full mip chain, prefer the file's
  // format and use the managed pool. No colour key is applied.
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                             0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             nullptr, nullptr, ppTexture);
}

HRESULT D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                     UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                     DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                     PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !pSrcFile || !ppTexture) return D3DERR_INVALIDCALL;
  std::vector<BYTE> bytes;
  HRESULT hr = d3dx::ReadWholeFile(pSrcFile, &bytes);
  if (FAILED(hr)) return hr;
  // An empty file is reported here as invalid data. Passed on, its size of 0 would come back as
  // D3DERR_INVALIDCALL, as if the caller had made a mistake.
  if (bytes.empty()) {
    Log("\"%s\" is empty", pSrcFile);
    return D3DXERR_INVALIDDATA;
  }
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.data(), static_cast<UINT>(bytes.size()), Width, Height,
                                             MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo,
                                             pPalette, ppTexture);
}

HRESULT D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, LPDIRECT3DTEXTURE9* ppTexture) {
  return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
  using namespace d3dx;
  if (!pDevice || !pSrcData || SrcDataSize == 0 || !ppCubeTexture) return D3DERR_INVALIDCALL;
  DecodedImage img;
  HRESULT hr = DecodeImage(pSrcData, SrcDataSize, false, &img);
  if (FAILED(hr)) return hr;
  // FillTexture reads six faces from the image, so anything else has to be turned away before that
  // point.
  if (img.faces != 6) {
    Log("the file is not a cube map");
    return D3DXERR_INVALIDDATA;
  }
  LoadRequest req;
  bool exact;
  // The one size is resolved against both the width and the height of the file, but only req.width
  // is used after this.
  hr = PrepareRequest(&img, Size, Size, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey, &req, &exact);
  if (FAILED(hr)) return hr;
  UINT size = req.width, levels = req.mips;
  D3DFORMAT fmt = req.format;
  hr = D3DXCheckCubeTextureRequirements(pDevice, &size, &levels, Usage, &fmt, Pool);
  if (FAILED(hr)) return hr;
  if (exact && (size != req.width || fmt != req.format || (req.mips && levels != req.mips))) {
    Log("the device cannot create the cube texture exactly as the file gives it");
    return D3DERR_NOTAVAILABLE;
  }
  Ref<IDirect3DCubeTexture9> cube;
  hr = pDevice->CreateCubeTexture(size, levels, Usage, fmt, Pool, &cube, nullptr);
  if (FAILED(hr)) return hr;
  // As with plain textures, a default pool cube that is not dynamic is filled through a system
  // memory copy.
  if (Pool == D3DPOOL_DEFAULT && !(Usage & D3DUSAGE_DYNAMIC)) {
    Ref<IDirect3DCubeTexture9> staging;
    hr = pDevice->CreateCubeTexture(size, cube->GetLevelCount(), 0, fmt, D3DPOOL_SYSTEMMEM, &staging, nullptr);
    if (FAILED(hr)) return hr;
    hr = FillTexture(staging, CubeSurface, 6, img, req.filter, req.mipFilter, ColorKey);
    if (FAILED(hr)) return hr;
    hr = pDevice->UpdateTexture(staging, cube);
  } else {
    hr = FillTexture(cube, CubeSurface, 6, img, req.filter, req.mipFilter, ColorKey);
  }
  // Catches a failure from either branch above. The Ref then releases the cube and the caller's
  // pointer stays untouched.
  if (FAILED(hr)) return hr;
  InfoFrom(img, pSrcInfo);
  *ppCubeTexture = cube.Detach();
  return S_OK;
}

HRESULT D3DXCreateCubeTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                              LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
  return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                 D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                 nullptr, nullptr, ppCubeTexture);
}

// ---- Surfaces

namespace {

// Copies the part of a picture inside the rectangle, or all of it when there is none. A rectangle
// reaching outside is an error and is not clipped. The output must be a different picture from the
// source, since its size and pixels are reset before the source is read.
HRESULT CropTo(const d3dx::Picture& src, const RECT* r, d3dx::Picture* out) {
  if (!r) {
    *out = src;
    return S_OK;
  }
  if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top ||
      static_cast<UINT>(r->right) > src.width || static_cast<UINT>(r->bottom) > src.height) {
    Log("source rectangle is outside the %ux%u image", src.width, src.height);
    return D3DERR_INVALIDCALL;
  }
  out->width = static_cast<UINT>(r->right - r->left);
  out->height = static_cast<UINT>(r->bottom - r->top);
  out->px.clear();
  // Pixels are appended row by row from the top, matching the row order of the new width and
  // height.
  for (LONG y = r->top; y < r->bottom; ++y)
    for (LONG x = r->left; x < r->right; ++x) out->px.push_back(src.at(static_cast<UINT>(x), static_cast<UINT>(y)));
  return S_OK;
}

}  // namespace

HRESULT D3DXLoadSurfaceFromFileInMemory(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY*, const RECT* pDestRect,
                                        LPCVOID pSrcData, UINT SrcDataSize, const RECT* pSrcRect, DWORD Filter,
                                        D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo) {
  using namespace d3dx;
  if (!pDestSurface || !pSrcData || SrcDataSize == 0) return D3DERR_INVALIDCALL;
  DWORD filter;
  // Skip bits in the filter are accepted but have no effect here, because only the resolved filter
  // is used.
  if (!ResolveFilter(Filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, &filter)) return D3DERR_INVALIDCALL;
  DecodedImage img;
  HRESULT hr = DecodeImage(pSrcData, SrcDataSize, false, &img);
  if (FAILED(hr)) return hr;
  // Only the largest level of the first face is used, even when the file holds more.
  Picture whole = LevelPicture(img, 0, 0), src;
  // Cropping comes before scaling, so pixels outside the source rectangle cannot blend into the
  // edges.
  hr = CropTo(whole, pSrcRect, &src);
  if (FAILED(hr)) return hr;
  hr = WriteSurface(pDestSurface, pDestRect, std::move(src), filter, ColorKey);
  if (FAILED(hr)) return hr;
  InfoFrom(img, pSrcInfo);
  return S_OK;
}

HRESULT D3DXLoadSurfaceFromMemory(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY*, const RECT* pDestRect,
                                  LPCVOID pSrcMemory, D3DFORMAT SrcFormat, UINT SrcPitch, const PALETTEENTRY*,
                                  const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey) {
  using namespace d3dx;
  // The source rectangle is required because nothing else tells how large the image in memory is.
  if (!pDestSurface || !pSrcMemory || !pSrcRect) return D3DERR_INVALIDCALL;
  if (!IsKnownFormat(SrcFormat)) {
    Log("source format %u is not supported", static_cast<unsigned>(SrcFormat));
    return E_FAIL;
  }
  if (pSrcRect->left < 0 || pSrcRect->top < 0 || pSrcRect->right <= pSrcRect->left ||
      pSrcRect->bottom <= pSrcRect->top)
    return D3DERR_INVALIDCALL;
  DWORD filter;
  if (!ResolveFilter(Filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, &filter)) return D3DERR_INVALIDCALL;
  // The rectangle is read from the start of its row (of blocks, for DXT formats).
  const UINT w = static_cast<UINT>(pSrcRect->right), h = static_cast<UINT>(pSrcRect->bottom);
  Picture whole, src;
  // Everything from the origin to the right and bottom edges is decoded and then cropped. A
  // rectangle of (8,4)-(24,20) reads 24x20 pixels and keeps 16x16. This lets block formats start
  // on a block, and it means pSrcMemory must point at the image origin, not at the rectangle.
  if (!ReadPixels(SrcFormat, static_cast<const BYTE*>(pSrcMemory), SrcPitch, w, h, &whole)) return E_FAIL;
  HRESULT hr = CropTo(whole, pSrcRect, &src);
  if (FAILED(hr)) return hr;
  return WriteSurface(pDestSurface, pDestRect, std::move(src), filter, ColorKey);
}

HRESULT D3DXLoadSurfaceFromSurface(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY*, const RECT* pDestRect,
                                   LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY*, const RECT* pSrcRect,
                                   DWORD Filter, D3DCOLOR ColorKey) {
  using namespace d3dx;
  if (!pDestSurface || !pSrcSurface) return D3DERR_INVALIDCALL;
  DWORD filter;
  if (!ResolveFilter(Filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, &filter)) return D3DERR_INVALIDCALL;
  Picture src;
  // The source is read completely and unlocked before the destination is locked, so both may be
  // the same surface.
  HRESULT hr = ReadSurface(pSrcSurface, pSrcRect, &src, nullptr);
  if (FAILED(hr)) return hr;
  return WriteSurface(pDestSurface, pDestRect, std::move(src), filter, ColorKey);
}

// Rebuilds the levels below SrcLevel for a plain or cube texture, and leaves SrcLevel itself
// unchanged. If SrcLevel is the last level there is nothing to build and the call succeeds.
HRESULT D3DXFilterTexture(LPDIRECT3DBASETEXTURE9 pBaseTexture, const PALETTEENTRY*, UINT SrcLevel, DWORD Filter) {
  using namespace d3dx;
  if (!pBaseTexture) return D3DERR_INVALIDCALL;
  DWORD filter;
  if (!ResolveFilter(Filter, D3DX_FILTER_BOX, &filter)) return D3DERR_INVALIDCALL;
  if (SrcLevel == D3DX_DEFAULT) SrcLevel = 0;
  const D3DRESOURCETYPE type = pBaseTexture->GetType();
  if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return D3DERR_INVALIDCALL;
  const SurfaceGetter get = type == D3DRTYPE_TEXTURE ? TextureSurface : CubeSurface;
  const UINT faces = type == D3DRTYPE_TEXTURE ? 1 : 6, levels = pBaseTexture->GetLevelCount();
  if (SrcLevel >= levels) return D3DERR_INVALIDCALL;
  for (UINT f = 0; f < faces; ++f) {
    Picture prev;
    {
      // The inner block releases this surface as soon as its pixels are copied, before the lower
      // levels are opened.
      Ref<IDirect3DSurface9> s;
      HRESULT hr = get(pBaseTexture, f, SrcLevel, &s);
      if (FAILED(hr)) return hr;
      hr = ReadSurface(s, nullptr, &prev, nullptr);
      if (FAILED(hr)) return hr;
    }
    for (UINT i = SrcLevel + 1; i < levels; ++i) {
      Ref<IDirect3DSurface9> s;
      HRESULT hr = get(pBaseTexture, f, i, &s);
      if (FAILED(hr)) return hr;
      D3DSURFACE_DESC desc;
      hr = s->GetDesc(&desc);
      if (FAILED(hr)) return hr;
      // Each level is scaled from the picture of the one above, which is still in memory, so
      // nothing is read back from the texture.
      prev = Resample(prev, desc.Width, desc.Height, filter);
      hr = WriteSurface(s, nullptr, prev, D3DX_FILTER_NONE, 0);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// ---- Saving

HRESULT D3DXSaveSurfaceToFileInMemory(LPD3DXBUFFER* ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                      LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY*, const RECT* pSrcRect) {
  using namespace d3dx;
  if (!ppDestBuf || !pSrcSurface) return D3DERR_INVALIDCALL;
  Picture pic;
  D3DFORMAT fmt;
  HRESULT hr = ReadSurface(pSrcSurface, pSrcRect, &pic, &fmt);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> bytes;
  // The surface format decides whether the encoder is told about alpha, as the picture itself does
  // not show whether the source had any.
  hr = EncodeImage(DestFormat, pic, HasAlpha(fmt), &bytes);
  if (FAILED(hr)) return hr;
  LPD3DXBUFFER buf;
  hr = D3DXCreateBuffer(static_cast<DWORD>(bytes.size()), &buf);
  if (FAILED(hr)) return hr;
  // The buffer has its own copy of the encoded bytes, and the caller receives its only reference
  // and must release it.
  std::memcpy(buf->GetBufferPointer(), bytes.data(), bytes.size());
  *ppDestBuf = buf;
  return S_OK;
}

HRESULT D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat, LPDIRECT3DSURFACE9 pSrcSurface,
                               const PALETTEENTRY* pSrcPalette, const RECT* pSrcRect) {
  if (!pDestFile) return D3DERR_INVALIDCALL;
  d3dx::Ref<ID3DXBuffer> buf;
  HRESULT hr = D3DXSaveSurfaceToFileInMemory(&buf, DestFormat, pSrcSurface, pSrcPalette, pSrcRect);
  if (FAILED(hr)) return hr;
  // This pointer belongs to the buffer and is valid only while buf holds it. The bytes are copied
  // into the vector before buf goes out of scope.
  const BYTE* p = static_cast<const BYTE*>(buf->GetBufferPointer());
  return d3dx::WriteWholeFile(pDestFile, std::vector<BYTE>(p, p + buf->GetBufferSize()));
}

HRESULT D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat, LPDIRECT3DBASETEXTURE9 pSrcTexture,
                               const PALETTEENTRY* pSrcPalette) {
  if (!pDestFile || !pSrcTexture) return D3DERR_INVALIDCALL;
  const D3DRESOURCETYPE type = pSrcTexture->GetType();
  if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return D3DERR_INVALIDCALL;
  d3dx::Ref<IDirect3DSurface9> s;
  // Only level 0 of face 0 is saved, so for a cube map the file holds the positive X face. The
  // getter is chosen by type because each one casts without checking.
  HRESULT hr = (type == D3DRTYPE_TEXTURE ? d3dx::TextureSurface : d3dx::CubeSurface)(pSrcTexture, 0, 0, &s);
  if (FAILED(hr)) return hr;
  return D3DXSaveSurfaceToFileA(pDestFile, DestFormat, s, pSrcPalette, nullptr);
}
