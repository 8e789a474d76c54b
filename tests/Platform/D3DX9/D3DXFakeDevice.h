// An in-memory device with the documented lock rules (DEFAULT-pool resources without
// DYNAMIC cannot be locked), so the D3DX texture functions can be checked on their own.
#pragma once

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "D3DX9/D3DXPixels.h"
#include "D3DXNullInterfaces.h"

namespace d3dxfake {

// Reference counting shared by the fakes. The count starts at 1, so whoever creates an object owns
// its first reference, and the Release that brings the count to 0 deletes it. An object whose
// count may reach 0 must therefore have been made with new.
template <typename Base>
struct Counted : public Base {
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    // The output pointer is cleared even though the query fails, so a caller that ignores the
    // result is left with null and not a stale pointer.
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs is gone once the object has deleted itself.
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
};

// One mip level, cube face level or plain surface. The pixels sit in a vector in the layout of
// desc.Format, with rows Pitch() bytes apart and no gap between them. LockRect hands out a pointer
// straight into that vector.
struct Surface : public Counted<NullDirect3DSurface9> {
  D3DSURFACE_DESC desc{};
  std::vector<BYTE> bytes;
  bool locked = false;
  // Counts the successful locks taken without D3DLOCK_READONLY, so a test can tell whether a
  // surface was opened for writing.
  int writeLocks = 0;

  Surface(UINT w, UINT h, D3DFORMAT f, D3DPOOL pool, DWORD usage) {
    desc.Format = f;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = usage;
    desc.Pool = pool;
    desc.Width = w;
    desc.Height = h;
    // The contents start as zeros, so a surface that was never written reads the same on each run.
    bytes.assign(d3dx::SurfaceBytes(f, w, h), 0);
  }
  size_t Pitch() const { return d3dx::RowBytes(desc.Format, desc.Width); }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* d) override {
    *d = desc;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* lr, const RECT* r, DWORD flags) override {
    // A second lock before UnlockRect fails too, so a forgotten unlock shows up at the next lock.
    if (locked || (desc.Pool == D3DPOOL_DEFAULT && !(desc.Usage & D3DUSAGE_DYNAMIC))) return D3DERR_INVALIDCALL;
    size_t offset = 0;
    if (r) {
      // right and bottom are exclusive, so they may equal the width and height. Empty and inverted
      // rectangles are refused. A refused lock leaves lr, locked and writeLocks untouched.
      if (r->left < 0 || r->top < 0 || r->right > static_cast<LONG>(desc.Width) ||
          r->bottom > static_cast<LONG>(desc.Height) || r->left >= r->right || r->top >= r->bottom)
        return D3DERR_INVALIDCALL;
      const bool dxt = d3dx::IsCompressed(desc.Format);
      const size_t bpp = d3dx::BitsPerPixel(desc.Format) / 8;
      // In a compressed format one pitch covers a row of 4x4 blocks, so the offset counts blocks:
      // with DXT1 and a pitch of 16, left 4 and top 4 give 16 * 1 + 1 * 8 = 24. Otherwise it
      // counts pixels: at 32 bits with a pitch of 40, left 2 and top 3 give 120 + 8 = 128.
      offset = dxt ? Pitch() * (r->top / 4) + (r->left / 4) * (desc.Format == D3DFMT_DXT1 ? 8 : 16)
                   : Pitch() * r->top + bpp * r->left;
    }
    lr->Pitch = static_cast<INT>(Pitch());
    lr->pBits = bytes.data() + offset;
    locked = true;
    if (!(flags & D3DLOCK_READONLY)) ++writeLocks;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect() override {
    // Unlocking a surface that is not locked is an error, so unbalanced lock and unlock pairs are
    // noticed.
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    return D3D_OK;
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  // Reads one pixel as 0xAARRGGBB for checks in tests. It goes to bytes directly and not through
  // LockRect, so it also works on DEFAULT-pool surfaces that cannot be locked, and it changes
  // neither locked nor writeLocks. The whole surface is decoded for each call, which is fine at
  // test sizes.
  DWORD Argb(UINT x, UINT y) const {
    d3dx::Picture p;
    d3dx::ReadPixels(desc.Format, bytes.data(), Pitch(), desc.Width, desc.Height, &p);
    D3DXCOLOR c(p.at(x, y).r, p.at(x, y).g, p.at(x, y).b, p.at(x, y).a);
    return static_cast<DWORD>(c);
  }
};

// Builds the levels from largest to smallest, halving each side with rounding down and stopping at
// 1: 5x2, 2x1, 1x1. Each surface arrives with a count of 1, and that reference passes to the
// texture that stores the vector.
inline std::vector<Surface*> MakeChain(UINT w, UINT h, UINT levels, D3DFORMAT f, D3DPOOL pool, DWORD usage) {
  std::vector<Surface*> chain;
  for (UINT i = 0; i < levels; ++i) {
    chain.push_back(new Surface(w, h, f, pool, usage));
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  return chain;
}

// Number of levels down to and including 1x1, using the same halving as MakeChain. For 8x2 the
// sizes are 8x2, 4x1, 2x1 and 1x1, so the result is 4.
inline UINT ChainLength(UINT w, UINT h) {
  UINT n = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++n;
  }
  return n;
}

// Holds one reference to each level surface and passes locks and descriptions on to it.
struct Texture : public Counted<NullDirect3DTexture9> {
  std::vector<Surface*> levels;
  ~Texture() {
    // Release and not delete, because a caller may still hold a surface from GetSurfaceLevel; that
    // surface then outlives the texture.
    for (Surface* s : levels) s->Release();
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return static_cast<DWORD>(levels.size()); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT l, D3DSURFACE_DESC* d) override {
    if (l >= levels.size()) return D3DERR_INVALIDCALL;
    return levels[l]->GetDesc(d);
  }
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT l, IDirect3DSurface9** s) override {
    if (l >= levels.size()) return D3DERR_INVALIDCALL;
    // The caller gets a reference of its own and must Release it.
    levels[l]->AddRef();
    *s = levels[l];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRect(UINT l, D3DLOCKED_RECT* lr, const RECT* r, DWORD f) override {
    // The lock state lives in the surface, so a lock taken through the texture also blocks one
    // taken through GetSurfaceLevel on the same level, while other levels stay free.
    return l < levels.size() ? levels[l]->LockRect(lr, r, f) : D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT l) override {
    return l < levels.size() ? levels[l]->UnlockRect() : D3DERR_INVALIDCALL;
  }
};

struct CubeTexture : public Counted<NullDirect3DCubeTexture9> {
  // Indexed first by the D3DCUBEMAP_FACES value, 0 to 5, then by mip level.
  std::vector<Surface*> faces[6];
  ~CubeTexture() {
    for (auto& f : faces)
      for (Surface* s : f) s->Release();
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  // Face 0 answers for all six, since CreateCubeTexture gives every face a chain of the same
  // length and size.
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return static_cast<DWORD>(faces[0].size()); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT l, D3DSURFACE_DESC* d) override {
    if (l >= faces[0].size()) return D3DERR_INVALIDCALL;
    return faces[0][l]->GetDesc(d);
  }
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES f, UINT l, IDirect3DSurface9** s) override {
    // The face is checked before faces[f] is touched, so a bad face number never indexes the
    // array.
    if (f < 0 || f > 5 || l >= faces[f].size()) return D3DERR_INVALIDCALL;
    faces[f][l]->AddRef();
    *s = faces[f][l];
    return D3D_OK;
  }
};

struct Direct3D : public Counted<NullDirect3D9> {
  // The formats the device claims to support. CheckDeviceFormat and Device::Usable both read this
  // set, so what is reported and what texture creation accepts stay in step when a test changes
  // it.
  std::set<D3DFORMAT> formats;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE,
                                              D3DFORMAT f) override {
    return formats.count(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
};

struct Device : public Counted<NullDirect3DDevice9> {
  // The device owns the first reference and gives it up in its destructor. GetDirect3D adds one
  // for the caller, so the object can outlive the device.
  Direct3D* d3d = new Direct3D;
  // When set, GetDeviceCaps reports the power-of-two limits and Usable enforces them.
  bool pow2 = false;
  DWORD maxSize = 4096;
  // Number of UpdateTexture calls, so a test can see that a texture was filled by an upload and
  // not by a lock.
  int updates = 0;

  Device() {
    // D3DFMT_R8G8B8 and D3DFMT_P8 are not in the set, so 24-bit and palette pictures must be
    // converted before they can become textures here.
    d3d->formats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,  D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5,
                    D3DFMT_A4R4G4B4, D3DFMT_DXT1,     D3DFMT_DXT3,    D3DFMT_DXT5,     D3DFMT_R16F,
                    D3DFMT_G16R16F,  D3DFMT_A16B16G16R16F, D3DFMT_L8, D3DFMT_A8};
  }
  ~Device() { d3d->Release(); }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** p) override {
    d3d->AddRef();
    *p = d3d;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* c) override {
    // Everything is zeroed first, so any capability not set below reads as absent.
    std::memset(c, 0, sizeof *c);
    c->TextureCaps = D3DPTEXTURECAPS_MIPMAP | (pow2 ? D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_CUBEMAP_POW2 : 0);
    c->MaxTextureWidth = c->MaxTextureHeight = maxSize;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) override {
    std::memset(p, 0, sizeof *p);
    p->DeviceType = D3DDEVTYPE_HAL;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT, D3DDISPLAYMODE* m) override {
    std::memset(m, 0, sizeof *m);
    m->Format = D3DFMT_X8R8G8B8;
    return D3D_OK;
  }
  bool Usable(UINT w, UINT h, D3DFORMAT f) const {
    if (!d3d->formats.count(f) || w == 0 || h == 0 || w > maxSize || h > maxSize) return false;
    // w & (w - 1) clears the lowest set bit and gives 0 just for powers of two: 8 & 7 is 0, 6 & 5
    // is 4. Zero would pass as well, but the line above has already refused it.
    if (pow2 && ((w & (w - 1)) || (h & (h - 1)))) return false;
    return true;
  }
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                                          IDirect3DTexture9** out, HANDLE*) override {
    if (!Usable(w, h, f)) return D3DERR_INVALIDCALL;
    // Zero levels asks for the full chain down to 1x1. This has to be resolved before the check
    // below and before MakeChain, which would build an empty chain from 0.
    if (levels == 0) levels = ChainLength(w, h);
    if (levels > ChainLength(w, h)) return D3DERR_INVALIDCALL;
    Texture* t = new Texture;
    t->levels = MakeChain(w, h, levels, f, pool, usage);
    *out = t;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT e, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                                              IDirect3DCubeTexture9** out, HANDLE*) override {
    if (!Usable(e, e, f)) return D3DERR_INVALIDCALL;
    if (levels == 0) levels = ChainLength(e, e);
    CubeTexture* c = new CubeTexture;
    for (auto& face : c->faces) face = MakeChain(e, e, levels, f, pool, usage);
    *out = c;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT f, D3DPOOL pool,
                                                        IDirect3DSurface9** out, HANDLE*) override {
    *out = new Surface(w, h, f, pool, 0);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override {
    ++updates;
    // The type of src decides the cast for both pointers, so src and dst must be the same kind of
    // texture and both must be fakes from this header.
    if (src->GetType() == D3DRTYPE_TEXTURE) {
      auto* s = static_cast<Texture*>(src);
      auto* d = static_cast<Texture*>(dst);
      // The bytes are copied straight into the surfaces, past LockRect, which is how a
      // DEFAULT-pool texture gets its pixels. Whole vectors are assigned, so matching levels must
      // have the same size and format. The shorter chain ends the copy.
      for (size_t i = 0; i < d->levels.size() && i < s->levels.size(); ++i) d->levels[i]->bytes = s->levels[i]->bytes;
    } else {
      auto* s = static_cast<CubeTexture*>(src);
      auto* d = static_cast<CubeTexture*>(dst);
      for (int f = 0; f < 6; ++f)
        for (size_t i = 0; i < d->faces[f].size(); ++i) d->faces[f][i]->bytes = s->faces[f][i]->bytes;
    }
    return D3D_OK;
  }
};

}  // namespace d3dxfake
