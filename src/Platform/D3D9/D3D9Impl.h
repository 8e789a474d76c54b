// Implementation classes of the Direct3D 9 stand-in (private to the library).
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Formats.h"
#include "D3D9/D3D9Gl.h"
#include "D3D9/D3D9Present.h"
#include "D3D9/D3D9Test.h"

namespace d3d9impl {

using UINT64 = uint64_t;
using INT64 = int64_t;

class DeviceImpl;
class Direct3D9Impl;

// One log line on stderr: bad calls report themselves, as the debug runtime would.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The process-wide EGL display (surfaceless when headless) and context creation (sharing the
// objects of `share` when given).
EGLDisplay SharedDisplay();
EGLContext CreateContext(int* major, int* minor, EGLContext share = EGL_NO_CONTEXT);
void MakeCurrent(EGLContext context);

// Reference counts of a device child. Public references are the COM ones; a public reference
// also holds one on the device. Bind references are the device's own (bound textures, streams,
// targets): they keep the object alive without keeping the device alive, so a device released
// with objects still bound frees them. Children of a container (texture levels) count on the
// container. Implicit objects (the swap chain's back buffer, the automatic depth buffer) belong to
// the device and are never deleted by their counts.
class Object {
 public:
  Object(DeviceImpl* device, D3DPOOL pool, Object* container, bool implicit);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG PublicAddRef();
  ULONG PublicRelease();
  void BindAddRef();
  void BindRelease();
  ULONG PublicRefs() const { return container_ ? container_->PublicRefs() : publicRefs_; }
  DeviceImpl* Device() const { return device_; }
  D3DPOOL PoolOf() const { return pool_; }
  bool Implicit() const { return implicit_; }
  // Bytes the object occupies in (emulated) video memory.
  virtual UINT64 VideoBytes() const { return 0; }

 protected:
  DeviceImpl* device_;
  D3DPOOL pool_;
  Object* container_;
  bool implicit_;
  ULONG publicRefs_;
  ULONG bindRefs_ = 0;
};

#define HM_D3D9_UNKNOWN_METHODS                                       \
  ULONG AddRef() override { return PublicAddRef(); }                  \
  ULONG Release() override { return PublicRelease(); }

// Private data storage for IDirect3DResource9.
struct PrivateData {
  std::vector<std::pair<GUID, std::vector<BYTE>>> entries;
  HRESULT Set(REFGUID g, const void* data, DWORD size, DWORD flags);
  HRESULT Get(REFGUID g, void* data, DWORD* size);
  HRESULT Free(REFGUID g);
};

#define HM_D3D9_RESOURCE_METHODS(TYPE)                                                                     \
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;                                               \
  HRESULT SetPrivateData(REFGUID g, const void* p, DWORD s, DWORD f) override { return priv_.Set(g, p, s, f); } \
  HRESULT GetPrivateData(REFGUID g, void* p, DWORD* s) override { return priv_.Get(g, p, s); }            \
  HRESULT FreePrivateData(REFGUID g) override { return priv_.Free(g); }                                   \
  DWORD SetPriority(DWORD p) override {                                                                  \
    DWORD old = priority_;                                                                               \
    priority_ = p;                                                                                       \
    return old;                                                                                          \
  }                                                                                                      \
  DWORD GetPriority() override { return priority_; }                                                     \
  void PreLoad() override {}                                                                             \
  D3DRESOURCETYPE GetType() override { return TYPE; }

// Where a GL framebuffer attachment comes from.
struct GlAttachment {
  GLuint texture = 0;       // colour textures and texture levels
  GLenum target = GL_TEXTURE_2D;  // or a cube face
  GLint level = 0;
  GLuint renderbuffer = 0;  // depth-stencil surfaces
  bool operator==(const GlAttachment& o) const {
    return texture == o.texture && target == o.target && level == o.level && renderbuffer == o.renderbuffer;
  }
  bool operator!=(const GlAttachment& o) const { return !(*this == o); }
};

class TextureBase;
class SwapChainImpl;

// Allocates zeroed memory that is not written on construction: the pages of a large level come
// from the system as they are first touched, so a lock that writes a few rows costs those rows.
// Large blocks are mapped directly: memory the heap hands out again would have to be cleared
// (and its pages brought back) first. Under the address sanitizer every block comes from the heap,
// so that its bounds are checked.
#if defined(__SANITIZE_ADDRESS__)
#define HM_LEVELS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HM_LEVELS_FROM_HEAP 1
#endif
#endif
template <typename T>
struct ZeroedAllocator {
  using value_type = T;
#ifdef HM_LEVELS_FROM_HEAP
  static constexpr size_t kMapped = SIZE_MAX;
#else
  static constexpr size_t kMapped = 256 * 1024;  // bytes from which a block is mapped
#endif
  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p;
    if (n * sizeof(T) >= kMapped) {
      p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) p = nullptr;
    } else {
      p = std::calloc(n, sizeof(T));
    }
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) >= kMapped)
      munmap(p, n * sizeof(T));
    else
      std::free(p);
  }
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;  // default-initialised: the zero from calloc stays untouched
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  bool operator==(const ZeroedAllocator&) const { return true; }
  bool operator!=(const ZeroedAllocator&) const { return false; }
};
using LevelMemory = std::vector<BYTE, ZeroedAllocator<BYTE>>;

// A level (face) of a texture: memory copy for locks, and the GL texture it lives in.
struct Level {
  UINT width = 0, height = 0;
  LevelMemory memory;  // Direct3D layout; empty until needed, zero when made (resize)
  bool locked = false;
  bool lockReadOnly = false;
};

class SurfaceImpl : public IDirect3DSurface9, public Object {
 public:
  enum class Kind { TextureLevel, RenderTarget, DepthStencil, Plain };
  // A texture's level (face) surface.
  SurfaceImpl(DeviceImpl* device, TextureBase* container, UINT face, UINT level);
  // A standalone surface; with a chain, a buffer of that additional swap chain, which counts its
  // references on the chain (as texture levels do on their texture) and is its container.
  SurfaceImpl(DeviceImpl* device, Kind kind, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
              DWORD usage, D3DMULTISAMPLE_TYPE ms, DWORD msQuality, bool lockable, bool implicit,
              SwapChainImpl* chain = nullptr);
  ~SurfaceImpl() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HM_D3D9_UNKNOWN_METHODS
  HM_D3D9_RESOURCE_METHODS(D3DRTYPE_SURFACE)
  HRESULT GetContainer(REFIID riid, void** ppContainer) override;
  HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
  HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetDC(HDC* phdc) override;
  HRESULT ReleaseDC(HDC hdc) override;

  UINT64 VideoBytes() const override;
  Kind kind() const { return kind_; }
  const D3DSURFACE_DESC& desc() const { return desc_; }
  const FormatInfo* info() const { return info_; }
  bool HasGl() const;  // has a GL object (texture or renderbuffer)
  GlAttachment Attachment() const;
  TextureBase* texture() const { return container_tex_; }
  // Memory of a plain surface (or a lockable texture level), created on demand.
  Level* MemoryLevel();
  // Uploads memory to GL after a write.
  void Upload();
  // For Reset: re-creates the storage of an implicit surface with a new size.
  void Recreate(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD msQuality);
  // Samples of a multisampled render target or depth surface (a GL multisample renderbuffer);
  // 0 for a single-sampled one.
  UINT samples() const { return samples_; }
  // The single-sampled copy a multisampled colour surface resolves into before it is read
  // (made on first use, the surface's size and format); 0 for other surfaces.
  GLuint ResolveTexture();
  // Exchanges the GL storage with a surface of the same size and format (a swap chain's flip).
  // A GL write into this surface (render, clear, copy): automatic mipmaps follow level 0.
  inline void Written();
  void SwapStorage(SurfaceImpl* other) {
    std::swap(glTexture_, other->glTexture_);
    std::swap(glRenderbuffer_, other->glRenderbuffer_);
  }

 private:
  void CreateGl();
  void DestroyGl();

  Kind kind_;
  D3DSURFACE_DESC desc_{};
  const FormatInfo* info_ = nullptr;
  TextureBase* container_tex_ = nullptr;
  SwapChainImpl* chain_ = nullptr;
  UINT face_ = 0, level_ = 0;
  bool lockable_ = false;
  GLuint glTexture_ = 0;
  GLuint glRenderbuffer_ = 0;
  GLuint glResolve_ = 0;
  UINT samples_ = 0;
  Level own_;  // memory of standalone surfaces
  PrivateData priv_;
  DWORD priority_ = 0;
};

// Shared part of 2D and cube textures.
class TextureBase : public Object {
 public:
  TextureBase(DeviceImpl* device, bool cube, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
              D3DPOOL pool, const FormatInfo* info);
  ~TextureBase() override;

  bool cube() const { return cube_; }
  UINT levelCount() const { return levels_; }
  DWORD usage() const { return usage_; }
  D3DFORMAT format() const { return format_; }
  const FormatInfo* info() const { return info_; }
  GLuint glTexture() const { return glTexture_; }
  // Managed textures get their GL storage when first used (bound, or a level attached), from
  // their memory: creating and filling them costs no GL work, as on the device, where the
  // runtime uploads managed resources to video memory when they are first needed.
  void Realize() {
    if (deferred_) RealizeDeferred();
  }
  bool HasGl() const { return glTexture_ != 0 || deferred_; }
  GLenum glTarget() const { return cube_ ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D; }
  GLenum FaceTarget(UINT face) const { return cube_ ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D; }
  Level& level(UINT face, UINT lvl) { return levelData_[face * levels_ + lvl]; }
  bool Lockable() const;
  void LevelDesc(UINT lvl, D3DSURFACE_DESC* d) const;
  // Shared bodies of the 2D and cube interfaces' SetLOD, SetAutoGenFilterType, GetLevelDesc.
  DWORD SetLODShared(DWORD n);
  HRESULT SetAutoGenFilterShared(D3DTEXTUREFILTERTYPE f);
  HRESULT GetLevelDescShared(UINT lvl, D3DSURFACE_DESC* d) const;
  HRESULT LockLevel(UINT face, UINT lvl, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT UnlockLevel(UINT face, UINT lvl);
  SurfaceImpl* Surface(UINT face, UINT lvl);
  void UploadLevel(UINT face, UINT lvl);
  void EnsureMemory(UINT face, UINT lvl);
  UINT64 VideoBytes() const override;
  void GenerateMips();
  // Automatic mipmaps (not for block formats, which GL cannot filter into levels): the lower
  // levels follow level 0 lazily, regenerated when the texture is next sampled, so uploads and
  // renders into level 0 cost nothing until then.
  bool AutoGenerates() const { return (usage_ & D3DUSAGE_AUTOGENMIPMAP) && !info_->block; }
  void LevelZeroWritten() { mipsStale_ = AutoGenerates(); }
  // Levels a sampler reaches: the whole hidden chain of automatic mipmaps.
  UINT SampledLevels() const;
  // Regenerates stale levels of this texture, bound on the active unit, from level 0 (GL
  // generates from the base level, which MAXMIPLEVEL may have moved).
  void RefreshMips() {
    if (!mipsStale_) return;
    glTexParameteri(glTarget(), GL_TEXTURE_BASE_LEVEL, 0);
    glGenerateMipmap(glTarget());
    sampler.valid = false;
    mipsStale_ = false;
  }
  // Sampler parameters last applied to this GL texture (per-texture in GL).
  struct SamplerShadow {
    DWORD addressU = 0, addressV = 0, addressW = 0, mag = 0, min = 0, mip = 0, maxLevel = ~0u, aniso = 0;
    DWORD border = 0;
    DWORD lodBias = 0;
    bool valid = false;
  } sampler;
  DWORD lod = 0;
  D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;

 protected:
  bool cube_;
  UINT width_, height_, levels_;
  DWORD usage_;
  D3DFORMAT format_;
  const FormatInfo* info_;
  void CreateGl();
  void RealizeDeferred();

  GLuint glTexture_ = 0;
  bool deferred_ = false;
  bool mipsStale_ = false;
  std::vector<Level> levelData_;
  std::vector<SurfaceImpl*> surfaces_;
  PrivateData priv_;
  DWORD priority_ = 0;
};

class TextureImpl : public IDirect3DTexture9, public TextureBase {
 public:
  TextureImpl(DeviceImpl* d, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
              const FormatInfo* info)
      : TextureBase(d, false, w, h, levels, usage, fmt, pool, info) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HM_D3D9_UNKNOWN_METHODS
  HM_D3D9_RESOURCE_METHODS(D3DRTYPE_TEXTURE)
  DWORD SetLOD(DWORD n) override;
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return levels_; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter; }
  void GenerateMipSubLevels() override { GenerateMips(); }
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect(UINT Level) override;
  HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }
};

class CubeTextureImpl : public IDirect3DCubeTexture9, public TextureBase {
 public:
  CubeTextureImpl(DeviceImpl* d, UINT edge, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                  const FormatInfo* info)
      : TextureBase(d, true, edge, edge, levels, usage, fmt, pool, info) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HM_D3D9_UNKNOWN_METHODS
  HM_D3D9_RESOURCE_METHODS(D3DRTYPE_CUBETEXTURE)
  DWORD SetLOD(DWORD n) override;
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return levels_; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter; }
  void GenerateMipSubLevels() override { GenerateMips(); }
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                   DWORD Flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
  HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }
};

void SurfaceImpl::Written() {
  if (container_tex_ && level_ == 0) container_tex_->LevelZeroWritten();
}

// Maps a base-texture interface pointer to our texture (null for foreign pointers).
TextureBase* AsTexture(IDirect3DBaseTexture9* t);

// Vertex and index buffers: a memory copy for locks (reads included) and a GL buffer.
class BufferBase : public Object {
 public:
  BufferBase(DeviceImpl* d, UINT length, DWORD usage, D3DPOOL pool, bool index);
  ~BufferBase() override;
  HRESULT LockRange(UINT offset, UINT size, void** data, DWORD flags, const char* what);
  HRESULT UnlockRange(const char* what);
  UINT length() const { return length_; }
  DWORD usage() const { return usage_; }
  GLuint glBuffer() const { return glBuffer_; }
  const BYTE* memory() const { return memory_.data(); }
  UINT64 VideoBytes() const override { return pool_ == D3DPOOL_SYSTEMMEM ? 0 : length_; }
  // Uploads any range written since the last upload (before a draw reads the GL buffer).
  void Flush();

 protected:
  UINT length_;
  DWORD usage_;
  bool index_;
  std::vector<BYTE> memory_;
  GLuint glBuffer_ = 0;
  int lockCount_ = 0;
  UINT dirtyBegin_ = 0, dirtyEnd_ = 0;
  bool discardPending_ = false;
  PrivateData priv_;
  DWORD priority_ = 0;
};

class VertexBufferImpl : public IDirect3DVertexBuffer9, public BufferBase {
 public:
  VertexBufferImpl(DeviceImpl* d, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
      : BufferBase(d, length, usage, pool, false), fvf_(fvf) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HM_D3D9_UNKNOWN_METHODS
  HM_D3D9_RESOURCE_METHODS(D3DRTYPE_VERTEXBUFFER)
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override {
    return LockRange(OffsetToLock, SizeToLock, ppbData, Flags, "IDirect3DVertexBuffer9::Lock");
  }
  HRESULT Unlock() override { return UnlockRange("IDirect3DVertexBuffer9::Unlock"); }
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

 private:
  DWORD fvf_;
};

class IndexBufferImpl : public IDirect3DIndexBuffer9, public BufferBase {
 public:
  IndexBufferImpl(DeviceImpl* d, UINT length, DWORD usage, D3DFORMAT fmt, D3DPOOL pool)
      : BufferBase(d, length, usage, pool, true), format_(fmt) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HM_D3D9_UNKNOWN_METHODS
  HM_D3D9_RESOURCE_METHODS(D3DRTYPE_INDEXBUFFER)
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
  HRESULT Unlock() override { return UnlockRange("IDirect3DIndexBuffer9::Unlock"); }
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
  D3DFORMAT format() const { return format_; }
  // Smallest and largest index in [start, start + count) (in range: the caller checked), cached
  // per range until a write lock touches it, so a draw need not scan its indices every time.
  void IndexBounds(UINT start, UINT count, UINT* lo, UINT* hi);

 private:
  struct Bounds {
    UINT start, count, lo, hi;
  };
  D3DFORMAT format_;
  std::vector<Bounds> bounds_;
};

// A swap chain: back buffer (an FBO-attachable texture) and the front buffer it is copied to.
class SwapChainImpl : public IDirect3DSwapChain9, public Object {
 public:
  SwapChainImpl(DeviceImpl* d, const D3DPRESENT_PARAMETERS& pp, bool implicit);
  ~SwapChainImpl() override;
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HM_D3D9_UNKNOWN_METHODS
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                  const RGNDATA* pDirtyRegion, DWORD dwFlags) override;
  HRESULT GetFrontBufferData(IDirect3DSurface9* pDestSurface) override;
  HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
  HRESULT GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;

  SurfaceImpl* backBuffer() const { return back_; }
  SurfaceImpl* frontBuffer() const { return front_; }
  const D3DPRESENT_PARAMETERS& params() const { return pp_; }
  // Re-creates the buffers for new parameters (device Reset).
  void Resize(const D3DPRESENT_PARAMETERS& pp);
  D3DGAMMARAMP gamma{};

 private:
  void CreateBuffers();
  void DestroyBuffers();
  D3DPRESENT_PARAMETERS pp_;
  SurfaceImpl* back_ = nullptr;
  SurfaceImpl* front_ = nullptr;
};

// Completes a present parameter block the way the runtime does (zero sizes from the window,
// unknown format from the desktop, counts at least one).
bool NormalizePresentParameters(D3DPRESENT_PARAMETERS* pp, const char* caller);

// GL_RENDERER of the process's GL (one context made and dropped on the first call).
const std::string& RendererName();
bool SoftwareRasterizer(const std::string& renderer);
// Anisotropic filtering is offered only on hardware: Mesa's software rasterizers take seconds
// per draw over geometry that crosses the near plane at grazing angles (a pond's mirrored bank),
// so there the caps leave it out and ANISOTROPIC filter states sample linearly.
bool AnisotropicFiltering();
// Multisampling as the GL offers it: the most samples of a renderbuffer (GL_MAX_SAMPLES, at most
// 16, or the test override's lower bound), whether a format takes a type and quality, and the
// samples a type stands for (0 for none; the non-maskable type's quality q is 2 << q samples).
UINT MaxSamples();
DWORD NonmaskableLevels();
bool MultiSampleAvailable(const FormatInfo* f, D3DMULTISAMPLE_TYPE type, DWORD quality);
UINT SampleCount(D3DMULTISAMPLE_TYPE type, DWORD quality);
// The process's test-configurable caps.
D3DCAPS9 MakeCaps(UINT adapter);
Platform::D3D9Test::CapsOverride& CurrentCaps();
// The desktop of adapter 0: the primary monitor's current mode, or HOLLOWMERE_DISPLAY=WxH (1280x720)
// headless.
void DesktopSize(UINT* width, UINT* height);
void HeadlessDesktopSize(UINT* width, UINT* height);

// Adapters (D3D9X11.cpp): one per XRandR monitor of every X screen, the primary monitor first,
// with the modes of its output; one virtual adapter with a fixed list of common modes headless.
// All the adapters of a display form one adapter group, adapter 0 its master.
struct AdapterInfo {
  std::vector<D3DDISPLAYMODE> modes;  // sorted by width, height, refresh; each once
  D3DDISPLAYMODE current{};
  HMONITOR monitor = nullptr;  // the windowing layer's monitor (the primary for adapter 0)
  int screen = -1;             // its X screen, -1 headless
};
std::vector<AdapterInfo> QueryAdapters();
// The current mode of a monitor (nullptr: the primary one); false headless or for a monitor
// that is gone.
bool X11MonitorMode(HMONITOR monitor, D3DDISPLAYMODE* mode);
// Used when no provider is registered: window sizes from the windowing layer, frames into the
// window's X window (nothing shown headless).
Platform::D3D9PresentTarget* DefaultPresentTarget();

// Size in bytes of one vertex of an FVF; 0 for an invalid one (also used by D3DX).
UINT FvfSize(DWORD fvf);

// Adjugate (transposed cofactors) and determinant of a 4x4 matrix, in double (also used by D3DX).
void MatrixAdjugate(const D3DMATRIX& a, double inv[16], double* det);

// Levels of a full mip chain down to 1 x 1 (also used by D3DX).
UINT FullMipChain(UINT w, UINT h);

}  // namespace d3d9impl
