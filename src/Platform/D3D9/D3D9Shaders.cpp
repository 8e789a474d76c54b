// The programmable path of the device: declarations, shaders, constant registers, linking and
// the draw-time setup that replaces the fixed-function program, attributes and textures when a
// shader is bound.
#include <algorithm>
#include <cstring>

#include "D3D9/D3D9Device.h"
#include "D3D9/D3D9Shaders.h"
#include "Windows/FloatBits.h"

namespace d3d9impl {

namespace {

// Shared body of the GetDevice methods. The caller receives its own reference on the device
// interface and must release it.
HRESULT DeviceOf(Object* o, IDirect3DDevice9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = o->Device()->Iface();
  (*pp)->AddRef();
  return D3D_OK;
}

// Size in bytes of one element of the given D3DDECLTYPE. An unknown type gives 0, so it adds
// nothing to a vertex size or to the running offset in FvfToElements.
UINT DeclTypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 0;
  }
}

// Arguments for glVertexAttribPointer. The size field is a component count, except for D3DCOLOR,
// where GL takes GL_BGRA in its place to swap red and blue on fetch.
struct GlAttribFormat {
  GLint size;
  GLenum type;
  bool normalized;
  bool integer;  // may feed an integer input
};

// Maps a declaration type to the GL fetch format. The integer flag is set for the unnormalized
// byte and short types; SetupShaderAttributes needs both this flag and an integer shader input
// before it uses the integer fetch path.
GlAttribFormat GlFormat(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return {1, GL_FLOAT, false, false};
    case D3DDECLTYPE_FLOAT2: return {2, GL_FLOAT, false, false};
    case D3DDECLTYPE_FLOAT3: return {3, GL_FLOAT, false, false};
    case D3DDECLTYPE_FLOAT4: return {4, GL_FLOAT, false, false};
    // D3DCOLOR is B, G, R, A in memory.
    case D3DDECLTYPE_D3DCOLOR: return {GL_BGRA, GL_UNSIGNED_BYTE, true, false};
    case D3DDECLTYPE_UBYTE4: return {4, GL_UNSIGNED_BYTE, false, true};
    case D3DDECLTYPE_SHORT2: return {2, GL_SHORT, false, true};
    case D3DDECLTYPE_SHORT4: return {4, GL_SHORT, false, true};
    case D3DDECLTYPE_UBYTE4N: return {4, GL_UNSIGNED_BYTE, true, false};
    case D3DDECLTYPE_SHORT2N: return {2, GL_SHORT, true, false};
    case D3DDECLTYPE_SHORT4N: return {4, GL_SHORT, true, false};
    case D3DDECLTYPE_USHORT2N: return {2, GL_UNSIGNED_SHORT, true, false};
    case D3DDECLTYPE_USHORT4N: return {4, GL_UNSIGNED_SHORT, true, false};
    // GL takes the packed 2_10_10_10 types with four components, so these three-component
    // declaration types are still described with size 4.
    case D3DDECLTYPE_UDEC3: return {4, GL_UNSIGNED_INT_2_10_10_10_REV, false, false};
    case D3DDECLTYPE_DEC3N: return {4, GL_INT_2_10_10_10_REV, true, false};
    case D3DDECLTYPE_FLOAT16_2: return {2, GL_HALF_FLOAT, false, false};
    case D3DDECLTYPE_FLOAT16_4: return {4, GL_HALF_FLOAT, false, false};
    default: return {4, GL_FLOAT, false, false};
  }
}

// The FVF a declaration stands for in the fixed-function pipeline.
DWORD DeclToFvf(const std::vector<D3DVERTEXELEMENT9>& els) {
  DWORD fvf = 0;
  UINT texCount = 0;
  DWORD texSizes = 0;
  for (const D3DVERTEXELEMENT9& e : els) {
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
        if (e.UsageIndex == 0) fvf |= e.Type == D3DDECLTYPE_FLOAT4 ? D3DFVF_XYZW : D3DFVF_XYZ;
        break;
      case D3DDECLUSAGE_POSITIONT: fvf |= D3DFVF_XYZRHW; break;
      case D3DDECLUSAGE_NORMAL:
        if (e.UsageIndex == 0) fvf |= D3DFVF_NORMAL;
        break;
      case D3DDECLUSAGE_PSIZE: fvf |= D3DFVF_PSIZE; break;
      case D3DDECLUSAGE_COLOR:
        if (e.UsageIndex == 0) fvf |= D3DFVF_DIFFUSE;
        if (e.UsageIndex == 1) fvf |= D3DFVF_SPECULAR;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (e.UsageIndex < 8) {
          // This is the highest index plus one, not the number of elements: a lone TEXCOORD2 gives
          // 3, and sets 0 and 1 then read as the default two-float format, whose code is 0.
          texCount = std::max<UINT>(texCount, e.UsageIndex + 1u);
          // An FVF can describe only one to four floats per set, so packed, short and half-float
          // coordinates are recorded as two floats.
          DWORD fmt = e.Type == D3DDECLTYPE_FLOAT1   ? D3DFVF_TEXTUREFORMAT1
                      : e.Type == D3DDECLTYPE_FLOAT3 ? D3DFVF_TEXTUREFORMAT3
                      : e.Type == D3DDECLTYPE_FLOAT4 ? D3DFVF_TEXTUREFORMAT4
                                                     : D3DFVF_TEXTUREFORMAT2;
          // Each set owns two bits from bit 16 upwards. A FLOAT3 at index 3 has format code 1 and
          // so sets bit 22.
          texSizes |= fmt << (16 + e.UsageIndex * 2);
        }
        break;
      default: break;
    }
  }
  // The result tells which components exist, not where they lie: streams, offsets and gaps are
  // lost. Vertex sizes for a declaration therefore come from StreamSize instead.
  return fvf | (texCount << D3DFVF_TEXCOUNT_SHIFT) | texSizes;
}

// Takes the furthest element end. XYZ, DIFFUSE and one default texture set lie at 0, 12 and 16,
// which gives 16 + 8 = 24 bytes.
UINT FvfVertexSize(DWORD fvf) {
  UINT size = 0;
  for (const D3DVERTEXELEMENT9& e : FvfToElements(fvf)) size = std::max<UINT>(size, e.Offset + DeclTypeSize(e.Type));
  return size;
}

}  // namespace

// Attribute location of a usage in the generated fixed-function vertex shader, or -1 when it has
// no slot there. SetupShaderAttributes may still route such an element to one of the key's
// pass-through locations.
int FixedFunctionLocation(BYTE usage, BYTE index) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? static_cast<int>(kAttrPosition) : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? static_cast<int>(kAttrNormal) : -1;
    case D3DDECLUSAGE_COLOR: return index == 0 ? static_cast<int>(kAttrDiffuse) : index == 1 ? static_cast<int>(kAttrSpecular) : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? static_cast<int>(kAttrTexCoord0 + index) : -1;
    case D3DDECLUSAGE_PSIZE: return index == 0 ? static_cast<int>(kAttrPointSize) : -1;
    default: return -1;
  }
}

std::vector<D3DVERTEXELEMENT9> FvfToElements(DWORD fvf);

// Expands an FVF into the equivalent element list on stream 0, without an end marker. FVF vertices
// are tightly packed in a fixed component order, so the order of the add calls is the memory
// layout and must not change.
std::vector<D3DVERTEXELEMENT9> FvfToElements(DWORD fvf) {
  std::vector<D3DVERTEXELEMENT9> out;
  WORD off = 0;
  // Appends one element at the running offset and then moves the offset past it.
  auto add = [&](BYTE type, BYTE usage, BYTE index) {
    out.push_back({0, off, type, D3DDECLMETHOD_DEFAULT, usage, index});
    off = static_cast<WORD>(off + DeclTypeSize(type));
  };
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  if (pos == D3DFVF_XYZRHW) {
    add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
  } else if (pos == D3DFVF_XYZW) {
    add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
  } else if (pos) {
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    if (pos >= D3DFVF_XYZB1 && pos <= D3DFVF_XYZB5) {
      UINT betas = (pos - D3DFVF_XYZ) / 2;
      bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
      UINT weights = lastIndices ? betas - 1 : betas;
      if (weights) add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
      if (lastIndices)
        add((fvf & D3DFVF_LASTBETA_D3DCOLOR) ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
    }
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  // The count field can hold up to 15, but only eight sets exist. The clamp also keeps the shift
  // below at 30 or less, inside the 32-bit FVF.
  UINT tex = std::min<DWORD>(8, (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  for (UINT i = 0; i < tex; ++i) {
    BYTE type;
    // The format codes are not in order of size: two floats is code 0, which falls to the default
    // case, so an FVF with no format bits gets two-float sets.
    switch ((fvf >> (16 + i * 2)) & 3) {
      case D3DFVF_TEXTUREFORMAT1: type = D3DDECLTYPE_FLOAT1; break;
      case D3DFVF_TEXTUREFORMAT3: type = D3DDECLTYPE_FLOAT3; break;
      case D3DFVF_TEXTUREFORMAT4: type = D3DDECLTYPE_FLOAT4; break;
      default: type = D3DDECLTYPE_FLOAT2; break;
    }
    add(type, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Objects

HRESULT VertexDeclarationImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DVertexDeclaration9) {
    *ppv = static_cast<IDirect3DVertexDeclaration9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT VertexDeclarationImpl::GetDevice(IDirect3DDevice9** pp) { return DeviceOf(this, pp); }

// The reported count includes the end marker. With a null out only the count is returned;
// otherwise out must have room for all elements plus the marker, because the incoming *count is
// not read.
HRESULT VertexDeclarationImpl::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  UINT n = static_cast<UINT>(elements_.size()) + 1;
  if (out) {
    std::copy(elements_.begin(), elements_.end(), out);
    out[n - 1] = D3DDECL_END();
  }
  *count = n;
  return D3D_OK;
}

// Furthest element end within one stream. Elements may come in any order and leave gaps: a FLOAT3
// at 0 and a D3DCOLOR at 16 give 20. A stream without elements gives 0.
UINT VertexDeclarationImpl::StreamSize(UINT stream) const {
  UINT size = 0;
  for (const D3DVERTEXELEMENT9& e : elements_)
    if (e.Stream == stream) size = std::max<UINT>(size, e.Offset + DeclTypeSize(e.Type));
  return size;
}

template <typename Iface>
HRESULT ShaderImpl<Iface>::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // One template serves both shader kinds, so the accepted interface id is chosen by the interface
  // type it is instantiated with.
  const GUID& mine = std::is_same<Iface, IDirect3DVertexShader9>::value ? IID_IDirect3DVertexShader9
                                                                         : IID_IDirect3DPixelShader9;
  if (riid == IID_IUnknown || riid == mine) {
    *ppv = static_cast<Iface*>(this);
    this->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

template <typename Iface>
HRESULT ShaderImpl<Iface>::GetDevice(IDirect3DDevice9** pp) {
  return DeviceOf(this, pp);
}

// Two-call protocol: a null data pointer returns the needed size in bytes, and a second call
// copies the tokens. A buffer that is too small fails before either output is written.
template <typename Iface>
HRESULT ShaderImpl<Iface>::GetFunction(void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  UINT bytes = static_cast<UINT>(tokens_.size() * 4);
  if (!data) {
    *size = bytes;
    return D3D_OK;
  }
  if (*size < bytes) return D3DERR_INVALIDCALL;
  std::memcpy(data, tokens_.data(), bytes);
  *size = bytes;
  return D3D_OK;
}

// The template's members are defined in this source file, so both uses must be instantiated here
// for other translation units to link against them.
template class ShaderImpl<IDirect3DVertexShader9>;
template class ShaderImpl<IDirect3DPixelShader9>;

// ---------------------------------------------------------------------------------------------
// Device entry points

HRESULT DeviceImpl::CreateVertexDeclaration(const D3DVERTEXELEMENT9* els, IDirect3DVertexDeclaration9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (!els) return D3DERR_INVALIDCALL;
  std::vector<D3DVERTEXELEMENT9> v;
  // The array comes without a length, so the end marker must be among the first MAXD3DDECLLENGTH
  // entries. The limit keeps a missing marker from reading on without end.
  for (UINT i = 0;; ++i) {
    if (i >= MAXD3DDECLLENGTH) {
      Log("CreateVertexDeclaration: no end element within %u elements", MAXD3DDECLLENGTH);
      return D3DERR_INVALIDCALL;
    }
    const D3DVERTEXELEMENT9& e = els[i];
    // Stream 0xFF is the end marker. It has to be tested before the range check below, which would
    // reject it as a stream of 16 or more.
    if (e.Stream == 0xFF) break;
    // Later code relies on these limits: the draw path indexes streams_ by e.Stream, and the size
    // and format tables cover the types below D3DDECLTYPE_UNUSED.
    if (e.Stream >= 16 || e.Type >= D3DDECLTYPE_UNUSED || e.Usage > D3DDECLUSAGE_SAMPLE || e.Method > 6 ||
        (e.Offset % 4) != 0) {
      Log("CreateVertexDeclaration: element %u (stream %u, offset %u, type %u, usage %u) is invalid", i, e.Stream,
          e.Offset, e.Type, e.Usage);
      return D3DERR_INVALIDCALL;
    }
    // A usage and index pair must be unique across all streams, because shader inputs are matched
    // to elements by that pair alone.
    for (const D3DVERTEXELEMENT9& o : v) {
      if (o.Usage == e.Usage && o.UsageIndex == e.UsageIndex) {
        Log("CreateVertexDeclaration: usage %u index %u appears twice", e.Usage, e.UsageIndex);
        return D3DERR_INVALIDCALL;
      }
    }
    v.push_back(e);
  }
  // Computed before the constructor call, since std::move(v) there may empty the vector before
  // another argument is evaluated.
  DWORD fvf = DeclToFvf(v);
  *pp = new VertexDeclarationImpl(this, std::move(v), fvf);
  return D3D_OK;
}

// A null declaration is allowed and makes the draw path fall back to fvf_.
HRESULT DeviceImpl::SetVertexDeclaration(IDirect3DVertexDeclaration9* d) {
  auto* decl = static_cast<VertexDeclarationImpl*>(d);
  if (decl == decl_) return D3D_OK;
  if (decl) decl->BindAddRef();
  if (decl_) decl_->BindRelease();
  decl_ = decl;
  // The declaration feeds the fixed-function key and decides through DrawVs whether the vertex
  // shader is used at all, so the key must be rebuilt before the next draw.
  keyDirty_ = statesDirty_ = true;
  // ~0u matches no real buffer name, so the remembered attribute setup cannot be taken for the
  // current one and the pointers are specified again.
  attribs_.buffer = ~0u;
  return D3D_OK;
}

// With nothing set this succeeds and returns null. A returned declaration carries a reference that
// the caller must release.
HRESULT DeviceImpl::GetVertexDeclaration(IDirect3DVertexDeclaration9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = decl_;
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

// Shared by both shader kinds. The bytecode is parsed here, so an unreadable shader fails at
// creation with a logged reason instead of at its first draw.
template <typename Impl>
static HRESULT CreateShader(DeviceImpl* device, const DWORD* fn, d3dshader::Stage stage, Impl** out, const char* what) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!fn) return D3DERR_INVALIDCALL;
  std::string message;
  d3dshader::ProgramPtr p = d3dshader::ProgramFromTokens(reinterpret_cast<const uint32_t*>(fn), stage, &message);
  if (!p) {
    Log("%s: %s", what, message.c_str());
    return D3DERR_INVALIDCALL;
  }
  // The length counts DWORD tokens, not bytes. The tokens are copied because the caller may free
  // its array after this call, while GetFunction must still be able to return them.
  size_t n = d3dshader::BytecodeLength(reinterpret_cast<const uint32_t*>(fn), 1u << 22);
  *out = new Impl(device, std::move(p), std::vector<DWORD>(fn, fn + n));
  return D3D_OK;
}

HRESULT DeviceImpl::CreateVertexShader(const DWORD* fn, IDirect3DVertexShader9** pp) {
  VertexShaderImpl* s = nullptr;
  HRESULT hr = CreateShader(this, fn, d3dshader::Stage::Vertex, &s, "CreateVertexShader");
  if (pp) *pp = s;
  return hr;
}

HRESULT DeviceImpl::CreatePixelShader(const DWORD* fn, IDirect3DPixelShader9** pp) {
  PixelShaderImpl* s = nullptr;
  HRESULT hr = CreateShader(this, fn, d3dshader::Stage::Pixel, &s, "CreatePixelShader");
  if (pp) *pp = s;
  return hr;
}

HRESULT DeviceImpl::SetVertexShader(IDirect3DVertexShader9* s) {
  auto* vs = static_cast<VertexShaderImpl*>(s);
  if (vs == vs_) return D3D_OK;
  if (vs) vs->BindAddRef();
  if (vs_) vs_->BindRelease();
  vs_ = vs;
  // Besides the key, the vertex shader decides which attribute location each element goes to, so
  // the attribute shadow is dropped below as well.
  keyDirty_ = statesDirty_ = true;
  attribs_.buffer = ~0u;
  return D3D_OK;
}

HRESULT DeviceImpl::GetVertexShader(IDirect3DVertexShader9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = vs_;
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

HRESULT DeviceImpl::SetPixelShader(IDirect3DPixelShader9* s) {
  auto* ps = static_cast<PixelShaderImpl*>(s);
  if (ps == ps_) return D3D_OK;
  if (ps) ps->BindAddRef();
  if (ps_) ps_->BindRelease();
  ps_ = ps;
  // Marks the key alone; unlike SetVertexShader it leaves statesDirty_ and the attribute shadow
  // untouched.
  keyDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetPixelShader(IDirect3DPixelShader9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = ps_;
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

namespace {
// Copies count registers of per values each into a register file. Start and count are in
// registers, so with four values each, register 3 begins at element 12.
template <typename T>
HRESULT SetRegisters(T* file, UINT fileSize, UINT per, UINT start, const T* data, UINT count, const char* what,
                     UINT64* serial) {
  // Written as a subtraction because start + count can wrap: with 16 registers, start 4 and count
  // 0xFFFFFFFE sum to 2 and would pass. Testing start first keeps fileSize - start from wrapping
  // in turn.
  if (!data || start > fileSize || count > fileSize - start) {
    if (data) Log("%s: registers %u..%u outside the file of %u", what, start, start + count - 1, fileSize);
    return D3DERR_INVALIDCALL;
  }
  std::memcpy(file + static_cast<size_t>(start) * per, data, sizeof(T) * per * count);
  // Both stages and all three register kinds share one serial. It moves on each accepted call,
  // even if the values are unchanged, and UpdateShaderConstants compares it to decide whether to
  // upload.
  ++*serial;
  return D3D_OK;
}
// Same bounds rule as SetRegisters, but reading leaves the serial alone and a bad range is not
// logged.
template <typename T>
HRESULT GetRegisters(const T* file, UINT fileSize, UINT per, UINT start, T* data, UINT count) {
  if (!data || start > fileSize || count > fileSize - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, file + static_cast<size_t>(start) * per, sizeof(T) * per * count);
  return D3D_OK;
}
}  // namespace

// Float and integer registers are rows of four values. The wrappers pass the address of the first
// value, so the helpers see one flat array.
HRESULT DeviceImpl::SetVertexShaderConstantF(UINT r, const float* d, UINT n) {
  return SetRegisters(&regs_.vsF[0][0], kVsFloatRegisters, 4, r, d, n, "SetVertexShaderConstantF", &regs_.serial);
}
HRESULT DeviceImpl::GetVertexShaderConstantF(UINT r, float* d, UINT n) {
  return GetRegisters(&regs_.vsF[0][0], kVsFloatRegisters, 4, r, d, n);
}
HRESULT DeviceImpl::SetVertexShaderConstantI(UINT r, const int* d, UINT n) {
  return SetRegisters(&regs_.vsI[0][0], 16, 4, r, d, n, "SetVertexShaderConstantI", &regs_.serial);
}
HRESULT DeviceImpl::GetVertexShaderConstantI(UINT r, int* d, UINT n) { return GetRegisters(&regs_.vsI[0][0], 16, 4, r, d, n); }
// Boolean registers hold a single value. It is stored as given, so a read returns the same number;
// the reduction to 0 or 1 happens at upload.
HRESULT DeviceImpl::SetVertexShaderConstantB(UINT r, const BOOL* d, UINT n) {
  return SetRegisters(regs_.vsB, 16, 1, r, d, n, "SetVertexShaderConstantB", &regs_.serial);
}
HRESULT DeviceImpl::GetVertexShaderConstantB(UINT r, BOOL* d, UINT n) { return GetRegisters(regs_.vsB, 16, 1, r, d, n); }
HRESULT DeviceImpl::SetPixelShaderConstantF(UINT r, const float* d, UINT n) {
  return SetRegisters(&regs_.psF[0][0], kPsFloatRegisters, 4, r, d, n, "SetPixelShaderConstantF", &regs_.serial);
}
HRESULT DeviceImpl::GetPixelShaderConstantF(UINT r, float* d, UINT n) {
  return GetRegisters(&regs_.psF[0][0], kPsFloatRegisters, 4, r, d, n);
}
HRESULT DeviceImpl::SetPixelShaderConstantI(UINT r, const int* d, UINT n) {
  return SetRegisters(&regs_.psI[0][0], 16, 4, r, d, n, "SetPixelShaderConstantI", &regs_.serial);
}
HRESULT DeviceImpl::GetPixelShaderConstantI(UINT r, int* d, UINT n) { return GetRegisters(&regs_.psI[0][0], 16, 4, r, d, n); }
HRESULT DeviceImpl::SetPixelShaderConstantB(UINT r, const BOOL* d, UINT n) {
  return SetRegisters(regs_.psB, 16, 1, r, d, n, "SetPixelShaderConstantB", &regs_.serial);
}
HRESULT DeviceImpl::GetPixelShaderConstantB(UINT r, BOOL* d, UINT n) { return GetRegisters(regs_.psB, 16, 1, r, d, n); }

// ---------------------------------------------------------------------------------------------
// Draw path

void DeviceImpl::ReleaseShaderBindings() {
  // Gives up the device's bind references. The pointers are cleared afterwards, so a second call
  // releases nothing twice.
  if (vs_) vs_->BindRelease();
  if (ps_) ps_->BindRelease();
  if (decl_) decl_->BindRelease();
  vs_ = nullptr;
  ps_ = nullptr;
  decl_ = nullptr;
  regs_ = ShaderRegisters();
}

void DeviceImpl::DestroyShaderPrograms() {
  // Entries of failed builds hold program 0, which glDeleteProgram ignores.
  for (auto& kv : linked_) glDeleteProgram(kv.second.program);
  linked_.clear();
  // This pointed into the map just cleared; UpdateShaderConstants checks for null before using it.
  currentLinked_ = nullptr;
}

DWORD DeviceImpl::DrawFvf() const { return decl_ ? decl_->fvf() : fvf_; }

// Pre-transformed positions bypass vertex processing: the device draws such a declaration as
// pre-transformed whatever vertex shader is set (SetFVF always unbinds it, so only declarations).
VertexShaderImpl* DeviceImpl::DrawVs() const {
  return decl_ && (decl_->fvf() & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW ? nullptr : vs_;
}

// For a declaration this covers stream 0 only; other streams bring their own stride at draw time.
UINT DeviceImpl::DrawVertexSize() const { return decl_ ? decl_->StreamSize(0) : FvfVertexSize(fvf_); }

bool DeviceImpl::HasVertexInput() const {
  if (decl_) return !decl_->elements().empty();
  return fvf_ != 0;
}

// Returns the GL program for the bound shaders and states, building and caching it on first use,
// and makes it current. Returns 0 if the build failed. At least one of DrawVs() and ps_ must be
// set, since the last link branch dereferences ps whenever vs is null.
GLuint DeviceImpl::ShaderProgramForDraw(FFKey* key) {
  if (keyDirty_) {
    BuildKey(&key_);
    keyDirty_ = false;
  }
  *key = key_;
  VertexShaderImpl* const drawVs = DrawVs();
  const d3dshader::Program* vs = drawVs ? drawVs->program().get() : nullptr;
  const d3dshader::Program* ps = ps_ ? ps_->program().get() : nullptr;
  // The fixed-function side of a mixed pair depends on the states in the key.
  FFKey side{};
  // Clears the padding bytes too. The raw bytes of side become part of the cache key, where stray
  // padding would make equal states look different.
  std::memset(&side, 0, sizeof side);
  int maxTex = -1;
  if (vs && !ps) {
    side = key_;
  } else if (!vs && ps) {
    side = key_;
    // The fixed-function vertex side writes every texture coordinate the pixel program reads.
    for (const d3dshader::Signature& in : ps->inputs)
      if (in.usage == D3DDECLUSAGE_TEXCOORD && in.usageIndex < 8) maxTex = std::max<int>(maxTex, in.usageIndex);
    // Covers everything up to the highest set read: a program reading TEXCOORD0 and TEXCOORD2
    // gives maxTex 2 and three stages, with set 1 written as well. A program that reads none gives
    // 0.
    side.stageCount = static_cast<uint8_t>(maxTex + 1);
    for (int i = 0; i <= maxTex; ++i) {
      FFStageKey& st = side.stages[i];
      st.colorOp = D3DTOP_SELECTARG1;
      // A nonzero texType is also what puts this stage's vTex varying on the peer list further
      // down.
      st.texType = 1;
      // The state packs two values: the low bits name the coordinate set and bits 16 and up the
      // generation mode. 0x20001 splits into set 1 and mode 2.
      st.coordIndex = static_cast<uint8_t>(tss_[i][D3DTSS_TEXCOORDINDEX] & 7);
      st.coordGen = static_cast<uint8_t>((tss_[i][D3DTSS_TEXCOORDINDEX] >> 16) & 7);
      st.transform = TransformKey(tss_[i][D3DTSS_TEXTURETRANSFORMFLAGS], CoordinateSize(key_.fvf, tss_[i][D3DTSS_TEXCOORDINDEX]));
    }
  }
  d3dshader::FragmentOptions options;
  // Option value 0 means no alpha test. ALWAYS is mapped to 0 as well, so it shares a program with
  // the disabled test; GREATER stays 5, while a value of 9 becomes NEVER.
  const DWORD alphaFunc = rs_[D3DRS_ALPHATESTENABLE] ? rs_[D3DRS_ALPHAFUNC] : 0;
  // Functions outside D3DCMP_* pass nothing, as NEVER.
  options.alphaFunc = alphaFunc == D3DCMP_ALWAYS ? 0 : alphaFunc > D3DCMP_ALWAYS ? static_cast<uint8_t>(D3DCMP_NEVER) : static_cast<uint8_t>(alphaFunc);
  options.fogMode = static_cast<uint8_t>(PixelFogMode());
  // Modes from 2 up are the table fog modes, see PixelFogMode. A nonzero _34 marks a projection
  // whose w depends on depth, as a perspective matrix has.
  options.fogEyeW = options.fogMode >= 2 && proj_._34 != 0.f;
  // The low six bits match the six planes that UpdateShaderConstants uploads.
  if (vs && rs_[D3DRS_CLIPPING]) options.clipPlanes = static_cast<uint8_t>(rs_[D3DRS_CLIPPLANEENABLE] & 0x3F);
  options.flat = vs && ps && rs_[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  options.srgbWrite = ps && SrgbWrites();
  // Bits 8 to 15 of a shader version hold the major number, so 0xFFFF0104 is model 1.
  if (ps && ((ps->version >> 8) & 0xFF) < 2) {
    // Model 1 texture reads project by the stage's transform flags: the count names the divisor,
    // without one the coordinate's last component (w of a vertex program's).
    for (int i = 0; i < 8; ++i) {
      const DWORD index = tss_[i][D3DTSS_TEXCOORDINDEX];
      DWORD tf = DrawnTransformFlags(tss_[i][D3DTSS_TEXTURETRANSFORMFLAGS], vs ? 4 : CoordinateSize(key_.fvf, index));
      // A count of 0 stands for all four components: PROJECTED alone divides by the fourth,
      // PROJECTED with count 3 by the third. Count 1 is skipped below, as it leaves no coordinate
      // besides the divisor.
      DWORD count = (tf & 7) ? (tf & 7) : 4;
      if ((tf & D3DTTFF_PROJECTED) && count >= 2) options.projected[i] = static_cast<uint8_t>(count);
    }
  }
  // The cache key is a byte string of everything that shapes the generated source. An option that
  // changes the source but is missing here would make draws reuse the wrong program. Shaders are
  // identified by the address of their parsed program.
  std::string k(reinterpret_cast<const char*>(&vs), sizeof vs);
  k += options.flat ? 'F' : '-';
  k.append(reinterpret_cast<const char*>(options.projected), sizeof options.projected);
  k.append(reinterpret_cast<const char*>(&ps), sizeof ps);
  k += static_cast<char>(options.alphaFunc);
  k += static_cast<char>(options.fogMode);
  k += options.fogEyeW ? 'w' : '-';
  // At most '0' + 63 = 111, which still fits a signed char.
  k += static_cast<char>('0' + options.clipPlanes);
  k += options.srgbWrite ? 's' : '-';
  // With both shaders set, side is all zero and would only lengthen the key.
  if (!vs || !ps) k.append(reinterpret_cast<const char*>(&side), sizeof side);
  auto it = linked_.find(k);
  if (it == linked_.end()) {
    std::string vsrc, fsrc;
    std::vector<d3dshader::PeerVarying> peer;
    const bool flat = side.flatShade != 0;
    if (vs && ps) {
      d3dshader::LinkedSources s = d3dshader::Link(*vs, *ps, options);
      vsrc = s.vertex;
      fsrc = s.fragment;
    } else {
      // Describes the varyings of the fixed-function side by usage, index, name and component
      // count, so that the shader's own inputs or outputs can be tied to them.
      peer.push_back({D3DDECLUSAGE_COLOR, 0, "vDiffuse", 4, flat});
      peer.push_back({D3DDECLUSAGE_COLOR, 1, "vSpecular", 4, flat});
      for (UINT i = 0; i < side.stageCount; ++i)
        if (side.stages[i].texType)
          peer.push_back({D3DDECLUSAGE_TEXCOORD, static_cast<uint8_t>(i), "vTex" + std::to_string(i), 4, false});
      peer.push_back({D3DDECLUSAGE_FOG, 0, "vFog", 1, false});
      peer.push_back({d3dshader::kUsageEyeW, 0, "vEyeW", 1, false});
      // Listed last: a pre-transformed element of a usage the side also writes (fog) is what the
      // pixel program reads.
      for (UINT i = 0; i < side.passCount; ++i)
        peer.push_back({side.passUsage[i], side.passIndex[i], "vPass" + std::to_string(i), 4, false});
      // Exactly one side is translated bytecode here; the other is generated from side.
      if (vs) {
        vsrc = d3dshader::LinkVertexForPeer(*vs, peer, options);
        fsrc = GenerateFFFragmentShader(side);
      } else {
        vsrc = GenerateFFVertexShader(side);
        fsrc = d3dshader::LinkFragmentForPeer(*ps, peer, options);
      }
    }
    LinkedProgram lp;
    lp.program = BuildProgram(vsrc, fsrc, "shader");
    // Holding the parsed programs keeps their addresses from being reused by a later shader while
    // this entry exists, which the pointer bytes in the cache key depend on.
    lp.vs = drawVs ? drawVs->program() : nullptr;
    lp.ps = ps_ ? ps_->program() : nullptr;
    if (lp.program) {
      for (int stage = 0; stage < 2; ++stage) {
        const d3dshader::Program* p = stage ? ps : vs;
        if (!p) continue;
        for (const d3dshader::UniformFile& f : p->uniforms) {
          GLint loc = glGetUniformLocation(lp.program, f.name.c_str());
          // A location of -1 means the GL compiler dropped the uniform, so it is left off the
          // upload list. The last field tells which stage's registers feed it.
          if (loc >= 0) lp.files.push_back({loc, f, stage == 1});
        }
        for (const d3dshader::SamplerBinding& s : p->samplers) {
          GLint loc = glGetUniformLocation(lp.program, s.name.c_str());
          // The texture unit equals the sampler register and never changes, so it is set once
          // here. glUniform1i acts on the program in use, so this relies on BuildProgram leaving
          // lp.program current, as glProgram_ records below.
          if (loc >= 0 && s.reg < 8) glUniform1i(loc, static_cast<GLint>(s.reg));
        }
      }
      // Either location may be -1 when the program has no use for the block; UpdateShaderConstants
      // then skips it.
      lp.vsFix = glGetUniformLocation(lp.program, "hm_VsFix");
      lp.psFix = glGetUniformLocation(lp.program, "hm_PsFix");
      glProgram_ = lp.program;
    } else {
      Log("shader program failed for the states %s; vertex source:\n%s\nfragment source:\n%s",
          DescribeKey(side).c_str(), vsrc.c_str(), fsrc.c_str());
    }
    ++programsBuilt_;
    // Failed builds are stored too, with program 0, so the same states do not compile and log
    // again at each draw.
    it = linked_.emplace(k, std::move(lp)).first;
  }
  currentLinked_ = &it->second;
  program_ = it->second.program;
  // After a failed build the previous program stays in use, and the returned 0 tells the caller.
  if (program_ && glProgram_ != program_) {
    glUseProgram(program_);
    glProgram_ = program_;
  }
  return program_;
}

// Own numbering, not the D3DFOG values: 0 is off, 1 is fog without a table mode, 2 to 4 are
// linear, exp and exp2. Callers rely on 2 and up meaning table fog.
int DeviceImpl::PixelFogMode() const {
  if (!rs_[D3DRS_FOGENABLE]) return 0;
  switch (rs_[D3DRS_FOGTABLEMODE]) {
    case D3DFOG_LINEAR: return 2;
    case D3DFOG_EXP: return 3;
    case D3DFOG_EXP2: return 4;
    default: return 1;
  }
}

void DeviceImpl::UpdateShaderConstants() {
  // Must run after ShaderProgramForDraw, which sets currentLinked_ and puts its program in use;
  // the glUniform calls below act on that program.
  if (!(DrawVs() || ps_) || !currentLinked_ || !currentLinked_->program) return;
  LinkedProgram& lp = *currentLinked_;
  const FFConstants& c = consts_;
  // The two fix blocks are sent on each call because they come from render states and matrices,
  // whose changes do not move the register serial.
  if (lp.vsFix >= 0) {
    float fix[d3dshader::kVsFixCount][4] = {};
    fix[0][0] = c.pixelOffset[0];
    fix[0][1] = c.pixelOffset[1];
    fix[0][2] = c.depth[2];
    fix[0][3] = c.depth[3];
    // Float render states are stored as their bit pattern in a DWORD, so 0x3F800000 means 1.0.
    // Sizes below one pixel are raised to 1.
    fix[1][0] = std::max(1.f, BitsFloat(rs_[D3DRS_POINTSIZE]));
    // The planes fill rows 2 to 7, 16 bytes each, so kVsFixCount must be at least 8.
    for (int i = 0; i < 6; ++i) std::memcpy(fix[2 + i], clipPlanes_[i], 16);
    glUniform4fv(lp.vsFix, d3dshader::kVsFixCount, &fix[0][0]);
  }
  if (lp.psFix >= 0) {
    float fix[d3dshader::kPsFixCount][4] = {};
    std::memcpy(fix[0], c.fogColor, 16);
    fix[1][0] = BitsFloat(rs_[D3DRS_FOGSTART]);
    fix[1][1] = BitsFloat(rs_[D3DRS_FOGEND]);
    fix[1][2] = BitsFloat(rs_[D3DRS_FOGDENSITY]);
    fix[1][3] = static_cast<float>(PixelFogMode());
    fix[2][0] = rs_[D3DRS_ALPHATESTENABLE] ? static_cast<float>(rs_[D3DRS_ALPHAFUNC]) : 0.f;
    // Only the low byte counts and the value stays on the 0 to 255 scale: 0x180 becomes 128.
    fix[2][1] = static_cast<float>(rs_[D3DRS_ALPHAREF] & 0xFF);
    fix[2][2] = proj_._34 != 0.f ? 1.f : 0.f;
    glUniform4fv(lp.psFix, d3dshader::kPsFixCount, &fix[0][0]);
  }
  // GL keeps uniform values per program, so each program remembers the serial it last received.
  // Several register changes between two draws cost one upload, and a program that was idle
  // catches up when it is next used.
  if (lp.uploadedSerial == regs_.serial) return;
  lp.uploadedSerial = regs_.serial;
  std::vector<float> f;
  std::vector<int> n;
  std::vector<unsigned> u;
  for (const LinkedProgram::File& file : lp.files) {
    const d3dshader::UniformFile& uf = file.file;
    switch (uf.kind) {
      case d3dshader::UniformFile::Float4: {
        const float(*src)[4] = file.pixel ? regs_.psF : regs_.vsF;
        const UINT limit = file.pixel ? kPsFloatRegisters : kVsFloatRegisters;
        // The uniform array may be packed, with ranges mapping registers to slots: a range with
        // reg 10, count 2 and slot 0 puts c10 at f[0] and c11 at f[4]. Slots without a source
        // register stay zero.
        f.assign(static_cast<size_t>(uf.size) * 4, 0.f);
        for (const auto& r : uf.ranges)
          for (uint32_t i = 0; i < r.count && r.reg + i < limit; ++i)
            std::memcpy(&f[(r.slot + i) * 4], src[r.reg + i], 16);
        glUniform4fv(file.location, static_cast<GLsizei>(std::min<uint32_t>(uf.size, limit)), f.data());
        break;
      }
      case d3dshader::UniformFile::Int4: {
        const int(*src)[4] = file.pixel ? regs_.psI : regs_.vsI;
        n.assign(static_cast<size_t>(uf.size) * 4, 0);
        for (const auto& r : uf.ranges)
          for (uint32_t i = 0; i < r.count && r.reg + i < 16; ++i) std::memcpy(&n[(r.slot + i) * 4], src[r.reg + i], 16);
        glUniform4iv(file.location, static_cast<GLsizei>(std::min<uint32_t>(uf.size, 16)), n.data());
        break;
      }
      case d3dshader::UniformFile::BoolVec: {
        const BOOL* src = file.pixel ? regs_.psB : regs_.vsB;
        // Each flag takes a four-component slot and sits in its first component, so slot 2 is
        // u[8].
        u.assign(static_cast<size_t>(uf.size) * 4, 0u);
        for (const auto& r : uf.ranges)
          for (uint32_t i = 0; i < r.count && r.reg + i < 16; ++i) u[(r.slot + i) * 4] = src[r.reg + i] ? 1u : 0u;
        glUniform4uiv(file.location, static_cast<GLsizei>(std::min<uint32_t>(uf.size, 16)), u.data());
        break;
      }
      case d3dshader::UniformFile::Bool: {
        const BOOL* src = file.pixel ? regs_.psB : regs_.vsB;
        // Here the flags are packed one per slot. Any nonzero BOOL becomes 1.
        n.assign(uf.size, 0);
        for (const auto& r : uf.ranges)
          for (uint32_t i = 0; i < r.count && r.reg + i < 16; ++i) n[r.slot + i] = src[r.reg + i] ? 1 : 0;
        glUniform1iv(file.location, static_cast<GLsizei>(std::min<uint32_t>(uf.size, 16)), n.data());
        break;
      }
    }
  }
}

void DeviceImpl::ApplyShaderTextures() {
  // Needs a bound pixel shader, as ps_ is dereferenced without a test. Only the samplers the
  // program declares are touched.
  for (const d3dshader::SamplerBinding& s : ps_->program()->samplers) {
    if (s.reg >= 8) continue;
    TextureBase* t = textures_[s.reg];
    // glBindTexture acts on the active unit, so the unit is switched first, and only when it
    // differs from the remembered one.
    if (activeUnit_ != s.reg) {
      glActiveTexture(GL_TEXTURE0 + s.reg);
      activeUnit_ = s.reg;
    }
    GLenum target = s.dim == 6 ? GL_TEXTURE_CUBE_MAP : s.dim == 3 ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    // A texture of another kind than the sampler declares, such as a cube map on a 2D sampler, is
    // treated like an empty stage.
    if (!t || t->glTarget() != target) {
      // Sampling nothing: unbind so GL returns (0, 0, 0, 1) as Direct3D does.
      if (boundTextures_[s.reg] != 0 || boundTargets_[s.reg] != target) {
        glBindTexture(target, 0);
        boundTextures_[s.reg] = 0;
        boundTargets_[s.reg] = target;
      }
      continue;
    }
    if (boundTextures_[s.reg] != t->glTexture() || boundTargets_[s.reg] != t->glTarget()) {
      glBindTexture(t->glTarget(), t->glTexture());
      boundTextures_[s.reg] = t->glTexture();
      boundTargets_[s.reg] = t->glTarget();
    }
    // Runs even when the bind was skipped, since sampler states can change while the texture stays
    // the same.
    ApplySampler(s.reg, t);
  }
  // Unit 7 is the resources' upload unit: their binds there must not be mistaken for ours.
  boundTextures_[7] = ~0u;
}

// Points the GL attributes at the vertex data of one draw. The caller supplies buffer, base offset
// and stride for stream 0; the other streams take theirs from streams_.
void DeviceImpl::SetupShaderAttributes(GLuint buffer0, UINT base0, UINT stride0) {
  std::vector<D3DVERTEXELEMENT9> fvfElements;
  const std::vector<D3DVERTEXELEMENT9>* els = nullptr;
  if (decl_) {
    els = &decl_->elements();
  } else {
    fvfElements = FvfToElements(fvf_);
    els = &fvfElements;
  }
  VertexShaderImpl* const drawVs = DrawVs();
  const d3dshader::Program* vs = drawVs ? drawVs->program().get() : nullptr;
  bool enabled[16] = {};
  // No real buffer has this name, so the first usable element binds its buffer.
  GLuint bound = ~0u;
  for (const D3DVERTEXELEMENT9& e : *els) {
    int loc = -1;
    bool intInput = false;
    if (vs) {
      for (const d3dshader::Signature& in : vs->inputs) {
        uint8_t usage = in.usage;
        // A pre-transformed position feeds a POSITION input.
        bool match = in.usageIndex == e.UsageIndex &&
                     (usage == e.Usage || (usage == D3DDECLUSAGE_POSITION && e.Usage == D3DDECLUSAGE_POSITIONT));
        if (match) {
          loc = static_cast<int>(in.location);
          intInput = in.isInt;
        }
      }
    } else {
      loc = FixedFunctionLocation(e.Usage, e.UsageIndex);
      // A pass-through entry in the key overrides the fixed location, and also gives one to usages
      // the fixed-function side has no slot for.
      for (int i = 0; i < key_.passCount; ++i)
        if (key_.passUsage[i] == e.Usage && key_.passIndex[i] == e.UsageIndex) loc = key_.passLocation[i];
    }
    // The element is not read by the current vertex stage, or lies beyond the 16 locations handled
    // here.
    if (loc < 0 || loc >= 16) continue;
    GLuint buffer;
    UINT base, stride;
    if (e.Stream == 0) {
      buffer = buffer0;
      base = base0;
      stride = stride0;
    } else {
      const Stream& s = streams_[e.Stream];
      // Without a buffer the attribute stays disabled and GL feeds its current constant value
      // instead of reading memory.
      if (!s.buffer || !s.buffer->glBuffer()) continue;
      s.buffer->Flush();
      buffer = s.buffer->glBuffer();
      base = s.offset;
      stride = s.stride;
    }
    // GL records the bound array buffer when the pointer is specified, so the bind must come
    // before the pointer call.
    if (bound != buffer) {
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      bound = buffer;
    }
    GlAttribFormat f = GlFormat(e.Type);
    // With a buffer bound, GL takes the pointer as a byte offset: base 96 and element offset 12
    // give 108.
    const void* ptr = reinterpret_cast<const void*>(static_cast<uintptr_t>(base + e.Offset));
    if (intInput && f.integer)
      glVertexAttribIPointer(static_cast<GLuint>(loc), f.size, f.type, static_cast<GLsizei>(stride), ptr);
    else
      glVertexAttribPointer(static_cast<GLuint>(loc), f.size, f.type, f.normalized ? GL_TRUE : GL_FALSE,
                            static_cast<GLsizei>(stride), ptr);
    enabled[loc] = true;
  }
  // Locations not fed by this draw are switched off, so arrays left from an earlier draw are not
  // fetched.
  for (GLuint i = 0; i < 16; ++i) enabled[i] ? glEnableVertexAttribArray(i) : glDisableVertexAttribArray(i);
  // Stays ~0u when no element was usable, which keeps the shadow from matching a real buffer.
  boundArrayBuffer_ = bound;
  attribs_.buffer = ~0u;  // the fixed-function shadow no longer describes GL's state
}

}  // namespace d3d9impl
