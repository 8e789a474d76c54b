// Device children: reference counts, surfaces, textures, buffers, swap chains.
#include <algorithm>

#include "D3D9/D3D9Device.h"
#include "D3D9/D3D9Impl.h"

namespace d3d9impl {

// ---------------------------------------------------------------------------------------------
Object::Object(DeviceImpl* device, D3DPOOL pool, Object* container, bool implicit)
    : device_(device), pool_(pool), container_(container), implicit_(implicit), publicRefs_(implicit ? 0 : 1) {
  // A standalone object registers with the device and holds one device reference while its public
  // count is above zero. An object with a container does neither, because the container does both
  // for it. Implicit objects start at 0, so they add nothing to the device's count until the
  // application obtains them.
  if (!container_) {
    device_->Register(this);
    if (publicRefs_) device_->AddRef();
  }
}

Object::~Object() {
  if (!container_) device_->Unregister(this);
}

// A contained object forwards to its container, so holding one mip level keeps the whole texture
// alive. The step from 0 to 1 takes the device reference again, which happens when an implicit or
// merely bound object is handed back to the application.
ULONG Object::PublicAddRef() {
  if (container_) return container_->PublicAddRef();
  if (publicRefs_++ == 0) device_->AddRef();
  return publicRefs_;
}

// Dropping the last public reference deletes the object only if no binding holds it and it is not
// implicit. A bound object lives on with a public count of 0 until BindRelease lets it go.
ULONG Object::PublicRelease() {
  if (container_) return container_->PublicRelease();
  if (publicRefs_ == 0) {
    Log("Release of an object with no references");
    return 0;
  }
  ULONG r = --publicRefs_;
  if (r == 0) {
    // The device pointer is copied first because the object may be gone by the time it is used.
    // The device's reference is released last: the object's destructor still calls Unregister on
    // the device, and this release may be the device's final one.
    DeviceImpl* d = device_;
    if (bindRefs_ == 0 && !implicit_) delete this;
    d->Release();
  }
  return r;
}

// Binding references are counted apart from the public ones, so they keep an object alive without
// changing the count the application sees or the device's own count.
void Object::BindAddRef() {
  if (container_) return container_->BindAddRef();
  ++bindRefs_;
}

void Object::BindRelease() {
  if (container_) return container_->BindRelease();
  if (bindRefs_ == 0) return;
  // This is the other half of PublicRelease: whichever of the two counts reaches zero last deletes
  // the object.
  if (--bindRefs_ == 0 && publicRefs_ == 0 && !implicit_) delete this;
}

// Stores a copy of the bytes, so the caller's buffer may go away afterwards. An existing entry for
// the GUID is freed first, which keeps at most one entry per GUID; when there was none, the
// NOTFOUND from Free is of no interest here.
HRESULT PrivateData::Set(REFGUID g, const void* data, DWORD size, DWORD) {
  if (!data && size) return D3DERR_INVALIDCALL;
  Free(g);
  entries.emplace_back(g, std::vector<BYTE>(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size));
  return D3D_OK;
}

// Supports the usual two-step call: a null data pointer returns the size needed. With a 16-byte
// entry and a buffer of 8, nothing is copied, *size becomes 16 and the result is D3DERR_MOREDATA.
HRESULT PrivateData::Get(REFGUID g, void* data, DWORD* size) {
  if (!size) return D3DERR_INVALIDCALL;
  for (auto& e : entries) {
    if (!(e.first == g)) continue;
    DWORD need = static_cast<DWORD>(e.second.size());
    if (!data) {
      *size = need;
      return D3D_OK;
    }
    if (*size < need) {
      *size = need;
      return D3DERR_MOREDATA;
    }
    std::memcpy(data, e.second.data(), need);
    *size = need;
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

HRESULT PrivateData::Free(REFGUID g) {
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->first == g) {
      // The erase invalidates the iterator, so the loop must be left at once.
      entries.erase(it);
      return D3D_OK;
    }
  return D3DERR_NOTFOUND;
}

namespace {
// The device is returned with a reference added, which the caller has to release.
HRESULT GetDeviceOf(Object* o, IDirect3DDevice9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = o->Device()->Iface();
  (*pp)->AddRef();
  return D3D_OK;
}

// Empty and inverted rectangles are refused. The sign checks come first so that the casts to UINT
// are sound: right and bottom are above left and top, which are at least 0. For a 64x64 level,
// (0,0)-(64,64) passes and a right edge of 65 does not.
bool ValidRect(const RECT* r, UINT w, UINT h) {
  return r->left >= 0 && r->top >= 0 && r->left < r->right && r->top < r->bottom &&
         static_cast<UINT>(r->right) <= w && static_cast<UINT>(r->bottom) <= h;
}
}  // namespace

#define HM_D3D9_GETDEVICE(CLASS) \
  HRESULT CLASS::GetDevice(IDirect3DDevice9** pp) { return GetDeviceOf(this, pp); }

HM_D3D9_GETDEVICE(SurfaceImpl)
HM_D3D9_GETDEVICE(TextureImpl)
HM_D3D9_GETDEVICE(CubeTextureImpl)
HM_D3D9_GETDEVICE(VertexBufferImpl)
HM_D3D9_GETDEVICE(IndexBufferImpl)

// ---------------------------------------------------------------------------------------------
SurfaceImpl::SurfaceImpl(DeviceImpl* device, TextureBase* container, UINT face, UINT level)
    : Object(device, container->PoolOf(), container, false),
      kind_(Kind::TextureLevel),
      info_(container->info()),
      container_tex_(container),
      face_(face),
      level_(level) {
  // A texture level has no GL object or pixels of its own; it copies its description once and
  // sends every later access to the container by face and level.
  container->LevelDesc(level, &desc_);
}

SurfaceImpl::SurfaceImpl(DeviceImpl* device, Kind kind, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                         DWORD usage, D3DMULTISAMPLE_TYPE ms, DWORD msQuality, bool lockable, bool implicit,
                         SwapChainImpl* chain)
    : Object(device, pool, chain, implicit),
      kind_(kind),
      info_(GetFormatInfo(format)),
      chain_(chain),
      lockable_(lockable) {
  desc_.Format = format;
  desc_.Type = D3DRTYPE_SURFACE;
  desc_.Usage = usage;
  desc_.Pool = pool;
  desc_.MultiSampleType = ms;
  desc_.MultiSampleQuality = msQuality;
  desc_.Width = width;
  desc_.Height = height;
  own_.width = width;
  own_.height = height;
  // Plain surfaces keep samples_ at 0, which the rest of the class reads as not multisampled.
  if (kind == Kind::RenderTarget || kind == Kind::DepthStencil) samples_ = SampleCount(ms, msQuality);
  CreateGl();
}

SurfaceImpl::~SurfaceImpl() { DestroyGl(); }

namespace {
// A single-level texture a surface renders into (on the spare unit 7, which is left unbound).
GLuint NewTargetTexture(const FormatInfo& info, UINT width, UINT height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0 + 7);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, info.internalFormat, width, height, 0, info.glFormat, info.glType, nullptr);
  // GL's default minification filter expects mipmaps, and a texture with one level would be
  // incomplete under it. Limiting the highest level to 0 makes this single level a complete
  // texture.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  return texture;
}
}  // namespace

void SurfaceImpl::CreateGl() {
  // Texture levels use the container's texture and plain surfaces live in memory, so neither needs
  // a GL object here.
  if (kind_ == Kind::TextureLevel || kind_ == Kind::Plain) return;
  device_->Current();
  // Any multisampled surface, colour or depth, becomes a renderbuffer. Single-sampled depth is a
  // renderbuffer too, and single-sampled colour is a texture, so exactly one of glTexture_ and
  // glRenderbuffer_ is set.
  if (samples_) {
    // GL gives at least the samples asked for, up to its most.
    glGenRenderbuffers(1, &glRenderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, glRenderbuffer_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(samples_), info_->internalFormat,
                                     desc_.Width, desc_.Height);
  } else if (kind_ == Kind::DepthStencil) {
    glGenRenderbuffers(1, &glRenderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, glRenderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, info_->internalFormat, desc_.Width, desc_.Height);
  } else {
    glTexture_ = NewTargetTexture(*info_, desc_.Width, desc_.Height);
  }
}

void SurfaceImpl::DestroyGl() {
  // Surfaces without GL objects leave before the context is made current, which is the path taken
  // by texture levels when their texture is destroyed.
  if (!glTexture_ && !glRenderbuffer_ && !glResolve_) return;
  device_->Current();
  if (glTexture_) glDeleteTextures(1, &glTexture_);
  if (glRenderbuffer_) glDeleteRenderbuffers(1, &glRenderbuffer_);
  if (glResolve_) glDeleteTextures(1, &glResolve_);
  // The names are zeroed so that a second call does nothing and Recreate starts from an empty
  // state.
  glTexture_ = glRenderbuffer_ = glResolve_ = 0;
}

// Gives the single-sampled texture that goes with a multisampled colour surface, made on first
// request and kept until DestroyGl. The result is 0 for depth formats and for surfaces that are
// not multisampled. Only the storage is made here; no samples are copied into it.
GLuint SurfaceImpl::ResolveTexture() {
  if (!samples_ || info_->depth) return 0;
  if (!glResolve_) {
    device_->Current();
    glResolve_ = NewTargetTexture(*info_, desc_.Width, desc_.Height);
  }
  return glResolve_;
}

// Rebuilds the surface in place, so pointers to it stay valid across a change of size or format.
// The old GL objects go first, and the description, sample count and format must all be updated
// before CreateGl reads them.
void SurfaceImpl::Recreate(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD msQuality) {
  DestroyGl();
  desc_.Width = own_.width = width;
  desc_.Height = own_.height = height;
  desc_.Format = format;
  desc_.MultiSampleType = ms;
  desc_.MultiSampleQuality = msQuality;
  samples_ = kind_ == Kind::RenderTarget || kind_ == Kind::DepthStencil ? SampleCount(ms, msQuality) : 0;
  info_ = GetFormatInfo(format);
  // The memory copy has the old size and layout; emptied, it is allocated afresh by the next lock.
  own_.memory.clear();
  CreateGl();
}

HRESULT SurfaceImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DSurface9) {
    *ppv = static_cast<IDirect3DSurface9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT SurfaceImpl::GetContainer(REFIID riid, void** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  if (container_tex_) {
    // The cast goes through the concrete class, picked by cube(), because the texture's COM
    // interfaces belong to that class and not to TextureBase.
    IUnknown* u = container_tex_->cube() ? static_cast<IUnknown*>(static_cast<CubeTextureImpl*>(container_tex_))
                                         : static_cast<IUnknown*>(static_cast<TextureImpl*>(container_tex_));
    return u->QueryInterface(riid, pp);
  }
  if (chain_) return chain_->QueryInterface(riid, pp);
  // Standalone surfaces, including the buffers of the implicit swap chain, report the device as
  // their container.
  return device_->Iface()->QueryInterface(riid, pp);
}

HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = desc_;
  return D3D_OK;
}

bool SurfaceImpl::HasGl() const {
  if (container_tex_) return container_tex_->HasGl();
  return glTexture_ || glRenderbuffer_;
}

GlAttachment SurfaceImpl::Attachment() const {
  GlAttachment a;
  if (container_tex_) {
    // A managed texture is built without a GL texture, so it has to be realized before its name is
    // read; otherwise the attachment could carry the name 0.
    container_tex_->Realize();
    a.texture = container_tex_->glTexture();
    a.target = container_tex_->FaceTarget(face_);
    a.level = static_cast<GLint>(level_);
  } else {
    a.texture = glTexture_;
    a.renderbuffer = glRenderbuffer_;
  }
  return a;
}

// Returns the pixels held in memory, allocating them zeroed on first use. Standalone render
// targets and depth surfaces give null, since their contents live in GL; callers must handle that.
Level* SurfaceImpl::MemoryLevel() {
  if (container_tex_) {
    container_tex_->EnsureMemory(face_, level_);
    return &container_tex_->level(face_, level_);
  }
  if (kind_ != Kind::Plain) return nullptr;
  if (own_.memory.empty()) own_.memory.resize(LevelSize(*info_, own_.width, own_.height));
  return &own_;
}

void SurfaceImpl::Upload() {
  // Standalone surfaces have nothing to send: a plain one has no GL object, and a render target is
  // written back by UnlockRect.
  if (container_tex_) container_tex_->UploadLevel(face_, level_);
}

UINT64 SurfaceImpl::VideoBytes() const {
  // A texture level counts as 0 because its texture already adds up all its levels.
  if (container_tex_ || pool_ == D3DPOOL_SYSTEMMEM || pool_ == D3DPOOL_SCRATCH || !info_) return 0;
  // samples_ is 0 without multisampling, hence the minimum of 1; a 4-sample target counts four
  // times its single-sampled size.
  return LevelSize(*info_, desc_.Width, desc_.Height) * std::max(1u, samples_);
}

// Hands out a pointer into the surface's memory copy. A lockable render target is first read back
// from GL, and UnlockRect writes it back unless the lock was read-only. Only one lock may be open
// at a time.
HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (container_tex_) return container_tex_->LockLevel(face_, level_, locked, rect, flags);
  if (!locked) return D3DERR_INVALIDCALL;
  bool canLock = kind_ == Kind::Plain || (kind_ == Kind::RenderTarget && lockable_);
  if (!canLock || !info_) {
    Log("IDirect3DSurface9::LockRect: surface is not lockable");
    return D3DERR_INVALIDCALL;
  }
  if (own_.locked) {
    Log("IDirect3DSurface9::LockRect: surface already locked");
    return D3DERR_INVALIDCALL;
  }
  if (rect && !ValidRect(rect, desc_.Width, desc_.Height)) {
    Log("IDirect3DSurface9::LockRect: rectangle (%d,%d)-(%d,%d) outside %ux%u", rect->left, rect->top, rect->right,
        rect->bottom, desc_.Width, desc_.Height);
    return D3DERR_INVALIDCALL;
  }
  if (own_.memory.empty()) own_.memory.resize(LevelSize(*info_, own_.width, own_.height));
  if (kind_ == Kind::RenderTarget) {
    // The whole surface is read even when a part is locked, because UnlockRect uploads the whole
    // copy. With only the part read, stale memory would overwrite the remaining pixels.
    RECT all = {0, 0, static_cast<LONG>(desc_.Width), static_cast<LONG>(desc_.Height)};
    device_->ReadColor(this, all, own_.memory.data(), LevelPitch(*info_, own_.width), info_->glFormat, info_->glType);
  }
  UINT pitch = LevelPitch(*info_, own_.width);
  size_t off = 0;
  if (rect) {
    // In block-compressed formats the offset counts 4x4 blocks, and bytesPerPixel is the size of
    // one block. A rectangle at left 8, top 4 starts one pitch plus two blocks into the memory.
    if (info_->block)
      off = static_cast<size_t>(rect->top / 4) * pitch + static_cast<size_t>(rect->left / 4) * info_->bytesPerPixel;
    else
      off = static_cast<size_t>(rect->top) * pitch + static_cast<size_t>(rect->left) * info_->bytesPerPixel;
  }
  locked->pBits = own_.memory.data() + off;
  locked->Pitch = static_cast<INT>(pitch);
  own_.locked = true;
  // Remembered until the unlock, which has no flags of its own to tell whether anything was
  // written.
  own_.lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
  return D3D_OK;
}

HRESULT SurfaceImpl::UnlockRect() {
  if (container_tex_) return container_tex_->UnlockLevel(face_, level_);
  if (!own_.locked) {
    Log("IDirect3DSurface9::UnlockRect: surface not locked");
    return D3DERR_INVALIDCALL;
  }
  own_.locked = false;
  // Plain surfaces need no upload, since their memory is the only copy. Texture unit 7 is used so
  // that the textures bound for drawing stay as they are.
  if (kind_ == Kind::RenderTarget && !own_.lockReadOnly) {
    device_->Current();
    glActiveTexture(GL_TEXTURE0 + 7);
    glBindTexture(GL_TEXTURE_2D, glTexture_);
    d3d9impl::UploadLevel(*info_, GL_TEXTURE_2D, 0, desc_.Width, desc_.Height, own_.memory.data(),
                          LevelPitch(*info_, own_.width), false);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
  }
  return D3D_OK;
}

HRESULT SurfaceImpl::GetDC(HDC* phdc) {
  // The handle is cleared before failing, so a caller that ignores the result does not use a stale
  // one.
  if (phdc) *phdc = nullptr;
  Log("IDirect3DSurface9::GetDC: no GDI in this runtime");
  return D3DERR_INVALIDCALL;
}

HRESULT SurfaceImpl::ReleaseDC(HDC) { return D3DERR_INVALIDCALL; }

// ---------------------------------------------------------------------------------------------
TextureBase::TextureBase(DeviceImpl* device, bool cube, UINT width, UINT height, UINT levels, DWORD usage,
                         D3DFORMAT format, D3DPOOL pool, const FormatInfo* info)
    : Object(device, pool, nullptr, false),
      cube_(cube),
      width_(width),
      height_(height),
      levels_(levels),
      usage_(usage),
      format_(format),
      info_(info) {
  UINT faces = cube ? 6 : 1;
  // Levels are stored face by face, with index face * levels + level. In a cube texture with 3
  // levels, face 2 level 1 is entry 7.
  levelData_.resize(faces * levels);
  surfaces_.assign(faces * levels, nullptr);
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < levels; ++l) {
      Level& lv = level(f, l);
      // Each level halves the one above, and a side that reaches 0 stays at 1: level 7 of a 256x64
      // texture is 2x1.
      lv.width = std::max(1u, width >> l);
      lv.height = std::max(1u, height >> l);
    }
  // System-memory and scratch textures never get a GL texture from this constructor; their levels
  // live in memory alone.
  if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH) return;
  if (pool == D3DPOOL_MANAGED) {
    // A managed texture waits for its first use, so filling its levels beforehand costs no
    // uploads: UploadLevel returns while there is no GL texture, and CreateGl later sends whatever
    // memory the levels have.
    deferred_ = true;
    return;
  }
  CreateGl();
}

void TextureBase::RealizeDeferred() {
  deferred_ = false;
  CreateGl();
}

void TextureBase::CreateGl() {
  const FormatInfo* info = info_;
  const UINT faces = cube_ ? 6 : 1;
  device_->Current();
  glGenTextures(1, &glTexture_);
  glActiveTexture(GL_TEXTURE0 + 7);
  glBindTexture(glTarget(), glTexture_);
  // Without automatic mipmaps the limit is the last level that exists, which keeps the texture
  // complete. With them, GL's default of 1000 leaves room for generated levels beyond levels_.
  glTexParameteri(glTarget(), GL_TEXTURE_MAX_LEVEL, AutoGenerates() ? 1000 : levels_ - 1);
  // The format's swizzle maps the stored channels to those a shader reads; compressed formats keep
  // GL's default order.
  if (!info->block) {
    glTexParameteri(glTarget(), GL_TEXTURE_SWIZZLE_R, info->swizzle[0]);
    glTexParameteri(glTarget(), GL_TEXTURE_SWIZZLE_G, info->swizzle[1]);
    glTexParameteri(glTarget(), GL_TEXTURE_SWIZZLE_B, info->swizzle[2]);
    glTexParameteri(glTarget(), GL_TEXTURE_SWIZZLE_A, info->swizzle[3]);
  }
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < levels_; ++l) {
      // Levels with memory (a managed texture filled before its first use) start with it.
      Level& lv = level(f, l);
      const UINT pitch = LevelPitch(*info, lv.width);
      if (!lv.memory.empty()) {
        d3d9impl::UploadLevel(*info, FaceTarget(f), l, lv.width, lv.height, lv.memory.data(), pitch, true);
      } else if (info->block) {
        // A compressed level that was never filled is uploaded from a zeroed buffer of its full
        // size, whereas an uncompressed one is passed no data at all.
        std::vector<BYTE> zero(LevelSize(*info, lv.width, lv.height), 0);
        d3d9impl::UploadLevel(*info, FaceTarget(f), l, lv.width, lv.height, zero.data(), pitch, true);
      } else {
        d3d9impl::UploadLevel(*info, FaceTarget(f), l, lv.width, lv.height, nullptr, 0, true);
      }
    }
  // The levels below 0 have not been generated yet, so an automatic chain starts out stale.
  mipsStale_ = AutoGenerates();
  glBindTexture(glTarget(), 0);
  glActiveTexture(GL_TEXTURE0);
}

TextureBase::~TextureBase() {
  // The level surfaces belong to the texture. Their reference counts are forwarded here, so they
  // cannot delete themselves and must be deleted with it.
  for (SurfaceImpl* s : surfaces_) delete s;
  if (glTexture_) {
    device_->Current();
    glDeleteTextures(1, &glTexture_);
  }
}

bool TextureBase::Lockable() const {
  // DEFAULT-pool textures can be locked only if they are dynamic and not render targets; textures
  // in the other pools always can.
  return pool_ != D3DPOOL_DEFAULT || ((usage_ & D3DUSAGE_DYNAMIC) && !(usage_ & D3DUSAGE_RENDERTARGET));
}

void TextureBase::LevelDesc(UINT lvl, D3DSURFACE_DESC* d) const {
  // Indexing by level alone reads face 0, which is enough because all faces of a cube have the
  // same sizes.
  const Level& lv = levelData_[lvl];
  d->Format = format_;
  d->Type = D3DRTYPE_SURFACE;
  d->Usage = usage_;
  d->Pool = pool_;
  d->MultiSampleType = D3DMULTISAMPLE_NONE;
  d->MultiSampleQuality = 0;
  d->Width = lv.width;
  d->Height = lv.height;
}

// Allocates the level's memory, zero-filled, the first time it is needed. Memory that exists is
// left alone, so pointers given out by an open lock stay valid.
void TextureBase::EnsureMemory(UINT face, UINT lvl) {
  Level& lv = level(face, lvl);
  if (lv.memory.empty()) lv.memory.resize(LevelSize(*info_, lv.width, lv.height));
}

// Surfaces are made on first request and cached, so asking twice for a level gives the same
// object. No reference is added here; the callers that hand it to the application do that.
SurfaceImpl* TextureBase::Surface(UINT face, UINT lvl) {
  SurfaceImpl*& s = surfaces_[face * levels_ + lvl];
  if (!s) s = new SurfaceImpl(device_, this, face, lvl);
  return s;
}

HRESULT TextureBase::LockLevel(UINT face, UINT lvl, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked || lvl >= levels_ || face >= (cube_ ? 6u : 1u)) {
    Log("LockRect: bad level %u (texture has %u)", lvl, levels_);
    return D3DERR_INVALIDCALL;
  }
  if (!Lockable()) {
    Log("LockRect: a DEFAULT-pool texture without D3DUSAGE_DYNAMIC cannot be locked");
    return D3DERR_INVALIDCALL;
  }
  Level& lv = level(face, lvl);
  // Locks are tracked per face and level, so different levels may be locked at the same time.
  if (lv.locked) {
    Log("LockRect: level %u already locked", lvl);
    return D3DERR_INVALIDCALL;
  }
  if (rect && !ValidRect(rect, lv.width, lv.height)) {
    Log("LockRect: rectangle (%d,%d)-(%d,%d) outside level %u of %ux%u", rect->left, rect->top, rect->right,
        rect->bottom, lvl, lv.width, lv.height);
    return D3DERR_INVALIDCALL;
  }
  EnsureMemory(face, lvl);
  UINT pitch = LevelPitch(*info_, lv.width);
  size_t off = 0;
  if (rect) {
    // For an uncompressed format with 4 bytes per pixel and a pitch of 256, a rectangle at left
    // 10, top 2 starts at 2 * 256 + 10 * 4 = 552 bytes.
    if (info_->block)
      off = static_cast<size_t>(rect->top / 4) * pitch + static_cast<size_t>(rect->left / 4) * info_->bytesPerPixel;
    else
      off = static_cast<size_t>(rect->top) * pitch + static_cast<size_t>(rect->left) * info_->bytesPerPixel;
  }
  locked->pBits = lv.memory.data() + off;
  locked->Pitch = static_cast<INT>(pitch);
  lv.locked = true;
  lv.lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
  return D3D_OK;
}

HRESULT TextureBase::UnlockLevel(UINT face, UINT lvl) {
  // The range checks must come before level() is called, since it would otherwise index outside
  // the stored levels.
  if (lvl >= levels_ || face >= (cube_ ? 6u : 1u) || !level(face, lvl).locked) {
    Log("UnlockRect: level %u is not locked", lvl);
    return D3DERR_INVALIDCALL;
  }
  Level& lv = level(face, lvl);
  lv.locked = false;
  // The whole level is uploaded even if only a rectangle was locked; a read-only lock uploads
  // nothing.
  if (!lv.lockReadOnly) UploadLevel(face, lvl);
  return D3D_OK;
}

void TextureBase::UploadLevel(UINT face, UINT lvl) {
  // Nothing is lost when there is no GL texture yet: the level's memory stays and is uploaded when
  // the texture is created.
  if (!glTexture_) return;
  Level& lv = level(face, lvl);
  if (lv.memory.empty()) return;
  device_->Current();
  glActiveTexture(GL_TEXTURE0 + 7);
  glBindTexture(glTarget(), glTexture_);
  // The namespace is spelled out because the member function of the same name would hide the free
  // one.
  d3d9impl::UploadLevel(*info_, FaceTarget(face), lvl, lv.width, lv.height, lv.memory.data(),
                        LevelPitch(*info_, lv.width), false);
  // New contents in level 0 affect automatic mipmaps, which derive from it; this runs while the
  // texture is still bound.
  if (lvl == 0) LevelZeroWritten();
  glBindTexture(glTarget(), 0);
  glActiveTexture(GL_TEXTURE0);
  // Managed and system copies stay authoritative; DEFAULT dynamic ones keep theirs for the next lock.
}

UINT TextureBase::SampledLevels() const { return AutoGenerates() ? FullMipChain(width_, height_) : levels_; }

// Does nothing for textures without automatic mipmaps or without a GL texture. RefreshMips works
// on the bound texture, so it has to stay between the bind and the unbind.
void TextureBase::GenerateMips() {
  if (!glTexture_ || !AutoGenerates()) return;
  device_->Current();
  glActiveTexture(GL_TEXTURE0 + 7);
  glBindTexture(glTarget(), glTexture_);
  RefreshMips();
  glBindTexture(glTarget(), 0);
  glActiveTexture(GL_TEXTURE0);
}

UINT64 TextureBase::VideoBytes() const {
  if (pool_ == D3DPOOL_SYSTEMMEM || pool_ == D3DPOOL_SCRATCH) return 0;
  UINT64 total = 0;
  // Covers every face and level, whether or not a managed texture has been realized. Generated
  // levels beyond levels_ are not in levelData_ and so are not counted.
  for (const Level& lv : levelData_) total += LevelSize(*info_, lv.width, lv.height);
  return total;
}

TextureBase* AsTexture(IDirect3DBaseTexture9* t) {
  if (!t) return nullptr;
  // Each cast first goes down to the interface that GetType reports and then to the class
  // implementing it, so the compiler can adjust the pointer at each step. Null and other resource
  // types give null.
  if (t->GetType() == D3DRTYPE_TEXTURE) return static_cast<TextureImpl*>(static_cast<IDirect3DTexture9*>(t));
  if (t->GetType() == D3DRTYPE_CUBETEXTURE)
    return static_cast<CubeTextureImpl*>(static_cast<IDirect3DCubeTexture9*>(t));
  return nullptr;
}

DWORD TextureBase::SetLODShared(DWORD n) {
  if (pool_ != D3DPOOL_MANAGED) return 0;
  DWORD old = lod;
  // Clamped to the last level: with 5 levels, a request for 9 stores 4.
  lod = std::min<DWORD>(n, levels_ - 1);
  // The LOD is part of the sampling state, so the cached state is marked invalid to have it
  // applied again.
  sampler.valid = false;
  return old;
}

HRESULT TextureBase::SetAutoGenFilterShared(D3DTEXTUREFILTERTYPE f) {
  if (f == D3DTEXF_NONE) return D3DERR_INVALIDCALL;
  autoGenFilter = f;
  return D3D_OK;
}

HRESULT TextureBase::GetLevelDescShared(UINT lvl, D3DSURFACE_DESC* d) const {
  if (!d || lvl >= levels_) return D3DERR_INVALIDCALL;
  LevelDesc(lvl, d);
  return D3D_OK;
}

HRESULT TextureImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
      riid == IID_IDirect3DTexture9) {
    *ppv = static_cast<IDirect3DTexture9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

DWORD TextureImpl::SetLOD(DWORD n) { return SetLODShared(n); }

HRESULT TextureImpl::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) { return SetAutoGenFilterShared(f); }

HRESULT TextureImpl::GetLevelDesc(UINT lvl, D3DSURFACE_DESC* d) { return GetLevelDescShared(lvl, d); }

HRESULT TextureImpl::GetSurfaceLevel(UINT lvl, IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (lvl >= levels_) return D3DERR_INVALIDCALL;
  SurfaceImpl* s = Surface(0, lvl);
  // The reference counts on the texture, so the texture outlives any of its surfaces the
  // application still holds.
  s->AddRef();
  *pp = s;
  return D3D_OK;
}

HRESULT TextureImpl::LockRect(UINT lvl, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  return LockLevel(0, lvl, locked, rect, flags);
}

HRESULT TextureImpl::UnlockRect(UINT lvl) { return UnlockLevel(0, lvl); }

HRESULT CubeTextureImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
      riid == IID_IDirect3DCubeTexture9) {
    *ppv = static_cast<IDirect3DCubeTexture9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

DWORD CubeTextureImpl::SetLOD(DWORD n) { return SetLODShared(n); }

HRESULT CubeTextureImpl::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) { return SetAutoGenFilterShared(f); }

HRESULT CubeTextureImpl::GetLevelDesc(UINT lvl, D3DSURFACE_DESC* d) { return GetLevelDescShared(lvl, d); }

HRESULT CubeTextureImpl::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT lvl, IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // The cast to UINT turns a negative face into a large number, so one comparison covers both ends
  // of the range.
  if (lvl >= levels_ || static_cast<UINT>(face) > 5) return D3DERR_INVALIDCALL;
  SurfaceImpl* s = Surface(face, lvl);
  s->AddRef();
  *pp = s;
  return D3D_OK;
}

HRESULT CubeTextureImpl::LockRect(D3DCUBEMAP_FACES face, UINT lvl, D3DLOCKED_RECT* locked, const RECT* rect,
                                  DWORD flags) {
  // The face is not checked here, as LockLevel refuses anything outside 0 to 5.
  return LockLevel(static_cast<UINT>(face), lvl, locked, rect, flags);
}

HRESULT CubeTextureImpl::UnlockRect(D3DCUBEMAP_FACES face, UINT lvl) {
  return UnlockLevel(static_cast<UINT>(face), lvl);
}

// ---------------------------------------------------------------------------------------------
BufferBase::BufferBase(DeviceImpl* d, UINT length, DWORD usage, D3DPOOL pool, bool index)
    : Object(d, pool, nullptr, false), length_(length), usage_(usage), index_(index), memory_(length, 0) {
  // Every buffer keeps a full zeroed copy in memory_, which locks and index scans use. Only
  // buffers outside the system-memory and scratch pools also get a GL buffer, whose contents
  // arrive with the first Flush.
  if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH) return;
  d->Current();
  glGenBuffers(1, &glBuffer_);
  // Index buffers are bound to the array target here: the element target belongs to the VAO.
  glBindBuffer(GL_COPY_WRITE_BUFFER, glBuffer_);
  glBufferData(GL_COPY_WRITE_BUFFER, length, nullptr, (usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

BufferBase::~BufferBase() {
  if (glBuffer_) {
    device_->Current();
    glDeleteBuffers(1, &glBuffer_);
  }
}

// Returns a pointer into the memory copy, so locking does not wait for drawing. Locks may nest:
// each adds to lockCount_, and the written ranges gather until the last unlock flushes them.
HRESULT BufferBase::LockRange(UINT offset, UINT size, void** data, DWORD flags, const char* what) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  if (offset == 0 && size == 0) size = length_;
  // Size 0 with an offset locks to the end, as Direct3D does.
  if (size == 0 && offset < length_) size = length_ - offset;
  // Comparing with length_ - offset avoids the overflow that offset + size could have. In a buffer
  // of 100 bytes, offset 60 with size 50 fails because 50 is more than 40. An empty buffer cannot
  // be locked.
  if (offset >= length_ || size > length_ - offset) {
    Log("%s: range %u+%u outside the buffer of %u bytes", what, offset, size, length_);
    return D3DERR_INVALIDCALL;
  }
  if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage_ & D3DUSAGE_DYNAMIC)) {
    // The runtime ignores these flags on static buffers; only note it.
    flags &= ~(D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE);
  }
  if (flags & D3DLOCK_DISCARD) discardPending_ = true;
  if (!(flags & D3DLOCK_READONLY)) {
    // Equal ends mean nothing is dirty. Otherwise the range grows to cover both writes: 0-16 and
    // 64-80 become 0-80, and the gap is uploaded as well, harmlessly since memory_ is complete.
    if (dirtyBegin_ == dirtyEnd_) {
      dirtyBegin_ = offset;
      dirtyEnd_ = offset + size;
    } else {
      dirtyBegin_ = std::min(dirtyBegin_, offset);
      dirtyEnd_ = std::max(dirtyEnd_, offset + size);
    }
  }
  ++lockCount_;
  *data = memory_.data() + offset;
  return D3D_OK;
}

HRESULT BufferBase::UnlockRange(const char* what) {
  if (lockCount_ == 0) {
    Log("%s: buffer not locked", what);
    return D3DERR_INVALIDCALL;
  }
  --lockCount_;
  // Uploading waits for the outermost unlock, because an outer lock may still be writing to the
  // same memory.
  if (lockCount_ == 0) Flush();
  return D3D_OK;
}

void BufferBase::Flush() {
  if (!glBuffer_ || dirtyBegin_ == dirtyEnd_ || lockCount_) return;
  device_->Current();
  glBindBuffer(GL_COPY_WRITE_BUFFER, glBuffer_);
  // A discard replaces the whole storage even if just a part was locked, so the upload sends all
  // of memory_, not the dirty range.
  if (discardPending_ || (dirtyBegin_ == 0 && dirtyEnd_ == length_)) {
    // Orphan the storage so the rasteriser may keep reading the old contents.
    glBufferData(GL_COPY_WRITE_BUFFER, length_, memory_.data(),
                 (usage_ & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  } else {
    // Offset and source both start at the dirty range, leaving the rest of the GL buffer
    // untouched.
    glBufferSubData(GL_COPY_WRITE_BUFFER, dirtyBegin_, dirtyEnd_ - dirtyBegin_, memory_.data() + dirtyBegin_);
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  dirtyBegin_ = dirtyEnd_ = 0;
  discardPending_ = false;
}

HRESULT VertexBufferImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DVertexBuffer9) {
    *ppv = static_cast<IDirect3DVertexBuffer9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT VertexBufferImpl::GetDesc(D3DVERTEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = D3DFMT_VERTEXDATA;
  d->Type = D3DRTYPE_VERTEXBUFFER;
  d->Usage = usage_;
  d->Pool = pool_;
  d->Size = length_;
  d->FVF = fvf_;
  return D3D_OK;
}

HRESULT IndexBufferImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DIndexBuffer9) {
    *ppv = static_cast<IDirect3DIndexBuffer9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Besides locking, this drops the remembered index bounds that the writes may make wrong. That
// happens only after a successful lock that is not read-only.
HRESULT IndexBufferImpl::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  HRESULT hr = LockRange(offset, size, data, flags, "IDirect3DIndexBuffer9::Lock");
  if (SUCCEEDED(hr) && !(flags & D3DLOCK_READONLY) && !bounds_.empty()) {
    // LockRange took the size by value, so its rules for a size of 0 are repeated to find the
    // range actually locked.
    if (offset == 0 && size == 0) size = length_;
    if (size == 0) size = length_ - offset;
    UINT isize = format_ == D3DFMT_INDEX32 ? 4 : 2;
    UINT64 begin = offset, end = static_cast<UINT64>(offset) + size;
    // A discard throws every index away; otherwise only ranges overlapping the lock are stale.
    bounds_.erase(std::remove_if(bounds_.begin(), bounds_.end(),
                                 [&](const Bounds& b) {
                                   UINT64 bb = static_cast<UINT64>(b.start) * isize, be = bb + b.count * isize;
                                   // Both ranges exclude their end, so touching is not
                                   // overlapping. With 16-bit indices, start 6 and count 6 cover
                                   // bytes 12 to 24; a lock of 8 bytes at 24 keeps that entry, and
                                   // one at 20 drops it.
                                   return (flags & D3DLOCK_DISCARD) || (bb < end && begin < be);
                                 }),
                  bounds_.end());
  }
  return hr;
}

// Finds the smallest and largest index in a run, from the remembered results if the same start and
// count were asked for before, else by scanning memory_. The caller must keep start + count within
// the buffer.
void IndexBufferImpl::IndexBounds(UINT start, UINT count, UINT* lo, UINT* hi) {
  for (const Bounds& b : bounds_)
    if (b.start == start && b.count == count) {
      *lo = b.lo;
      *hi = b.hi;
      return;
    }
  // The starting values lose to any real index: 5, 2, 9 gives 2 and 9. For an empty run the
  // minimum is reset afterwards, so both results are 0.
  UINT mn = ~0u, mx = 0;
  if (format_ == D3DFMT_INDEX32) {
    const DWORD* p = reinterpret_cast<const DWORD*>(memory_.data()) + start;
    for (UINT i = 0; i < count; ++i) {
      mn = std::min<UINT>(mn, p[i]);
      mx = std::max<UINT>(mx, p[i]);
    }
  } else {
    const WORD* p = reinterpret_cast<const WORD*>(memory_.data()) + start;
    for (UINT i = 0; i < count; ++i) {
      mn = std::min<UINT>(mn, p[i]);
      mx = std::max<UINT>(mx, p[i]);
    }
  }
  if (count == 0) mn = 0;
  *lo = mn;
  *hi = mx;
  // Contents written under a lock may still change: only settled contents are remembered.
  if (lockCount_ == 0) {
    // At most 64 results are kept, which bounds the linear search above; the oldest is at the
    // front and goes first.
    if (bounds_.size() >= 64) bounds_.erase(bounds_.begin());
    bounds_.push_back({start, count, mn, mx});
  }
}

HRESULT IndexBufferImpl::GetDesc(D3DINDEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = format_;
  d->Type = D3DRTYPE_INDEXBUFFER;
  d->Usage = usage_;
  d->Pool = pool_;
  d->Size = length_;
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
SwapChainImpl::SwapChainImpl(DeviceImpl* d, const D3DPRESENT_PARAMETERS& pp, bool implicit)
    : Object(d, D3DPOOL_DEFAULT, nullptr, implicit), pp_(pp) {
  // Multiplying by 257 spreads 0-255 evenly over the full 16 bits, so 0 stays 0, 128 becomes 32896
  // and 255 becomes 65535: a ramp that changes nothing.
  for (int i = 0; i < 256; ++i) gamma.red[i] = gamma.green[i] = gamma.blue[i] = static_cast<WORD>(i * 257);
  CreateBuffers();
}

SwapChainImpl::~SwapChainImpl() { DestroyBuffers(); }

void SwapChainImpl::CreateBuffers() {
  // The implicit chain's buffers count on the device; an additional chain's count on the chain.
  SwapChainImpl* owner = implicit_ ? nullptr : this;
  // Both buffers are made implicit, so releasing references does not delete them; DestroyBuffers
  // does. The front buffer is always X8R8G8B8, single-sampled and not lockable, whatever the back
  // buffer's settings.
  back_ = new SurfaceImpl(device_, SurfaceImpl::Kind::RenderTarget, pp_.BackBufferWidth, pp_.BackBufferHeight,
                          pp_.BackBufferFormat, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, pp_.MultiSampleType,
                          pp_.MultiSampleQuality, (pp_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, true, owner);
  front_ = new SurfaceImpl(device_, SurfaceImpl::Kind::RenderTarget, pp_.BackBufferWidth, pp_.BackBufferHeight,
                           D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, D3DMULTISAMPLE_NONE, 0, false,
                           true, owner);
}

void SwapChainImpl::DestroyBuffers() {
  delete back_;
  delete front_;
  back_ = front_ = nullptr;
}

// The surfaces are recreated in place rather than replaced, so pointers to the back and front
// buffers remain valid after a change of size.
void SwapChainImpl::Resize(const D3DPRESENT_PARAMETERS& pp) {
  pp_ = pp;
  back_->Recreate(pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat, pp.MultiSampleType,
                  pp.MultiSampleQuality);
  front_->Recreate(pp.BackBufferWidth, pp.BackBufferHeight, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0);
}

HRESULT SwapChainImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9) {
    *ppv = static_cast<IDirect3DSwapChain9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The dirty region and the flags are ignored; the device does the presenting for all chains.
HRESULT SwapChainImpl::Present(const RECT* src, const RECT* dst, HWND window, const RGNDATA*, DWORD) {
  return device_->PresentChain(this, src, dst, window);
}

HRESULT SwapChainImpl::GetFrontBufferData(IDirect3DSurface9* dst) {
  HRESULT hr = D3D_OK;
  device_->CopyFrontBuffer(this, static_cast<SurfaceImpl*>(dst), &hr);
  return hr;
}

HRESULT SwapChainImpl::GetBackBuffer(UINT i, D3DBACKBUFFER_TYPE, IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // Any index below BackBufferCount returns the same surface, as the chain keeps one back buffer.
  if (i >= pp_.BackBufferCount) return D3DERR_INVALIDCALL;
  back_->AddRef();
  *pp = back_;
  return D3D_OK;
}

HRESULT SwapChainImpl::GetRasterStatus(D3DRASTER_STATUS* s) {
  if (!s) return D3DERR_INVALIDCALL;
  s->InVBlank = FALSE;
  s->ScanLine = 0;
  return D3D_OK;
}

HRESULT SwapChainImpl::GetDisplayMode(D3DDISPLAYMODE* m) {
  if (!m) return D3DERR_INVALIDCALL;
  // A windowed chain reports the desktop's size, a full-screen one its own back buffer's size and
  // format. The refresh rate is a fixed 60 in both cases.
  if (pp_.Windowed) {
    DesktopSize(&m->Width, &m->Height);
    m->Format = D3DFMT_X8R8G8B8;
  } else {
    m->Width = pp_.BackBufferWidth;
    m->Height = pp_.BackBufferHeight;
    m->Format = pp_.BackBufferFormat;
  }
  m->RefreshRate = 60;
  return D3D_OK;
}

HRESULT SwapChainImpl::GetDevice(IDirect3DDevice9** pp) { return GetDeviceOf(this, pp); }

HRESULT SwapChainImpl::GetPresentParameters(D3DPRESENT_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = pp_;
  return D3D_OK;
}

}  // namespace d3d9impl
