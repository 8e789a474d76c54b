/*
 * Implements a Direct3D 9 device on an OpenGL context made through EGL. State setters store
 * values, usually raising dirty flags; a draw call then validates its input, binds the targets,
 * picks a program by its key, and brings GL's states, textures, constants and vertex attributes up
 * to date before drawing. The gl_ shadow holds what GL was last told, so code that changes such a
 * state directly must update the shadow too. Present queues the picture, and later calls deliver
 * it once finished. A lost device takes draws without drawing until Reset succeeds.
 */
#include "D3D9/D3D9Device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Windows/FloatBits.h"

namespace d3d9impl {
namespace {

void Identity(D3DMATRIX* m) {
  std::memset(m, 0, sizeof *m);
  m->_11 = m->_22 = m->_33 = m->_44 = 1.f;
}

// Row-vector product, as Direct3D uses it: under Mul(a, b) a vector passes through a first and b
// second, so world, view and projection combine as Mul(Mul(world, view), proj). The result is
// built in a local, so it may be assigned over either input.
D3DMATRIX Mul(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

// Divides the adjugate by the determinant. A zero, infinite or NaN determinant returns false and
// leaves out untouched, so the caller needs a fallback of its own, as UpdateConstants has with the
// identity.
bool Invert(const D3DMATRIX& in, D3DMATRIX* out) {
  double inv[16], det;
  MatrixAdjugate(in, inv, &det);
  if (det == 0.0 || !std::isfinite(det)) return false;
  for (int i = 0; i < 16; ++i) (&out->m[0][0])[i] = static_cast<float>(inv[i] / det);
  return true;
}

// Unpacks a D3DCOLOR, laid out as 0xAARRGGBB, into r, g, b, a floats of 0..1. For example
// 0x80FF0000 gives 1, 0, 0 and 128 / 255, about 0.502.
void ColorToFloats(D3DCOLOR c, float* out) {
  out[0] = ((c >> 16) & 0xFF) / 255.f;
  out[1] = ((c >> 8) & 0xFF) / 255.f;
  out[2] = (c & 0xFF) / 255.f;
  out[3] = ((c >> 24) & 0xFF) / 255.f;
}

// The sRGB encoding of a linear value in 0..1.
float LinearToSrgb(float v) {
  v = std::min(1.f, std::max(0.f, v));
  // The sRGB curve has two pieces, a straight line near black and a power above it. For example
  // 0.002 encodes to 0.02584 on the line, and 0.5 to about 0.735 on the power piece.
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.f / 2.4f) - 0.055f;
}

// Unlike ColorToFloats nothing is scaled or clamped: material and light colours may lie outside
// 0..1 and reach the constants as they were set.
void CopyColor(const D3DCOLORVALUE& c, float* out) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

// D3DCMP_ALWAYS takes the default, together with 0 and values Direct3D does not define, so an odd
// function lets everything pass instead of reaching GL as an invalid enum.
GLenum GlCompare(DWORD f) {
  switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

// The names cross over between the two interfaces: INCRSAT stops at the maximum and is GL_INCR,
// while plain INCR wraps from 255 to 0 in an 8-bit buffer and is GL_INCR_WRAP. KEEP and undefined
// values take the default.
GLenum GlStencilOp(DWORD op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

// A value without a case, 0 included, becomes GL_ONE. D3DBLEND_BOTHSRCALPHA and BOTHINVSRCALPHA
// stand for a pair of factors, so ApplyRenderStates handles them as source factors before it comes
// here.
GLenum GlBlend(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

// SUBTRACT is source minus destination in both interfaces and REVSUBTRACT the other way round.
// With MIN and MAX the blend factors are ignored.
GLenum GlBlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

// MIRRORONCE maps to GL_MIRROR_CLAMP_TO_EDGE, core since GL 4.4. Where the caller says it is not
// there, endless mirroring stands in: the two agree for coordinates from -1 to 1 and differ
// beyond. WRAP and undefined values repeat.
GLint GlAddress(DWORD a, bool mirrorClamp) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return mirrorClamp ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
    default: return GL_REPEAT;
  }
}

// Vertices consumed by prims primitives: 10 triangles take 30 as a list but 12 as a strip or fan.
// An unknown type gives 0, which the draw calls detect as no vertices for a nonzero prims. Strips
// and fans give 1 or 2 even for zero primitives, so draws also stop at prims == 0 on their own.
UINT VertexCount(D3DPRIMITIVETYPE t, UINT prims) {
  switch (t) {
    case D3DPT_POINTLIST: return prims;
    case D3DPT_LINELIST: return prims * 2;
    case D3DPT_LINESTRIP: return prims + 1;
    case D3DPT_TRIANGLELIST: return prims * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return prims + 2;
    default: return 0;
  }
}

// TRIANGLELIST takes the default. Unknown types do not get this far, because the draw calls have
// refused them by their VertexCount of 0.
GLenum GlPrimitive(D3DPRIMITIVETYPE t) {
  switch (t) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}


// The budget GetAvailableTextureMem reports from: 512 shifted left by 20 is 536870912 bytes, or
// 512 MiB. The Create methods do not check against it.
const UINT64 kVideoMemory = 512ull << 20;

// Direct3D pixel centres are at integers, GL's at half-integers: geometry moves by exactly half a
// pixel, so interpolated values are those of Direct3D's centres. GL includes centres on left and
// bottom edges of its y-up window; rows are stored top first, so its bottom edges are Direct3D's
// top edges and the tie rule is Direct3D's top-left rule.
const float kPixelShift = 0.5f;

// HOLLOWMERE_LOSE_DEVICE=N[,M...]: the device is lost at the Present of frame N (1-based count
// of Presents since creation), and again at M ...
std::vector<UINT64> LoseFramesFromEnvironment() {
  // Turns a list such as 3,7 into the frames 3 and 7. One bad entry discards the whole list: 3,x
  // is logged and gives no frames at all, the same result as an unset or empty variable.
  std::vector<UINT64> frames;
  const char* e = getenv("HOLLOWMERE_LOSE_DEVICE");
  if (!e || !*e) return frames;
  const char* p = e;
  while (*p) {
    char* end = nullptr;
    unsigned long long v = strtoull(p, &end, 10);
    // strtoull leaves end at p when it finds no digits, and the loop would never advance. Zero is
    // refused because BeginPresent raises its counter before comparing, so frame 0 could not
    // match.
    if (end == p || v == 0) {
      Log("HOLLOWMERE_LOSE_DEVICE=%s: expected frame numbers N[,M...] (1-based)", e);
      frames.clear();
      return frames;
    }
    frames.push_back(v);
    p = end;
    // A trailing comma, as in 3, followed by nothing, just ends the list.
    if (*p == ',') ++p;
  }
  return frames;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation, lifetime

DeviceImpl* DeviceImpl::Create(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                               const std::vector<D3DPRESENT_PARAMETERS>& heads) {
  // Init can stop halfway, so a failure goes through Destroy, which copes with a missing context
  // and null objects, before the delete. The destructor itself frees nothing.
  DeviceImpl* d = new DeviceImpl();
  if (heads.empty() || !d->Init(d3d, adapter, type, focus, behavior, heads)) {
    d->Destroy();
    delete d;
    return nullptr;
  }
  return d;
}

// The order is fixed by what each step needs: the context first, as GL calls need it current, then
// version and extension facts, the GL objects, the swap chains and depth surface, and last
// SetDefaultStates, which binds the back buffer and autoDepth_. heads[0] describes the device's
// own chain, further entries the other heads of an adapter group.
bool DeviceImpl::Init(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                      const std::vector<D3DPRESENT_PARAMETERS>& heads) {
  const D3DPRESENT_PARAMETERS& pp = heads[0];
  d3d_ = d3d;
  // Keeps the IDirect3D9 object alive as long as the device; Destroy gives this reference back.
  d3d_->AddRef();
  creation_ = {adapter, type, focus, behavior};
  softwareVP_ = (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
  int major = 0, minor = 0;
  context_ = CreateContext(&major, &minor);
  if (context_ == EGL_NO_CONTEXT) return false;
  Current();
  // Each flag follows the GL version that made its feature core: glClipControl in 4.5, float
  // viewports in 4.1. A 4.3 context therefore has viewportFloat_ but not clipControl_.
  clipControl_ = major > 4 || (major == 4 && minor >= 5);
  viewportFloat_ = major > 4 || (major == 4 && minor >= 1);
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  bool s3tc = false;
  for (GLint i = 0; i < n; ++i) {
    const char* ext = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
    if (!strcmp(ext, "GL_EXT_texture_compression_s3tc")) s3tc = true;
    if (!strcmp(ext, "GL_EXT_texture_filter_anisotropic") || !strcmp(ext, "GL_ARB_texture_filter_anisotropic"))
      anisotropy_ = AnisotropicFiltering();
  }
  // A software rasteriser decodes a block-compressed texel at every fetch (eight times for a
  // trilinear sample); decoded once at upload, the textures sample through its 8-bit path.
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const bool software = renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe"));
  SetCompressedTexturesSupported(s3tc && !software);
  // Clip-space depth then runs 0..1 as in Direct3D instead of GL's -1..1. UpdateConstants passes
  // the same flag to the shaders in c.depth[3], so both sides follow one convention.
  if (clipControl_) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);  // Direct3D's flat shading takes the first vertex
  // Rows are stored top first, which turns the picture over in GL's y-up window and reverses the
  // winding: Direct3D's clockwise fronts arrive counter-clockwise. Culling and two-sided stencil
  // in ApplyRenderStates depend on this setting.
  glFrontFace(GL_CCW);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // One vertex array object stays bound for the device's whole life; SetupAttributes and the index
  // buffer binds change it in place.
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  // Draws render into fbo_, which is meant to stay bound between calls. readFbo_ and drawFbo_
  // serve copies and read-backs, and whoever binds them binds fbo_ again at the end.
  glGenFramebuffers(1, &fbo_);
  glGenFramebuffers(1, &readFbo_);
  glGenFramebuffers(1, &drawFbo_);
  glGenBuffers(1, &ubo_);
  glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
  glBufferData(GL_UNIFORM_BUFFER, sizeof(FFConstants), nullptr, GL_DYNAMIC_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo_);
  glGenBuffers(1, &upVertices_);
  glGenBuffers(1, &upIndices_);

  swapChain_ = new SwapChainImpl(this, pp, true);
  // One chain per further head, in the order of heads, since Reset pairs Chain(k) with heads[k].
  for (size_t k = 1; k < heads.size(); ++k) headChains_.push_back(new SwapChainImpl(this, heads[k], true));
  if (pp.EnableAutoDepthStencil)
    autoDepth_ = new SurfaceImpl(this, SurfaceImpl::Kind::DepthStencil, pp.BackBufferWidth, pp.BackBufferHeight,
                                 pp.AutoDepthStencilFormat, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL,
                                 pp.MultiSampleType, pp.MultiSampleQuality, false, true);
  loseAtFrames_ = LoseFramesFromEnvironment();
  SetDefaultStates();
  return true;
}

void DeviceImpl::SetDefaultStates() {
  // Direct3D's documented defaults.
  std::memset(rs_, 0, sizeof rs_);
  // Depends on autoDepth_, so Init and Reset have to create or drop the depth surface before they
  // call SetDefaultStates.
  rs_[D3DRS_ZENABLE] = autoDepth_ ? D3DZB_TRUE : D3DZB_FALSE;
  rs_[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs_[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs_[D3DRS_ZWRITEENABLE] = TRUE;
  rs_[D3DRS_LASTPIXEL] = TRUE;
  rs_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs_[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs_[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs_[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  // Float states are kept as bit patterns, since the array holds DWORDs, and readers undo this
  // with BitsFloat. 1.0 is stored as 0x3F800000; a plain integer 1 would read back as about
  // 1.4e-45.
  rs_[D3DRS_FOGSTART] = FloatBits(0.f);
  rs_[D3DRS_FOGEND] = FloatBits(1.f);
  rs_[D3DRS_FOGDENSITY] = FloatBits(1.f);
  rs_[D3DRS_STENCILFAIL] = rs_[D3DRS_STENCILZFAIL] = rs_[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs_[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs_[D3DRS_STENCILMASK] = rs_[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs_[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs_[D3DRS_CLIPPING] = TRUE;
  rs_[D3DRS_LIGHTING] = TRUE;
  rs_[D3DRS_COLORVERTEX] = TRUE;
  rs_[D3DRS_LOCALVIEWER] = TRUE;
  rs_[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs_[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs_[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs_[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs_[D3DRS_POINTSIZE] = FloatBits(1.f);
  rs_[D3DRS_POINTSIZE_MIN] = FloatBits(1.f);
  rs_[D3DRS_POINTSCALE_A] = FloatBits(1.f);
  rs_[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs_[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs_[D3DRS_DEBUGMONITORTOKEN] = 0xBAADCAFE;  // D3DDMT_ENABLE
  rs_[D3DRS_POINTSIZE_MAX] = FloatBits(64.f);
  rs_[D3DRS_COLORWRITEENABLE] = rs_[D3DRS_COLORWRITEENABLE1] = rs_[D3DRS_COLORWRITEENABLE2] =
      rs_[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs_[D3DRS_BLENDOP] = rs_[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs_[D3DRS_POSITIONDEGREE] = 3;  // D3DDEGREE_CUBIC
  rs_[D3DRS_NORMALDEGREE] = 1;    // D3DDEGREE_LINEAR
  rs_[D3DRS_MINTESSELLATIONLEVEL] = rs_[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.f);
  rs_[D3DRS_ADAPTIVETESS_W] = FloatBits(1.f);
  rs_[D3DRS_CCW_STENCILFAIL] = rs_[D3DRS_CCW_STENCILZFAIL] = rs_[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs_[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs_[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs_[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs_[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  // Only stage 0 is active at first: it modulates, and the DISABLE of stage 1 ends the chain that
  // BuildKey walks. Each stage starts with the coordinate set of its own number.
  for (UINT s = 0; s < 8; ++s) {
    std::memset(tss_[s], 0, sizeof tss_[s]);
    tss_[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    tss_[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    tss_[s][D3DTSS_COLORARG1] = tss_[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    tss_[s][D3DTSS_COLORARG2] = tss_[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    tss_[s][D3DTSS_COLORARG0] = tss_[s][D3DTSS_ALPHAARG0] = tss_[s][D3DTSS_RESULTARG] = D3DTA_CURRENT;
    tss_[s][D3DTSS_TEXCOORDINDEX] = s;
    std::memset(ss_[s], 0, sizeof ss_[s]);
    ss_[s][D3DSAMP_ADDRESSU] = ss_[s][D3DSAMP_ADDRESSV] = ss_[s][D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    ss_[s][D3DSAMP_MAGFILTER] = ss_[s][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    ss_[s][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    ss_[s][D3DSAMP_MAXANISOTROPY] = 1;
    Identity(&texTransform_[s]);
  }
  Identity(&view_);
  Identity(&proj_);
  for (auto& w : world_) Identity(&w);
  std::memset(&material_, 0, sizeof material_);
  lights_.clear();
  std::memset(clipPlanes_, 0, sizeof clipPlanes_);
  // The viewport and scissor take the chain's present size, so Reset must resize the chains before
  // it gets here.
  const D3DPRESENT_PARAMETERS& pp = swapChain_->params();
  viewport_ = {0, 0, pp.BackBufferWidth, pp.BackBufferHeight, 0.f, 1.f};
  scissor_ = {0, 0, static_cast<LONG>(pp.BackBufferWidth), static_cast<LONG>(pp.BackBufferHeight)};
  ReleaseBindings();
  renderTarget_ = swapChain_->backBuffer();
  // A binding holds its reference through BindAddRef and gives it up through BindRelease; the Get
  // methods use AddRef instead for the reference they hand to the application.
  renderTarget_->BindAddRef();
  depthStencil_ = autoDepth_;
  if (depthStencil_) depthStencil_->BindAddRef();
  fvf_ = 0;
  // With these flags up and the attribute and texture shadows emptied, the next draw sets
  // everything again. ~0u marks a unit whose binding is unknown, so the comparison in
  // ApplyTextures fails and the texture is bound.
  targetsDirty_ = statesDirty_ = keyDirty_ = constsDirty_ = viewportDirty_ = true;
  attribs_ = AttribShadow();
  for (UINT i = 0; i < 8; ++i) boundTextures_[i] = ~0u;
}

// Drops every reference the bindings hold and nulls each pointer, so a second call, as happens
// during Reset, releases nothing twice. It has to run before the surfaces it points at are resized
// or deleted.
void DeviceImpl::ReleaseBindings() {
  for (UINT i = 0; i < 8; ++i) {
    if (textures_[i]) textures_[i]->BindRelease();
    textures_[i] = nullptr;
    textureIfaces_[i] = nullptr;
  }
  for (Stream& s : streams_) {
    if (s.buffer) s.buffer->BindRelease();
    // A fresh Stream clears the offset and stride along with the buffer.
    s = Stream();
  }
  if (indices_) indices_->BindRelease();
  indices_ = nullptr;
  if (renderTarget_) renderTarget_->BindRelease();
  renderTarget_ = nullptr;
  if (depthStencil_) depthStencil_->BindRelease();
  depthStencil_ = nullptr;
  ReleaseShaderBindings();
}

// Takes things down by dependency: queued frames are delivered while their storage still exists,
// bindings go before the surfaces they point at, and GL objects before the context. destroying_
// keeps Release from starting a second Destroy if the count falls to zero on the way.
void DeviceImpl::Destroy() {
  destroying_ = true;
  if (context_ != EGL_NO_CONTEXT) {
    Current();
    presents_.Deliver(true);
    presents_.Destroy();
  }
  ReleaseBindings();
  delete autoDepth_;
  autoDepth_ = nullptr;
  delete swapChain_;
  swapChain_ = nullptr;
  for (SwapChainImpl* c : headChains_) delete c;
  headChains_.clear();
  // Objects that are still registered are only reported here, not deleted.
  if (!objects_.empty()) Log("device destroyed with %zu objects still alive", objects_.size());
  if (context_ != EGL_NO_CONTEXT) {
    DestroyShaderPrograms();
    for (auto& p : programs_) glDeleteProgram(p.second);
    programs_.clear();
    GLuint fbos[] = {fbo_, readFbo_, drawFbo_};
    glDeleteFramebuffers(3, fbos);
    GLuint bufs[] = {ubo_, upVertices_, upIndices_};
    glDeleteBuffers(3, bufs);
    if (scratchTexture_) glDeleteTextures(1, &scratchTexture_);
    if (presentTexture_) glDeleteTextures(1, &presentTexture_);
    glDeleteVertexArrays(1, &vao_);
    // EGL puts off destroying a context that is still current on a thread, so it is released
    // first.
    eglMakeCurrent(SharedDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(SharedDisplay(), context_);
    context_ = EGL_NO_CONTEXT;
  }
  // d3d_ is still null if Create was given no heads and never called Init.
  if (d3d_) d3d_->Release();
  d3d_ = nullptr;
}

DeviceImpl::~DeviceImpl() {}

// A count already at 0 stays there, so an extra Release returns 0 instead of wrapping to a huge
// number. The last one deletes the object, after which no member may be read; the result is
// therefore kept in r.
ULONG DeviceImpl::Release() {
  if (refs_ == 0) return 0;
  ULONG r = --refs_;
  if (r == 0 && !destroying_) {
    Destroy();
    delete this;
  }
  return r;
}

void DeviceImpl::Unregister(Object* o) { objects_.erase(o); }

// The caller receives a new reference with the pointer and must release it. For any other
// interface id the output is nulled, so no stale pointer is left behind.
HRESULT DeviceImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
    *ppv = static_cast<IDirect3DDevice9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------------------------
// Frame, loss, swap chains

void DeviceImpl::Lose() {
  // A device already waiting for its Reset stays that way; going back to Lost would make
  // TestCooperativeLevel answer DEVICELOST once more.
  if (loss_ == Loss::None) loss_ = Loss::Lost;
}

// After a loss the first call answers DEVICELOST and moves on, and the following ones answer
// DEVICENOTRESET until Reset succeeds. An application that waits for DEVICENOTRESET thus needs two
// calls.
HRESULT DeviceImpl::TestCooperativeLevel() {
  DeliverFinishedFrames();
  switch (loss_) {
    case Loss::None: return D3D_OK;
    case Loss::Lost:
      // The display came back at once: the next test says the device can be reset.
      loss_ = Loss::NotReset;
      return D3DERR_DEVICELOST;
    default: return D3DERR_DEVICENOTRESET;
  }
}

UINT DeviceImpl::GetAvailableTextureMem() {
  UINT64 used = 0;
  for (Object* o : objects_) used += o->VideoBytes();
  // Use beyond the budget reports 0, where the unsigned subtraction would wrap around.
  UINT64 avail = used >= kVideoMemory ? 0 : kVideoMemory - used;
  // Rounds down to whole MiB: with a single byte in use, 536870911 becomes 535822336, which is 511
  // MiB.
  return static_cast<UINT>(avail & ~0xFFFFFull);
}

HRESULT DeviceImpl::GetDirect3D(IDirect3D9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = d3d_;
  d3d_->AddRef();
  return D3D_OK;
}

HRESULT DeviceImpl::GetDeviceCaps(D3DCAPS9* c) {
  if (!c) return D3DERR_INVALIDCALL;
  *c = MakeCaps(creation_.AdapterOrdinal);
  c->DeviceType = creation_.DeviceType;
  return D3D_OK;
}

HRESULT DeviceImpl::GetDisplayMode(UINT i, D3DDISPLAYMODE* m) {
  SwapChainImpl* chain = Chain(i);
  if (!chain) return D3DERR_INVALIDCALL;
  return chain->GetDisplayMode(m);
}

HRESULT DeviceImpl::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = creation_;
  return D3D_OK;
}

HRESULT DeviceImpl::SetCursorProperties(UINT, UINT, IDirect3DSurface9* bitmap) {
  if (!bitmap) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC d;
  bitmap->GetDesc(&d);
  if (d.Format != D3DFMT_A8R8G8B8 || d.Width > 256 || d.Height > 256) {
    Log("SetCursorProperties: cursor must be A8R8G8B8 and at most 256x256");
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;  // the window layer draws the system cursor; the bitmap is only validated
}

void DeviceImpl::SetCursorPosition(int, int, DWORD) {}

// Returns the previous setting, as Direct3D does, so a caller can restore it later. The flag is
// only stored here.
BOOL DeviceImpl::ShowCursor(BOOL show) {
  BOOL old = cursorShown_;
  cursorShown_ = show;
  return old;
}

HRESULT DeviceImpl::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** out) {
  if (!pp || !out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Works on a copy, so a refused call leaves the caller's parameters as they were. On success the
  // normalised values are written back to them.
  D3DPRESENT_PARAMETERS copy = *pp;
  if (!copy.Windowed) {
    Log("CreateAdditionalSwapChain: full-screen swap chains need an adapter group");
    return D3DERR_INVALIDCALL;
  }
  // Without a window of its own the chain presents into the focus window, and takes its size.
  if (!copy.hDeviceWindow) copy.hDeviceWindow = creation_.hFocusWindow;
  if (!NormalizePresentParameters(&copy, "CreateAdditionalSwapChain")) return D3DERR_INVALIDCALL;
  Current();
  *pp = copy;
  *out = new SwapChainImpl(this, copy, false);
  return D3D_OK;
}

HRESULT DeviceImpl::GetSwapChain(UINT i, IDirect3DSwapChain9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  SwapChainImpl* chain = Chain(i);
  if (!chain) return D3DERR_INVALIDCALL;
  chain->AddRef();
  *out = chain;
  return D3D_OK;
}

// The checks come first and tear nothing down. Then the order matters: queued frames are
// delivered, bindings released, chains resized, the depth surface rebuilt, and only then
// SetDefaultStates binds the new surfaces. It also returns every state to its default, so the
// application must set its own again.
HRESULT DeviceImpl::Reset(D3DPRESENT_PARAMETERS* pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  if (inScene_) {
    Log("Reset: called inside BeginScene/EndScene");
    return D3DERR_INVALIDCALL;
  }
  // As the runtime: every DEFAULT-pool resource (and every reference to the implicit ones) must be
  // gone first. A failed reset leaves the device lost until a reset succeeds.
  size_t alive = 0;
  // MANAGED, SYSTEMMEM and SCRATCH resources are not counted, since they survive a reset.
  for (Object* o : objects_)
    if (o->PoolOf() == D3DPOOL_DEFAULT && o->PublicRefs() > 0) ++alive;
  if (alive) {
    Log("Reset: %zu DEFAULT-pool resources are still referenced", alive);
    if (loss_ == Loss::None) loss_ = Loss::NotReset;
    return D3DERR_INVALIDCALL;
  }
  // An adapter-group device takes one set of parameters per head.
  std::vector<D3DPRESENT_PARAMETERS> heads(pp, pp + GetNumberOfSwapChains());
  // Every head is normalised before anything is torn down, so one bad set refuses the reset as a
  // whole. pp must point at as many entries as there are swap chains, not just one.
  for (D3DPRESENT_PARAMETERS& head : heads)
    if (!NormalizePresentParameters(&head, "Reset")) {
      if (loss_ == Loss::None) loss_ = Loss::NotReset;
      return D3DERR_INVALIDCALL;
    }
  const D3DPRESENT_PARAMETERS& copy = heads[0];
  Current();
  presents_.Deliver(true);
  ReleaseBindings();
  for (UINT k = 0; k < heads.size(); ++k) Chain(k)->Resize(heads[k]);
  delete autoDepth_;
  autoDepth_ = nullptr;
  if (copy.EnableAutoDepthStencil)
    autoDepth_ = new SurfaceImpl(this, SurfaceImpl::Kind::DepthStencil, copy.BackBufferWidth, copy.BackBufferHeight,
                                 copy.AutoDepthStencilFormat, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL,
                                 copy.MultiSampleType, copy.MultiSampleQuality, false, true);
  std::copy(heads.begin(), heads.end(), pp);
  loss_ = Loss::None;
  SetDefaultStates();
  return D3D_OK;
}

namespace {
// Passing GlAttachment{} detaches: GL empties an attachment point that is given texture 0.
// Renderbuffers take precedence over textures.
void Attach(GLenum fbTarget, const GlAttachment& a, GLenum attachment) {
  if (a.renderbuffer)
    glFramebufferRenderbuffer(fbTarget, attachment, GL_RENDERBUFFER, a.renderbuffer);
  else
    glFramebufferTexture2D(fbTarget, attachment, a.target, a.texture, a.level);
}
}  // namespace

// The device's Present shows every head of an adapter-group device, the rectangles and the
// window override applying to the master's.
HRESULT DeviceImpl::Present(const RECT* src, const RECT* dst, HWND window, const RGNDATA*) {
  // One BeginPresent covers all heads, so the frame count rises by one per Present however many
  // heads are shown.
  if (!BeginPresent()) return D3DERR_DEVICELOST;
  HRESULT hr = ShowChain(swapChain_, src, dst, window);
  for (SwapChainImpl* head : headChains_) {
    // A failing head does not stop the others from being shown; the first failure is what the
    // caller gets back.
    const HRESULT h = ShowChain(head, nullptr, nullptr, nullptr);
    if (SUCCEEDED(hr)) hr = h;
  }
  return hr;
}

// Presents a single chain, which counts as a frame of its own in BeginPresent.
HRESULT DeviceImpl::PresentChain(SwapChainImpl* chain, const RECT* src, const RECT* dst, HWND window) {
  if (!BeginPresent()) return D3DERR_DEVICELOST;
  return ShowChain(chain, src, dst, window);
}

// Counts the frame and says whether it may be shown. Calls on a device already lost are not
// counted, so frame numbers in HOLLOWMERE_LOSE_DEVICE pass over them. With a value of 2 the first
// Present succeeds and the second one loses the device.
bool DeviceImpl::BeginPresent() {
  if (loss_ != Loss::None) return false;
  ++frame_;
  if (std::find(loseAtFrames_.begin(), loseAtFrames_.end(), frame_) != loseAtFrames_.end()) {
    Log("device lost at frame %llu (HOLLOWMERE_LOSE_DEVICE)", static_cast<unsigned long long>(frame_));
    Lose();
    return false;
  }
  return true;
}

// Works in three stages: the picture moves from back to front buffer by exchange or copy, the
// source and destination rectangles are settled, and the front buffer or a stretched copy of it is
// queued. The first stage happens even if there turns out to be no window to show the picture in.
HRESULT DeviceImpl::ShowChain(SwapChainImpl* chain, const RECT* src, const RECT* dst, HWND window) {
  Current();
  SurfaceImpl* back = chain->backBuffer();
  SurfaceImpl* front = chain->frontBuffer();
  RECT all = {0, 0, static_cast<LONG>(back->desc().Width), static_cast<LONG>(back->desc().Height)};
  if (chain->params().SwapEffect != D3DSWAPEFFECT_COPY && back->desc().Format == front->desc().Format &&
      !back->samples()) {
    // DISCARD leaves the back buffer undefined and FLIP hands it the old front buffer: both are
    // an exchange of storage, which saves a full-screen copy per frame.
    back->SwapStorage(front);
    // The render target's attachment now names other storage, so ApplyTargets has to attach it
    // again.
    targetsDirty_ = true;
  } else {
    // A copy; from a multisampled back buffer, its resolve.
    presents_.Deliver(true);  // the front buffer may still be read for the frame before
    Blit(Resolved(back, back->desc().Format == front->desc().Format), all, front->Attachment(), all,
         GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  Platform::D3D9PresentTarget* target = Platform::GetD3D9PresentTarget();
  HWND w = window ? window : chain->params().hDeviceWindow;
  UINT cw = 0, ch = 0;
  // Having no window, or one without a client size, counts as success: the buffers have moved on
  // and there is nothing to show.
  if (!w || !target->GetClientSize(w, &cw, &ch)) return D3D_OK;
  RECT r = src ? *src : all;
  // The source is cut to the back buffer while the destination keeps its size. A source of 0..700
  // on a buffer 640 wide becomes 0..640 and is stretched over the whole destination.
  r.left = std::max<LONG>(0, r.left);
  r.top = std::max<LONG>(0, r.top);
  r.right = std::min(r.right, all.right);
  r.bottom = std::min(r.bottom, all.bottom);
  RECT d = dst ? *dst : RECT{0, 0, static_cast<LONG>(cw), static_cast<LONG>(ch)};
  // Taken in 64 bits, because the difference of two arbitrary LONGs in a caller's rectangle can
  // overflow 32.
  const INT64 dw = static_cast<INT64>(d.right) - d.left, dh = static_cast<INT64>(d.bottom) - d.top;
  if (r.right <= r.left || r.bottom <= r.top || dw <= 0 || dh <= 0) return D3D_OK;
  if (dw > 16384 || dh > 16384) {
    Log("Present: destination rectangle %lldx%lld is too large", static_cast<long long>(dw),
        static_cast<long long>(dh));
    return D3DERR_INVALIDCALL;
  }
  const UINT rw = r.right - r.left, rh = r.bottom - r.top;
  const UINT ow = static_cast<UINT>(dw), oh = static_cast<UINT>(dh);
  PresentQueue::Frame frame;
  frame.window = w;
  frame.width = ow;
  frame.height = oh;
  frame.placed = {d.left, d.top, d.left + static_cast<LONG>(ow), d.top + static_cast<LONG>(oh)};
  frame.gamma = chain->gamma;
  if (ow == rw && oh == rh) {
    presents_.Queue(frame, front->Attachment(), r.left, r.top);
  } else {
    // The source rectangle stretches over the destination, as on a window of another size.
    presents_.Deliver(true);  // the stretched copy may still be read for the frame before
    // The texture for stretched pictures is kept between frames and gets new storage only when the
    // destination's size changes.
    if (!presentTexture_ || presentW_ != ow || presentH_ != oh) {
      if (!presentTexture_) glGenTextures(1, &presentTexture_);
      // Unit 7 serves uploads, so the lower stages keep their bindings; ApplyTextures always
      // treats its own knowledge of unit 7 as stale.
      glActiveTexture(GL_TEXTURE0 + 7);
      glBindTexture(GL_TEXTURE_2D, presentTexture_);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ow, oh, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      // Limits the texture to its only level, since GL would otherwise expect a whole mip chain
      // before it counts the texture as complete.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      glBindTexture(GL_TEXTURE_2D, 0);
      glActiveTexture(GL_TEXTURE0);
      presentW_ = ow;
      presentH_ = oh;
    }
    GlAttachment stretched;
    stretched.texture = presentTexture_;
    RECT whole = {0, 0, static_cast<LONG>(ow), static_cast<LONG>(oh)};
    Blit(front->Attachment(), r, stretched, whole, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    presents_.Queue(frame, stretched, 0, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // The previous frame is shown by now. With a presentation interval this one follows at the
  // first frame call after the rasteriser has finished it; without one it is shown at once.
  const bool immediate = chain->params().PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE;
  presents_.Deliver(true, immediate ? 0 : 1);
  return D3D_OK;
}

// Runs at BeginScene, EndScene, Clear and TestCooperativeLevel, so it returns before touching the
// context when no frame is waiting.
void DeviceImpl::DeliverFinishedFrames() {
  if (presents_.Empty()) return;
  Current();
  presents_.Deliver(false);
}

HRESULT DeviceImpl::GetBackBuffer(UINT chain, UINT i, D3DBACKBUFFER_TYPE t, IDirect3DSurface9** pp) {
  if (!Chain(chain)) {
    if (pp) *pp = nullptr;
    return D3DERR_INVALIDCALL;
  }
  return Chain(chain)->GetBackBuffer(i, t, pp);
}

HRESULT DeviceImpl::GetRasterStatus(UINT chain, D3DRASTER_STATUS* s) {
  if (!Chain(chain)) return D3DERR_INVALIDCALL;
  return Chain(chain)->GetRasterStatus(s);
}

// The ramp is kept with the chain and copied into each frame ShowChain queues, so a change shows
// from the next Present on. Direct3D's calibration flag is ignored.
void DeviceImpl::SetGammaRamp(UINT chain, DWORD, const D3DGAMMARAMP* ramp) {
  if (!Chain(chain) || !ramp) return;
  Chain(chain)->gamma = *ramp;
}

void DeviceImpl::GetGammaRamp(UINT chain, D3DGAMMARAMP* ramp) {
  if (!Chain(chain) || !ramp) return;
  *ramp = Chain(chain)->gamma;
}

// Scenes do not nest. The flag is set on a lost device too, since draws check it there before they
// succeed without drawing.
HRESULT DeviceImpl::BeginScene() {
  if (inScene_) {
    Log("BeginScene: already in a scene");
    return D3DERR_INVALIDCALL;
  }
  inScene_ = true;
  DeliverFinishedFrames();
  return D3D_OK;
}

HRESULT DeviceImpl::EndScene() {
  if (!inScene_) {
    Log("EndScene: no BeginScene");
    return D3DERR_INVALIDCALL;
  }
  inScene_ = false;
  // Flushing hands the scene's commands over now, so GL can work on them before Present. On a lost
  // device nothing was drawn.
  if (loss_ == Loss::None) {
    Current();
    glFlush();
  }
  DeliverFinishedFrames();
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Resource creation

namespace {
// v & (v - 1) clears the lowest set bit: 64 & 63 is 0, so 64 passes, while 96 & 95 is 64, so 96
// fails. Zero would pass that test and is excluded first.
bool IsPow2(UINT v) { return v && !(v & (v - 1)); }
// Relies on the pools being consecutive: DEFAULT is 0, MANAGED 1, SYSTEMMEM 2 and SCRATCH 3.
bool ValidPool(D3DPOOL p) { return p >= D3DPOOL_DEFAULT && p <= D3DPOOL_SCRATCH; }
}  // namespace

// The output is nulled before the other checks, so a refused call cannot leave an old pointer with
// the caller.
HRESULT DeviceImpl::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                                  IDirect3DTexture9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared) {
    Log("CreateTexture: shared handles are not supported");
    return D3DERR_INVALIDCALL;
  }
  const FormatInfo* info = GetFormatInfo(fmt);
  if (w == 0 || h == 0 || w > 8192 || h > 8192 || !ValidPool(pool)) {
    Log("CreateTexture: bad size %ux%u or pool %u", w, h, pool);
    return D3DERR_INVALIDCALL;
  }
  if (!info || !info->texture) {
    Log("CreateTexture: format %u is not supported", fmt);
    return D3DERR_INVALIDCALL;
  }
  if (CurrentCaps().pow2Textures && (!IsPow2(w) || !IsPow2(h))) {
    Log("CreateTexture: %ux%u is not a power of two and the device requires it", w, h);
    return D3DERR_INVALIDCALL;
  }
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) {
    Log("CreateTexture: render targets must be in D3DPOOL_DEFAULT");
    return D3DERR_INVALIDCALL;
  }
  // Depth surfaces come from CreateDepthStencilSurface or the automatic one; depth textures are
  // not offered.
  if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && !info->renderTarget) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  UINT full = d3d9impl::FullMipChain(w, h);
  // With AUTOGENMIPMAP the application sees a single level. A count of 0 must become 1 here,
  // before the rule below would turn it into a full chain.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    // Block formats take the usage without generating (D3DOK_NOAUTOGEN from CheckDeviceFormat).
    if (levels > 1 || pool == D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    levels = 1;
  }
  // A count of 0 asks for the whole chain and a larger one is cut to it: 256x64 has 9 levels, so
  // both 0 and 12 give 9.
  if (levels == 0 || levels > full) levels = full;
  Current();
  *out = new TextureImpl(this, w, h, levels, usage, fmt, pool, info);
  return D3D_OK;
}

// Sizes, pools and formats follow CreateTexture with one edge for width and height. A level count
// above 1 with AUTOGENMIPMAP is lowered to 1 here, where CreateTexture refuses it.
HRESULT DeviceImpl::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                                      IDirect3DCubeTexture9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatInfo* info = GetFormatInfo(fmt);
  if (shared || edge == 0 || edge > 8192 || !ValidPool(pool) || !info || !info->texture) {
    Log("CreateCubeTexture: bad edge %u, pool %u or format %u", edge, pool, fmt);
    return D3DERR_INVALIDCALL;
  }
  if (CurrentCaps().pow2Textures && !IsPow2(edge)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !info->renderTarget)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  UINT full = d3d9impl::FullMipChain(edge, edge);
  if (usage & D3DUSAGE_AUTOGENMIPMAP) levels = 1;
  if (levels == 0 || levels > full) levels = full;
  Current();
  *out = new CubeTextureImpl(this, edge, levels, usage, fmt, pool, info);
  return D3D_OK;
}

HRESULT DeviceImpl::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // The FVF is optional, but a buffer that names one must hold at least one vertex of it: XYZ with
  // DIFFUSE takes 16 bytes, so a length of 12 is refused.
  if (shared || length == 0 || !ValidPool(pool) || (fvf && length < FvfSize(fvf))) {
    Log("CreateVertexBuffer: bad length %u (FVF 0x%x) or pool %u", length, fvf, pool);
    return D3DERR_INVALIDCALL;
  }
  Current();
  *out = new VertexBufferImpl(this, length, usage, fvf, pool);
  return D3D_OK;
}

HRESULT DeviceImpl::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared || length == 0 || !ValidPool(pool) || (fmt != D3DFMT_INDEX16 && fmt != D3DFMT_INDEX32)) {
    Log("CreateIndexBuffer: bad length %u, format %u or pool %u", length, fmt, pool);
    return D3DERR_INVALIDCALL;
  }
  Current();
  *out = new IndexBufferImpl(this, length, usage, fmt, pool);
  return D3D_OK;
}

HRESULT DeviceImpl::CreateRenderTarget(UINT w, UINT h, D3DFORMAT fmt, D3DMULTISAMPLE_TYPE ms, DWORD q, BOOL lockable,
                                       IDirect3DSurface9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatInfo* info = GetFormatInfo(fmt);
  // A multisampled render target takes a type and quality the format offers, and cannot be locked.
  if (shared || w == 0 || h == 0 || w > 8192 || h > 8192 || !info || !info->renderTarget ||
      !MultiSampleAvailable(info, ms, q) || (ms != D3DMULTISAMPLE_NONE && lockable)) {
    Log("CreateRenderTarget: bad size %ux%u, format %u or multisampling %u (quality %u, lockable %d)", w, h, fmt, ms,
        q, lockable);
    return D3DERR_INVALIDCALL;
  }
  Current();
  *out = new SurfaceImpl(this, SurfaceImpl::Kind::RenderTarget, w, h, fmt, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, ms,
                         q, lockable != FALSE, false);
  return D3D_OK;
}

HRESULT DeviceImpl::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT fmt, D3DMULTISAMPLE_TYPE ms, DWORD q, BOOL,
                                              IDirect3DSurface9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatInfo* info = GetFormatInfo(fmt);
  if (shared || w == 0 || h == 0 || w > 8192 || h > 8192 || !info || !info->depth || !MultiSampleAvailable(info, ms, q)) {
    Log("CreateDepthStencilSurface: bad size %ux%u, format %u or multisampling %u (quality %u)", w, h, fmt, ms, q);
    return D3DERR_INVALIDCALL;
  }
  Current();
  *out = new SurfaceImpl(this, SurfaceImpl::Kind::DepthStencil, w, h, fmt, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, ms,
                         q, false, false);
  return D3D_OK;
}

HRESULT DeviceImpl::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT fmt, D3DPOOL pool, IDirect3DSurface9** out,
                                                HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatInfo* info = GetFormatInfo(fmt);
  // Plain surfaces may be up to 16384 on a side, twice the limit of textures and render targets.
  if (shared || w == 0 || h == 0 || w > 16384 || h > 16384 || !info || info->depth || pool == D3DPOOL_MANAGED ||
      !ValidPool(pool)) {
    Log("CreateOffscreenPlainSurface: bad size %ux%u, format %u or pool %u", w, h, fmt, pool);
    return D3DERR_INVALIDCALL;
  }
  *out = new SurfaceImpl(this, SurfaceImpl::Kind::Plain, w, h, fmt, pool, 0, D3DMULTISAMPLE_NONE, 0, true, false);
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Surface copies

GLuint DeviceImpl::ScratchTexture() {
  // Created at first use and kept until Destroy. Each user uploads its own picture first, so the
  // content does not last from one call to the next.
  if (!scratchTexture_) glGenTextures(1, &scratchTexture_);
  return scratchTexture_;
}

// Copies a rectangle, stretched if the sizes differ, between two attachments through readFbo_ and
// drawFbo_. A mask with the colour bit uses the colour point, any other the depth-stencil point,
// so one call cannot copy both. It leaves fbo_ bound, as draws expect.
void DeviceImpl::Blit(const GlAttachment& src, const RECT& sr, const GlAttachment& dst, const RECT& dr, GLbitfield mask,
                      GLenum filter) {
  Current();
  GLenum att = (mask & GL_COLOR_BUFFER_BIT) ? GL_COLOR_ATTACHMENT0 : GL_DEPTH_STENCIL_ATTACHMENT;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  Attach(GL_READ_FRAMEBUFFER, src, att);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
  Attach(GL_DRAW_FRAMEBUFFER, dst, att);
  // The scissor test would cut the blit too, so it has to be off. The shadow follows, and
  // statesDirty_ below makes the next draw bring back the application's settings.
  if (gl_.scissor != 0) {
    glDisable(GL_SCISSOR_TEST);
    gl_.scissor = 0;
  }
  if (gl_.colorMask != 0xF) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_.colorMask = 0xF;
  }
  glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, mask, filter);
  // GL keeps a deleted texture alive while an unbound framebuffer still has it attached, so both
  // points are emptied after the copy.
  Attach(GL_READ_FRAMEBUFFER, GlAttachment{}, att);
  Attach(GL_DRAW_FRAMEBUFFER, GlAttachment{}, att);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  statesDirty_ = true;
}

// Gives an attachment with one sample per pixel: the surface itself, or for a multisampled one its
// resolve texture, filled anew on each call. With direct set the multisampled storage is handed
// out as it is, for blits that resolve or copy the samples themselves.
GlAttachment DeviceImpl::Resolved(SurfaceImpl* s, bool direct) {
  if (!s->samples() || direct) return s->Attachment();
  GlAttachment copy;
  copy.texture = s->ResolveTexture();
  const RECT all = {0, 0, static_cast<LONG>(s->desc().Width), static_cast<LONG>(s->desc().Height)};
  Blit(s->Attachment(), all, copy, all, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  return copy;
}

// glReadPixels cannot read a multisampled framebuffer, so the read goes through Resolved. The
// result is true in every case.
bool DeviceImpl::ReadColor(SurfaceImpl* s, const RECT& r, BYTE* dst, UINT pitch, GLenum fmt, GLenum type) {
  Current();
  const GlAttachment from = Resolved(s, false);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  Attach(GL_READ_FRAMEBUFFER, from, GL_COLOR_ATTACHMENT0);
  // GL_PACK_ROW_LENGTH counts pixels, not bytes: a pitch of 2560 at 4 bytes per pixel is a row
  // length of 640. A GL_BGRA byte read writes 4 bytes per pixel whatever the surface's own format
  // takes.
  UINT bpp = s->info() ? s->info()->bytesPerPixel : 4;
  if (fmt == GL_BGRA && type == GL_UNSIGNED_BYTE) bpp = 4;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / bpp));
  glReadPixels(r.left, r.top, r.right - r.left, r.bottom - r.top, fmt, type, dst);
  // The row length is global GL state, and a leftover value would misplace the rows of later
  // reads.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  Attach(GL_READ_FRAMEBUFFER, GlAttachment{}, GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  return true;
}

// The read goes into client memory and therefore waits until GL has finished the draws before it,
// so calling this every frame stalls the pipeline.
HRESULT DeviceImpl::GetRenderTargetData(IDirect3DSurface9* rtI, IDirect3DSurface9* dstI) {
  auto* rt = static_cast<SurfaceImpl*>(rtI);
  auto* dst = static_cast<SurfaceImpl*>(dstI);
  if (!rt || !dst) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& a = rt->desc();
  const D3DSURFACE_DESC& b = dst->desc();
  if (!rt->HasGl() || rt->kind() == SurfaceImpl::Kind::DepthStencil || !(a.Usage & D3DUSAGE_RENDERTARGET)) {
    Log("GetRenderTargetData: source is not a render target");
    return D3DERR_INVALIDCALL;
  }
  if (b.Pool != D3DPOOL_SYSTEMMEM || a.Width != b.Width || a.Height != b.Height || a.Format != b.Format) {
    Log("GetRenderTargetData: destination must be a SYSTEMMEM surface of the same size and format");
    return D3DERR_INVALIDCALL;
  }
  if (rt->samples()) {
    Log("GetRenderTargetData: the render target is multisampled (StretchRect resolves it first)");
    return D3DERR_INVALIDCALL;
  }
  Level* lv = dst->MemoryLevel();
  // A level that is locked is in the application's hands, so it is not overwritten.
  if (!lv || lv->locked) return D3DERR_INVALIDCALL;
  RECT r = {0, 0, static_cast<LONG>(a.Width), static_cast<LONG>(a.Height)};
  const FormatInfo* f = rt->info();
  ReadColor(rt, r, lv->memory.data(), LevelPitch(*f, a.Width), f->glFormat, f->glType);
  // X8 formats have no alpha, and the read may bring anything in that byte. Each fourth byte, the
  // top one of a little-endian pixel, is set to 255.
  if (a.Format == D3DFMT_X8R8G8B8)
    for (size_t i = 3; i < lv->memory.size(); i += 4) lv->memory[i] = 0xFF;
  return D3D_OK;
}

void DeviceImpl::CopyFrontBuffer(SwapChainImpl* chain, SurfaceImpl* dst, HRESULT* hr) {
  if (!dst) {
    *hr = D3DERR_INVALIDCALL;
    return;
  }
  const D3DSURFACE_DESC& d = dst->desc();
  if (d.Format != D3DFMT_A8R8G8B8 || (d.Pool != D3DPOOL_SYSTEMMEM && d.Pool != D3DPOOL_SCRATCH)) {
    Log("GetFrontBufferData: destination must be an A8R8G8B8 SYSTEMMEM or SCRATCH surface");
    *hr = D3DERR_INVALIDCALL;
    return;
  }
  Level* lv = dst->MemoryLevel();
  if (!lv || lv->locked) {
    *hr = D3DERR_INVALIDCALL;
    return;
  }
  // The front buffer shows the window at the desktop's origin; the rest of the screen is black.
  std::fill(lv->memory.begin(), lv->memory.end(), 0);
  for (size_t i = 3; i < lv->memory.size(); i += 4) lv->memory[i] = 0xFF;
  SurfaceImpl* front = chain->frontBuffer();
  // The smaller of the two sizes is read: a desktop-sized destination keeps black to the right and
  // below, a small one receives the top left part.
  LONG w = std::min<LONG>(front->desc().Width, d.Width), h = std::min<LONG>(front->desc().Height, d.Height);
  RECT r = {0, 0, w, h};
  ReadColor(front, r, lv->memory.data(), d.Width * 4, GL_BGRA, GL_UNSIGNED_BYTE);
  // The read replaced the alpha set above with the front buffer's, so the copied part is made
  // opaque again.
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) lv->memory[(static_cast<size_t>(y) * d.Width + x) * 4 + 3] = 0xFF;
  *hr = D3D_OK;
}

HRESULT DeviceImpl::GetFrontBufferData(UINT chain, IDirect3DSurface9* dst) {
  if (!Chain(chain)) return D3DERR_INVALIDCALL;
  HRESULT hr = D3D_OK;
  CopyFrontBuffer(Chain(chain), static_cast<SurfaceImpl*>(dst), &hr);
  return hr;
}

// General checks come first, then the paths split. Depth surfaces are blitted at once. Colour
// depends on where the two surfaces live: memory to memory is copied row by row, GL to GL is a
// blit, memory to GL passes through the scratch texture, and GL to memory is a read-back.
HRESULT DeviceImpl::StretchRect(IDirect3DSurface9* srcI, const RECT* srcRect, IDirect3DSurface9* dstI,
                                const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
  auto* src = static_cast<SurfaceImpl*>(srcI);
  auto* dst = static_cast<SurfaceImpl*>(dstI);
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) {
    Log("StretchRect: filter %u is not NONE, POINT or LINEAR", filter);
    return D3DERR_INVALIDCALL;
  }
  const D3DSURFACE_DESC& a = src->desc();
  const D3DSURFACE_DESC& b = dst->desc();
  RECT sr = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(a.Width), static_cast<LONG>(a.Height)};
  RECT dr = dstRect ? *dstRect : RECT{0, 0, static_cast<LONG>(b.Width), static_cast<LONG>(b.Height)};
  // Accepts only a non-empty rectangle within the surface. Since left and top are at least 0 and
  // right and bottom lie beyond them, the casts to unsigned cannot turn a negative side into a
  // huge one.
  auto inside = [](const RECT& r, const D3DSURFACE_DESC& d) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && static_cast<UINT>(r.right) <= d.Width &&
           static_cast<UINT>(r.bottom) <= d.Height;
  };
  if (!inside(sr, a) || !inside(dr, b)) {
    Log("StretchRect: rectangle outside the surface");
    return D3DERR_INVALIDCALL;
  }
  if (a.Pool != D3DPOOL_DEFAULT || b.Pool != D3DPOOL_DEFAULT) {
    Log("StretchRect: both surfaces must be in D3DPOOL_DEFAULT");
    return D3DERR_INVALIDCALL;
  }
  bool depth = src->info()->depth;
  if (depth != dst->info()->depth) return D3DERR_INVALIDCALL;
  // Multisampled surfaces: a colour source resolves (then stretches, as a single-sampled one
  // would); a multisampled destination takes only a copy of its own size, samples and format.
  if (dst->samples() && (depth || src->samples() != dst->samples() || a.Format != b.Format ||
                         sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top)) {
    Log("StretchRect: a multisampled destination takes only an unstretched copy of a like surface");
    return D3DERR_INVALIDCALL;
  }
  if (depth && (src->samples() || dst->samples())) {
    Log("StretchRect: multisampled depth surfaces cannot be copied");
    return D3DERR_INVALIDCALL;
  }
  // GL blits depth and stencil only between like formats and with the nearest filter, so the
  // filter the caller asked for plays no part.
  if (depth) {
    if (inScene_ || sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top ||
        a.Format != b.Format) {
      Log("StretchRect: depth copies need equal sizes and formats, outside a scene");
      return D3DERR_INVALIDCALL;
    }
    GLbitfield mask = GL_DEPTH_BUFFER_BIT | (src->info()->stencil ? GL_STENCIL_BUFFER_BIT : 0);
    Blit(src->Attachment(), sr, dst->Attachment(), dr, mask, GL_NEAREST);
    return D3D_OK;
  }
  if (!dst->HasGl() && dst->kind() != SurfaceImpl::Kind::Plain) return D3DERR_INVALIDCALL;
  bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
  // Destinations as the device allows them: render targets (surfaces or texture levels), and
  // offscreen plain surfaces only from offscreen plain ones, without stretching.
  const bool srcPlain = src->kind() == SurfaceImpl::Kind::Plain;
  if (dst->kind() == SurfaceImpl::Kind::TextureLevel && !(b.Usage & D3DUSAGE_RENDERTARGET)) {
    Log("StretchRect: the destination texture is not a render target");
    return D3DERR_INVALIDCALL;
  }
  if (dst->kind() == SurfaceImpl::Kind::Plain && (!srcPlain || !sameSize)) {
    Log("StretchRect: an offscreen plain destination takes only an unstretched offscreen plain source");
    return D3DERR_INVALIDCALL;
  }
  if ((src->info()->block || dst->info()->block) && !sameSize) {
    Log("StretchRect: compressed surfaces cannot be stretched");
    return D3DERR_INVALIDCALL;
  }
  GLenum glFilter = filter == D3DTEXF_POINT || filter == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR;
  // Without scaling, nearest takes each texel exactly as it is, whatever filter was asked for.
  if (sameSize) glFilter = GL_NEAREST;
  if (!src->HasGl() && !dst->HasGl()) {
    if (a.Format != b.Format) {
      Log("StretchRect: offscreen plain copies keep their format");
      return D3DERR_INVALIDCALL;
    }
    const FormatInfo* f = src->info();
    Level* from = src->MemoryLevel();
    Level* to = dst->MemoryLevel();
    // LevelPitch and LevelRows convert pixels to bytes and rows of the format, so the same loop
    // copies compressed surfaces block by block. In DXT1 a rectangle 16 wide and 8 high is 2 rows
    // of 32 bytes.
    const UINT sp = LevelPitch(*f, a.Width), dp = LevelPitch(*f, b.Width);
    const UINT rows = LevelRows(*f, static_cast<UINT>(sr.bottom - sr.top));
    const UINT bytes = LevelPitch(*f, static_cast<UINT>(sr.right - sr.left));
    const UINT sx = LevelPitch(*f, static_cast<UINT>(sr.left)), dx = LevelPitch(*f, static_cast<UINT>(dr.left));
    const UINT sy = LevelRows(*f, static_cast<UINT>(sr.top)), dy = LevelRows(*f, static_cast<UINT>(dr.top));
    for (UINT y = 0; y < rows; ++y)
      std::memcpy(to->memory.data() + (dy + y) * dp + dx, from->memory.data() + (sy + y) * sp + sx, bytes);
    return D3D_OK;
  }
  Current();
  if (src->HasGl() && dst->HasGl()) {
    Blit(Resolved(src, dst->samples() != 0), sr, dst->Attachment(), dr, GL_COLOR_BUFFER_BIT, glFilter);
    // Code that changes a surface's GL storage tells the surface with Written, as ApplyTargets
    // does ahead of a draw or clear.
    dst->Written();
    return D3D_OK;
  }
  if (!src->HasGl() && dst->HasGl()) {
    // From a DEFAULT plain surface: through a scratch texture.
    Level* lv = src->MemoryLevel();
    const FormatInfo* f = src->info();
    glActiveTexture(GL_TEXTURE0 + 7);
    glBindTexture(GL_TEXTURE_2D, ScratchTexture());
    d3d9impl::UploadLevel(*f, GL_TEXTURE_2D, 0, a.Width, a.Height, lv->memory.data(), LevelPitch(*f, a.Width), true);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    GlAttachment s;
    s.texture = ScratchTexture();
    Blit(s, sr, dst->Attachment(), dr, GL_COLOR_BUFFER_BIT, glFilter);
    dst->Written();
    return D3D_OK;
  }
  // The pitch of the whole destination is passed on, so the rows of a partial copy land at their
  // places inside the larger surface.
  if (src->HasGl() && !dst->HasGl() && sameSize && a.Format == b.Format) {
    Level* lv = dst->MemoryLevel();
    const FormatInfo* f = dst->info();
    UINT pitch = LevelPitch(*f, b.Width);
    ReadColor(src, sr, lv->memory.data() + dr.top * pitch + dr.left * f->bytesPerPixel, pitch, f->glFormat,
              f->glType);
    return D3D_OK;
  }
  Log("StretchRect: this combination of surfaces is not supported");
  return D3DERR_INVALIDCALL;
}

HRESULT DeviceImpl::UpdateSurface(IDirect3DSurface9* srcI, const RECT* srcRect, IDirect3DSurface9* dstI,
                                  const POINT* dstPoint) {
  auto* src = static_cast<SurfaceImpl*>(srcI);
  auto* dst = static_cast<SurfaceImpl*>(dstI);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& a = src->desc();
  const D3DSURFACE_DESC& b = dst->desc();
  if (a.Pool != D3DPOOL_SYSTEMMEM || b.Pool != D3DPOOL_DEFAULT || a.Format != b.Format || src->info()->block ||
      dst->samples()) {
    Log("UpdateSurface: needs a SYSTEMMEM source and a single-sampled DEFAULT destination of the same format");
    return D3DERR_INVALIDCALL;
  }
  RECT sr = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(a.Width), static_cast<LONG>(a.Height)};
  // No point means the top left corner. The size of the copy comes from the source rectangle
  // alone, as nothing is scaled here.
  POINT dp = dstPoint ? *dstPoint : POINT{0, 0};
  LONG w = sr.right - sr.left, h = sr.bottom - sr.top;
  if (sr.left < 0 || sr.top < 0 || w <= 0 || h <= 0 || static_cast<UINT>(sr.right) > a.Width ||
      static_cast<UINT>(sr.bottom) > a.Height || dp.x < 0 || dp.y < 0 || static_cast<UINT>(dp.x + w) > b.Width ||
      static_cast<UINT>(dp.y + h) > b.Height) {
    Log("UpdateSurface: rectangle outside a surface");
    return D3DERR_INVALIDCALL;
  }
  Level* sl = src->MemoryLevel();
  const FormatInfo* f = src->info();
  UINT spitch = LevelPitch(*f, a.Width);
  Current();
  // A texture whose memory copy is authoritative takes the rectangle there; one whose content
  // lives only on the device (render targets, DEFAULT textures) takes it there, or the rest of
  // the level would be replaced by a stale or empty copy.
  if (dst->texture() && dst->texture()->Lockable()) {
    Level* dl = dst->MemoryLevel();
    UINT dpitch = LevelPitch(*f, b.Width);
    for (LONG y = 0; y < h; ++y)
      std::memcpy(dl->memory.data() + (dp.y + y) * dpitch + dp.x * f->bytesPerPixel,
                  sl->memory.data() + (sr.top + y) * spitch + sr.left * f->bytesPerPixel, w * f->bytesPerPixel);
    dst->Upload();
    return D3D_OK;
  }
  if (dst->HasGl()) {
    GlAttachment at = dst->Attachment();
    // A cube face's own target names an upload destination but cannot be bound, so the cube as a
    // whole is bound and the face goes to glTexSubImage2D.
    const GLenum bindTarget = at.target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
    glActiveTexture(GL_TEXTURE0 + 7);
    glBindTexture(bindTarget, at.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length spans the whole source surface, which lets GL step over the pixels outside
    // the rectangle. It is global state and goes back to 0 afterwards.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, a.Width);
    glTexSubImage2D(at.target, at.level, dp.x, dp.y, w, h, f->glFormat, f->glType,
                    sl->memory.data() + sr.top * spitch + sr.left * f->bytesPerPixel);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(bindTarget, 0);
    glActiveTexture(GL_TEXTURE0);
    dst->Written();
    return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

// Copies every face and level through the destination's memory and uploads it from there.
HRESULT DeviceImpl::UpdateTexture(IDirect3DBaseTexture9* srcI, IDirect3DBaseTexture9* dstI) {
  TextureBase* src = AsTexture(srcI);
  TextureBase* dst = AsTexture(dstI);
  if (!src || !dst || src->cube() != dst->cube() || src->PoolOf() != D3DPOOL_SYSTEMMEM ||
      dst->PoolOf() != D3DPOOL_DEFAULT || src->format() != dst->format()) {
    Log("UpdateTexture: needs a SYSTEMMEM source and DEFAULT destination of the same type and format");
    return D3DERR_INVALIDCALL;
  }
  D3DSURFACE_DESC sd, dd;
  src->LevelDesc(0, &sd);
  dst->LevelDesc(0, &dd);
  // Levels are matched from the top; the source may have more levels than the destination.
  UINT skip = 0;
  while (skip < src->levelCount() && std::max(1u, sd.Width >> skip) != dd.Width) ++skip;
  // Example: a 256 wide source with 9 levels and a 64 wide destination with 7 give a skip of 2,
  // and the 7 levels left are just enough. Running off the end means no source level has the
  // destination's width; too few left would leave destination levels unfilled.
  if (skip >= src->levelCount() || src->levelCount() - skip < dst->levelCount()) return D3DERR_INVALIDCALL;
  UINT faces = src->cube() ? 6 : 1;
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < dst->levelCount(); ++l) {
      src->EnsureMemory(f, l + skip);
      dst->EnsureMemory(f, l);
      dst->level(f, l).memory = src->level(f, l + skip).memory;
      dst->UploadLevel(f, l);
      // A texture that cannot be locked has its content on the device alone, so the memory copy is
      // dropped once uploaded. UpdateSurface draws the same line when it decides where to write.
      if (!dst->Lockable()) dst->level(f, l).memory.clear();
    }
  return D3D_OK;
}

// With GL storage the fill is a scissored clear; otherwise one pixel is converted to the surface's
// format and repeated through memory.
HRESULT DeviceImpl::ColorFill(IDirect3DSurface9* sI, const RECT* rect, D3DCOLOR color) {
  auto* s = static_cast<SurfaceImpl*>(sI);
  if (!s || s->desc().Pool != D3DPOOL_DEFAULT || s->info()->depth) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& d = s->desc();
  RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(d.Width), static_cast<LONG>(d.Height)};
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || static_cast<UINT>(r.right) > d.Width ||
      static_cast<UINT>(r.bottom) > d.Height)
    return D3DERR_INVALIDCALL;
  if (s->HasGl()) {
    Current();
    s->Written();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
    Attach(GL_DRAW_FRAMEBUFFER, s->Attachment(), GL_COLOR_ATTACHMENT0);
    // glClearBufferfv obeys the scissor and the colour mask, so the scissor is narrowed to the
    // rectangle and all channels are opened. Both shadow entries are corrected below, and
    // statesDirty_ brings the application's values back at the next draw.
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    float c[4];
    ColorToFloats(color, c);
    glClearBufferfv(GL_COLOR, 0, c);
    Attach(GL_DRAW_FRAMEBUFFER, GlAttachment{}, GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl_.scissor = 1;
    gl_.colorMask = 0xF;
    statesDirty_ = true;
    return D3D_OK;
  }
  Level* lv = s->MemoryLevel();
  // Memory order is B, G, R, A: 0xFF102030 becomes the hexadecimal bytes 30, 20, 10, FF.
  BYTE px[4] = {static_cast<BYTE>(color), static_cast<BYTE>(color >> 8), static_cast<BYTE>(color >> 16),
                static_cast<BYTE>(color >> 24)};
  UINT pitch = LevelPitch(*s->info(), d.Width);
  // Converts the first pixel of each row and copies it along that row. A format the conversion
  // does not take fails at the first row.
  for (LONG y = r.top; y < r.bottom; ++y)
    if (!ConvertFromBGRA8(d.Format, px, 0, lv->memory.data() + y * pitch + r.left * s->info()->bytesPerPixel, 0, 1,
                          1))
      return D3DERR_INVALIDCALL;
    else
      for (LONG x = r.left + 1; x < r.right; ++x)
        std::memcpy(lv->memory.data() + y * pitch + x * s->info()->bytesPerPixel,
                    lv->memory.data() + y * pitch + r.left * s->info()->bytesPerPixel, s->info()->bytesPerPixel);
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Targets, viewport, clear

HRESULT DeviceImpl::SetRenderTarget(DWORD index, IDirect3DSurface9* rtI) {
  auto* rt = static_cast<SurfaceImpl*>(rtI);
  // For the other indices null is accepted, since clearing a slot that cannot be filled changes
  // nothing.
  if (index != 0) {
    if (rt) Log("SetRenderTarget: only one simultaneous render target");
    return rt ? D3DERR_INVALIDCALL : D3D_OK;
  }
  if (!rt || !(rt->desc().Usage & D3DUSAGE_RENDERTARGET) || !rt->HasGl()) {
    Log("SetRenderTarget: render target 0 must be a render-target surface");
    return D3DERR_INVALIDCALL;
  }
  // The new target is referenced before the old one is released. If both are the same surface, the
  // opposite order could drop its last reference. The other setters follow the same order.
  rt->BindAddRef();
  if (renderTarget_) renderTarget_->BindRelease();
  renderTarget_ = rt;
  // Setting a render target resets the viewport to its size.
  viewport_ = {0, 0, rt->desc().Width, rt->desc().Height, 0.f, 1.f};
  // The scissor rectangle is reset along with the viewport, so an application has to set both
  // after the target, not before.
  scissor_ = {0, 0, static_cast<LONG>(rt->desc().Width), static_cast<LONG>(rt->desc().Height)};
  // The target's format decides whether sRGB writes apply.
  targetsDirty_ = viewportDirty_ = constsDirty_ = statesDirty_ = keyDirty_ = true;
  return D3D_OK;
}

// The application's state alone is not enough: the bound target's format must take sRGB writes.
// GL's own conversion is left disabled by Init, so BuildKey puts this answer into the program key
// and Clear encodes its colour itself.
bool DeviceImpl::SrgbWrites() const {
  return rs_[D3DRS_SRGBWRITEENABLE] && renderTarget_ && SrgbWritable(renderTarget_->desc().Format);
}

HRESULT DeviceImpl::GetRenderTarget(DWORD index, IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (index != 0) return D3DERR_INVALIDCALL;
  if (!renderTarget_) return D3DERR_NOTFOUND;
  renderTarget_->AddRef();
  *pp = renderTarget_;
  return D3D_OK;
}

// Null is allowed and leaves draws without depth. statesDirty_ goes up because the depth and
// stencil tests are switched off when the surface, or its stencil part, is missing.
HRESULT DeviceImpl::SetDepthStencilSurface(IDirect3DSurface9* dsI) {
  auto* ds = static_cast<SurfaceImpl*>(dsI);
  if (ds && ds->kind() != SurfaceImpl::Kind::DepthStencil) {
    Log("SetDepthStencilSurface: not a depth-stencil surface");
    return D3DERR_INVALIDCALL;
  }
  if (ds) ds->BindAddRef();
  if (depthStencil_) depthStencil_->BindRelease();
  depthStencil_ = ds;
  targetsDirty_ = statesDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetDepthStencilSurface(IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (!depthStencil_) return D3DERR_NOTFOUND;
  depthStencil_->AddRef();
  *pp = depthStencil_;
  return D3D_OK;
}

// Attaches the bound surfaces to fbo_, touching only what differs from boundColor_ and
// boundDepth_. If GL finds the combination incomplete it returns false with the flag raised again,
// so the next call retries, and the caller must not draw.
bool DeviceImpl::ApplyTargets() {
  // Every caller writes the target next.
  if (renderTarget_) renderTarget_->Written();
  if (!targetsDirty_) return true;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  GlAttachment color = renderTarget_ ? renderTarget_->Attachment() : GlAttachment{};
  GlAttachment depth = depthStencil_ ? depthStencil_->Attachment() : GlAttachment{};
  bool stencil = depthStencil_ && depthStencil_->info()->stencil;
  if (color != boundColor_) {
    Attach(GL_FRAMEBUFFER, color, GL_COLOR_ATTACHMENT0);
    boundColor_ = color;
  }
  if (depth != boundDepth_ || stencil != boundDepthHasStencil_) {
    // Both the depth and the stencil point are emptied first. Going from a depth-stencil surface
    // to one with depth only would otherwise leave the old stencil attached.
    Attach(GL_FRAMEBUFFER, GlAttachment{}, GL_DEPTH_STENCIL_ATTACHMENT);
    if (depthStencil_) Attach(GL_FRAMEBUFFER, depth, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT);
    boundDepth_ = depth;
    boundDepthHasStencil_ = stencil;
  }
  targetsDirty_ = false;
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    Log("render target and depth surface do not combine (GL status 0x%x)", status);
    targetsDirty_ = true;
    return false;
  }
  return true;
}

HRESULT DeviceImpl::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp || !renderTarget_) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& d = renderTarget_->desc();
  // The device takes a viewport beyond the target (drawing is cut to the target), an inverted
  // depth range and one beyond 0..1 (depth values are clamped to the buffer's range).
  if (vp->Width == 0 || vp->Height == 0 || !std::isfinite(vp->MinZ) || !std::isfinite(vp->MaxZ)) {
    Log("SetViewport: empty viewport (%u,%u %ux%u, %g..%g) for the %ux%u render target", vp->X, vp->Y, vp->Width,
        vp->Height, vp->MinZ, vp->MaxZ, d.Width, d.Height);
    return D3DERR_INVALIDCALL;
  }
  // Two flags, because ApplyRenderStates sets GL's viewport and UpdateConstants derives the screen
  // scale and depth mapping from the same values.
  viewport_ = *vp;
  viewportDirty_ = constsDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = viewport_;
  return D3D_OK;
}

// Stored as given, without a check against the target. A rectangle turned inside out is dealt with
// in ApplyRenderStates, which raises negative sizes to 0.
HRESULT DeviceImpl::SetScissorRect(const RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  scissor_ = *r;
  statesDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetScissorRect(RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  *r = scissor_;
  return D3D_OK;
}

// Clears the part of the viewport that the rectangles cover, cut further by the scissor rectangle
// while that test is on. The application's write masks do not apply to a Direct3D clear, so they
// are opened here, and the next draw restores them through statesDirty_.
HRESULT DeviceImpl::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  if (!(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
    Log("Clear: no flags");
    return D3DERR_INVALIDCALL;
  }
  // As the device does: rectangles with a count of 0 clear nothing, a count without rectangles
  // clears the whole viewport.
  if (count == 0 && rects) return D3D_OK;
  if (!rects) count = 0;
  DeliverFinishedFrames();
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) {
    Log("Clear: no depth-stencil surface to clear");
    return D3DERR_INVALIDCALL;
  }
  if ((flags & D3DCLEAR_STENCIL) && !depthStencil_->info()->stencil) {
    Log("Clear: the depth surface has no stencil");
    return D3DERR_INVALIDCALL;
  }
  // A lost device reports success for a valid clear, after the argument checks above have run.
  if (loss_ != Loss::None) return D3D_OK;
  Current();
  if (!ApplyTargets()) return D3DERR_INVALIDCALL;
  RECT vp = {static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
             static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
  if (rs_[D3DRS_SCISSORTESTENABLE]) {
    vp.left = std::max(vp.left, scissor_.left);
    vp.top = std::max(vp.top, scissor_.top);
    vp.right = std::min(vp.right, scissor_.right);
    vp.bottom = std::min(vp.bottom, scissor_.bottom);
  }
  glEnable(GL_SCISSOR_TEST);
  gl_.scissor = 1;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_.colorMask = 0xF;
  glDepthMask(GL_TRUE);
  gl_.depthMask = 1;
  // No shadow entry is kept for the stencil mask; ApplyRenderStates sets it each time it applies
  // stencil states.
  glStencilMask(0xFF);
  float c[4];
  ColorToFloats(color, c);
  if (SrgbWrites())
    for (int i = 0; i < 3; ++i) c[i] = LinearToSrgb(c[i]);  // the clear colour is linear, as draws' colours
  // Clears one rectangle after cutting it to vp. With a viewport of 0..640 a rectangle of 600..700
  // clears 600..640, and one that lies wholly outside ends up empty and is skipped.
  auto clearRect = [&](RECT r) {
    r.left = std::max(r.left, vp.left);
    r.top = std::max(r.top, vp.top);
    r.right = std::min(r.right, vp.right);
    r.bottom = std::min(r.bottom, vp.bottom);
    if (r.right <= r.left || r.bottom <= r.top) return;
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (flags & D3DCLEAR_TARGET) glClearBufferfv(GL_COLOR, 0, c);
    // When both are asked for, depth and stencil go in one call. Depth is clamped to 0..1 and the
    // stencil value cut to 8 bits.
    if ((flags & D3DCLEAR_ZBUFFER) && (flags & D3DCLEAR_STENCIL))
      glClearBufferfi(GL_DEPTH_STENCIL, 0, std::min(1.f, std::max(0.f, z)), static_cast<GLint>(stencil & 0xFF));
    else if (flags & D3DCLEAR_ZBUFFER) {
      float zz = std::min(1.f, std::max(0.f, z));
      glClearBufferfv(GL_DEPTH, 0, &zz);
    } else if (flags & D3DCLEAR_STENCIL) {
      GLint s = static_cast<GLint>(stencil & 0xFF);
      glClearBufferiv(GL_STENCIL, 0, &s);
    }
  };
  const D3DSURFACE_DESC& rtd = renderTarget_->desc();
  bool whole = vp.left <= 0 && vp.top <= 0 && vp.right >= static_cast<LONG>(rtd.Width) &&
               vp.bottom >= static_cast<LONG>(rtd.Height);
  if (count == 0 && whole) {
    // The whole target: an unscissored glClear, which the rasteriser does per tile for nothing,
    // where a scissored one is drawn as a full-screen quad per buffer.
    glDisable(GL_SCISSOR_TEST);
    gl_.scissor = 0;
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
      glClearColor(c[0], c[1], c[2], c[3]);
      mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
      glClearDepth(std::min(1.f, std::max(0.f, z)));
      mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_STENCIL) {
      glClearStencil(static_cast<GLint>(stencil & 0xFF));
      mask |= GL_STENCIL_BUFFER_BIT;
    }
    glClear(mask);
  } else if (count == 0)
    clearRect(vp);
  else
    for (DWORD i = 0; i < count; ++i) clearRect(RECT{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
  statesDirty_ = true;
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Fixed-function states

HRESULT DeviceImpl::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m) {
  if (!m) return D3DERR_INVALIDCALL;
  // State numbers from 256 to 259 are the world matrices 0 to 3. All four are stored, but
  // UpdateConstants uses only the first.
  DWORD v = static_cast<DWORD>(t);
  if (v == D3DTS_VIEW)
    view_ = *m;
  else if (v == D3DTS_PROJECTION) {
    proj_ = *m;
    // BuildKey reads proj_._34 for table fog, so a new projection can call for another program as
    // well as new constants.
    keyDirty_ = true;
  } else if (v >= D3DTS_TEXTURE0 && v <= D3DTS_TEXTURE7)
    texTransform_[v - D3DTS_TEXTURE0] = *m;
  else if (v >= 256 && v < 260)
    world_[v - 256] = *m;
  else if (v >= 260 && v < 512)
    return D3D_OK;  // vertex blending matrices beyond 4 are not used by the fixed pipeline here
  else
    return D3DERR_INVALIDCALL;
  constsDirty_ = true;
  return D3D_OK;
}

// World matrices from 260 to 511 read back as the identity, because SetTransform accepts them
// without storing them.
HRESULT DeviceImpl::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX* m) {
  if (!m) return D3DERR_INVALIDCALL;
  DWORD v = static_cast<DWORD>(t);
  if (v == D3DTS_VIEW)
    *m = view_;
  else if (v == D3DTS_PROJECTION)
    *m = proj_;
  else if (v >= D3DTS_TEXTURE0 && v <= D3DTS_TEXTURE7)
    *m = texTransform_[v - D3DTS_TEXTURE0];
  else if (v >= 256 && v < 260)
    *m = world_[v - 256];
  else if (v >= 260 && v < 512)
    Identity(m);
  else
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT DeviceImpl::MultiplyTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m) {
  if (!m) return D3DERR_INVALIDCALL;
  D3DMATRIX cur;
  HRESULT hr = GetTransform(t, &cur);
  if (FAILED(hr)) return hr;
  // The new matrix stands on the left, so with row vectors it acts before the one already set.
  D3DMATRIX r = Mul(*m, cur);
  return SetTransform(t, &r);
}

HRESULT DeviceImpl::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  material_ = *m;
  constsDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = material_;
  return D3D_OK;
}

HRESULT DeviceImpl::SetLight(DWORD index, const D3DLIGHT9* l) {
  if (!l) return D3DERR_INVALIDCALL;
  // The cones of a spot light must nest: 0 <= Theta <= Phi <= pi, as full angles in radians.
  if (l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL || l->Range < 0.f ||
      (l->Type == D3DLIGHT_SPOT && (l->Theta < 0.f || l->Phi < l->Theta || l->Phi > 3.14159266f))) {
    Log("SetLight: invalid light %u (type %u)", index, l->Type);
    return D3DERR_INVALIDCALL;
  }
  // Creates the slot at first use. A slot that exists keeps its enabled flag, as only the light's
  // values are replaced.
  lights_[index].light = *l;
  // The types of the enabled lights are part of the program key; colours, positions and the other
  // values are constants.
  constsDirty_ = keyDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetLight(DWORD index, D3DLIGHT9* l) {
  auto it = lights_.find(index);
  if (!l || it == lights_.end()) return D3DERR_INVALIDCALL;
  *l = it->second.light;
  return D3D_OK;
}

HRESULT DeviceImpl::LightEnable(DWORD index, BOOL enable) {
  auto it = lights_.find(index);
  if (it == lights_.end()) {
    // Enabling a light never set gives the default white directional light along +z.
    LightSlot s;
    s.light.Type = D3DLIGHT_DIRECTIONAL;
    s.light.Diffuse = {1.f, 1.f, 1.f, 0.f};
    s.light.Direction = {0.f, 0.f, 1.f};
    it = lights_.emplace(index, s).first;
  }
  it->second.enabled = enable != FALSE;
  constsDirty_ = keyDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetLightEnable(DWORD index, BOOL* e) {
  auto it = lights_.find(index);
  if (!e || it == lights_.end()) return D3DERR_INVALIDCALL;
  *e = it->second.enabled ? 128 : FALSE;  // the runtime reports enabled lights as 128
  return D3D_OK;
}

HRESULT DeviceImpl::SetClipPlane(DWORD index, const float* p) {
  if (!p || index >= 6) return D3DERR_INVALIDCALL;
  std::memcpy(clipPlanes_[index], p, sizeof clipPlanes_[index]);
  // Setting a plane does not switch it on. D3DRS_CLIPPLANEENABLE does, and that state reaches the
  // program key through BuildKey.
  constsDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetClipPlane(DWORD index, float* p) {
  if (!p || index >= 6) return D3DERR_INVALIDCALL;
  std::memcpy(p, clipPlanes_[index], sizeof clipPlanes_[index]);
  return D3D_OK;
}

HRESULT DeviceImpl::SetRenderState(D3DRENDERSTATETYPE s, DWORD v) {
  if (static_cast<DWORD>(s) >= 256) return D3DERR_INVALIDCALL;
  // A repeated value returns before the flags go up, which spares the next draw a new key and a
  // new upload of the constants.
  if (rs_[s] == v) return D3D_OK;
  rs_[s] = v;
  // Which part a state belongs to is not sorted out here: any change raises all three flags, and
  // the comparisons with gl_ and the lookup in programs_ absorb the surplus.
  statesDirty_ = keyDirty_ = constsDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetRenderState(D3DRENDERSTATETYPE s, DWORD* v) {
  if (!v || static_cast<DWORD>(s) >= 256) return D3DERR_INVALIDCALL;
  *v = rs_[s];
  return D3D_OK;
}

HRESULT DeviceImpl::SetTexture(DWORD stage, IDirect3DBaseTexture9* t) {
  if (stage >= 8) {
    // Vertex-texture and displacement samplers exist on the real device; nothing reads them here.
    if (stage == D3DDMAPSAMPLER || (stage >= D3DVERTEXTEXTURESAMPLER0 && stage < D3DVERTEXTEXTURESAMPLER0 + 4))
      return D3D_OK;
    return D3DERR_INVALIDCALL;
  }
  TextureBase* tex = AsTexture(t);
  if (t && !tex) return D3DERR_INVALIDCALL;
  if (tex && (tex->PoolOf() == D3DPOOL_SYSTEMMEM || tex->PoolOf() == D3DPOOL_SCRATCH)) {
    Log("SetTexture: a %s texture cannot be used for drawing",
        tex->PoolOf() == D3DPOOL_SYSTEMMEM ? "SYSTEMMEM" : "SCRATCH");
    return D3DERR_INVALIDCALL;
  }
  if (tex == textures_[stage]) return D3D_OK;
  if (tex) {
    tex->Realize();
    tex->BindAddRef();
  }
  if (textures_[stage]) textures_[stage]->BindRelease();
  textures_[stage] = tex;
  // The interface pointer is kept beside the TextureBase, so GetTexture can return exactly the
  // pointer that was set.
  textureIfaces_[stage] = t;
  // The key records for each active stage whether it has no texture, a 2D one or a cube.
  keyDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetTexture(DWORD stage, IDirect3DBaseTexture9** pp) {
  if (!pp || stage >= 8) return D3DERR_INVALIDCALL;
  *pp = textureIfaces_[stage];
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

HRESULT DeviceImpl::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD v) {
  // The second limit keeps the type inside the stage's array; D3DTSS_CONSTANT, number 32, is the
  // last stage state Direct3D defines.
  if (stage >= 8 || static_cast<DWORD>(t) >= 33) return D3DERR_INVALIDCALL;
  if (tss_[stage][t] == v) return D3D_OK;
  tss_[stage][t] = v;
  keyDirty_ = constsDirty_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD* v) {
  if (!v || stage >= 8 || static_cast<DWORD>(t) >= 33) return D3DERR_INVALIDCALL;
  *v = tss_[stage][t];
  return D3D_OK;
}

HRESULT DeviceImpl::SetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) {
  if (s >= 8) return (s == D3DDMAPSAMPLER || (s >= D3DVERTEXTEXTURESAMPLER0 && s < D3DVERTEXTEXTURESAMPLER0 + 4))
                         ? D3D_OK
                         : D3DERR_INVALIDCALL;
  if (static_cast<DWORD>(t) >= 14) return D3DERR_INVALIDCALL;
  // No dirty flag is needed: ApplySampler compares these values with the texture's shadow whenever
  // a draw samples it.
  ss_[s][t] = v;
  return D3D_OK;
}

HRESULT DeviceImpl::GetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD* v) {
  if (!v || s >= 8 || static_cast<DWORD>(t) >= 14) return D3DERR_INVALIDCALL;
  *v = ss_[s][t];
  return D3D_OK;
}

HRESULT DeviceImpl::ValidateDevice(DWORD* passes) {
  if (!passes) return D3DERR_INVALIDCALL;
  const auto& caps = CurrentCaps();
  *passes = 0;
  if (FAILED(caps.validateResult)) return caps.validateResult;
  // Stages beyond what the device can sample at once fail as on hardware.
  for (UINT s = 0; s < 8; ++s) {
    // The first disabled stage ends the chain, as in BuildKey, so textures bound to later stages
    // do not count against the limit.
    if (tss_[s][D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    if (s >= caps.simultaneousTextures && textures_[s]) return D3DERR_TOOMANYOPERATIONS;
  }
  *passes = caps.validatePasses;
  return caps.validateResult;
}

HRESULT DeviceImpl::SetSoftwareVertexProcessing(BOOL b) {
  softwareVP_ = b;
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Streams, programmable entry points

HRESULT DeviceImpl::SetFVF(DWORD fvf) {
  // 0 is accepted and means no FVF. For any other code a size of 0 is how FvfSize reports a format
  // it cannot lay out.
  if (fvf && FvfSize(fvf) == 0) {
    Log("SetFVF: invalid FVF 0x%x", fvf);
    return D3DERR_INVALIDCALL;
  }
  if (fvf_ != fvf) {
    fvf_ = fvf;
    keyDirty_ = true;
  }
  SetVertexDeclaration(nullptr);  // an FVF stands for its own declaration
  return D3D_OK;
}

HRESULT DeviceImpl::GetFVF(DWORD* fvf) {
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = fvf_;
  return D3D_OK;
}

HRESULT DeviceImpl::SetStreamSource(UINT n, IDirect3DVertexBuffer9* vbI, UINT offset, UINT stride) {
  if (n >= 16) return D3DERR_INVALIDCALL;
  auto* vb = static_cast<VertexBufferImpl*>(vbI);
  if (offset && !CurrentCaps().streamOffset) {
    Log("SetStreamSource: the device has no D3DDEVCAPS2_STREAMOFFSET");
    return D3DERR_INVALIDCALL;
  }
  if (offset % 4) {
    Log("SetStreamSource: offset %u is not a multiple of 4", offset);
    return D3DERR_INVALIDCALL;
  }
  if (vb && (vb->PoolOf() == D3DPOOL_SCRATCH)) return D3DERR_INVALIDCALL;
  // Nothing is marked dirty here, because each draw hands the stream's buffer, offset and stride
  // to SetupAttributes, which compares them with its own shadow.
  if (vb) vb->BindAddRef();
  if (streams_[n].buffer) streams_[n].buffer->BindRelease();
  streams_[n].buffer = vb;
  streams_[n].offset = offset;
  streams_[n].stride = stride;
  return D3D_OK;
}

HRESULT DeviceImpl::GetStreamSource(UINT n, IDirect3DVertexBuffer9** pp, UINT* offset, UINT* stride) {
  if (n >= 16 || !pp || !offset || !stride) return D3DERR_INVALIDCALL;
  *pp = streams_[n].buffer;
  if (*pp) (*pp)->AddRef();
  *offset = streams_[n].offset;
  *stride = streams_[n].stride;
  return D3D_OK;
}

HRESULT DeviceImpl::SetStreamSourceFreq(UINT n, UINT setting) {
  if (n >= 16) return D3DERR_INVALIDCALL;
  if (setting != 1) {
    Log("SetStreamSourceFreq: instancing is not supported");
    return D3DERR_INVALIDCALL;
  }
  streams_[n].freq = setting;
  return D3D_OK;
}

HRESULT DeviceImpl::GetStreamSourceFreq(UINT n, UINT* s) {
  if (n >= 16 || !s) return D3DERR_INVALIDCALL;
  *s = streams_[n].freq;
  return D3D_OK;
}

HRESULT DeviceImpl::SetIndices(IDirect3DIndexBuffer9* ibI) {
  auto* ib = static_cast<IndexBufferImpl*>(ibI);
  if (ib) ib->BindAddRef();
  if (indices_) indices_->BindRelease();
  indices_ = ib;
  return D3D_OK;
}

HRESULT DeviceImpl::GetIndices(IDirect3DIndexBuffer9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = indices_;
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

// Vertex declarations, shaders and their constants: D3D9Shaders.cpp.

// ---------------------------------------------------------------------------------------------
// Draw path

void DeviceImpl::BuildKey(FFKey* k) {
  // Everything starts at 0, and fields that do not matter in the present states stay there, such
  // as the light types with lighting off. States that differ only in unused settings thus share a
  // program.
  std::memset(k, 0, sizeof *k);
  const DWORD fvf = DrawFvf();
  k->fvf = fvf;
  k->pretransformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  k->lighting = rs_[D3DRS_LIGHTING] && !k->pretransformed;
  if (k->lighting) {
    int n = 0;
    // The first 8 enabled lights, in the order of lights_, fill slots 0 to 7. UpdateConstants
    // walks the same container with the same limit; were the two to differ, one light's type would
    // meet another's values.
    for (auto& l : lights_)
      if (l.second.enabled && n < 8) k->lightTypes[n++] = static_cast<uint8_t>(l.second.light.Type);
    k->localViewer = rs_[D3DRS_LOCALVIEWER] != 0;
    k->normalizeNormals = rs_[D3DRS_NORMALIZENORMALS] != 0;
    k->colorVertex = rs_[D3DRS_COLORVERTEX] != 0;
    k->diffuseSrc = static_cast<uint8_t>(rs_[D3DRS_DIFFUSEMATERIALSOURCE]);
    k->ambientSrc = static_cast<uint8_t>(rs_[D3DRS_AMBIENTMATERIALSOURCE]);
    k->specularSrc = static_cast<uint8_t>(rs_[D3DRS_SPECULARMATERIALSOURCE]);
    k->emissiveSrc = static_cast<uint8_t>(rs_[D3DRS_EMISSIVEMATERIALSOURCE]);
  }
  k->specularEnable = rs_[D3DRS_SPECULARENABLE] != 0;
  k->fogEnable = rs_[D3DRS_FOGENABLE] != 0;
  if (k->fogEnable) {
    k->fogVertexMode = static_cast<uint8_t>(rs_[D3DRS_FOGVERTEXMODE]);
    k->fogTableMode = static_cast<uint8_t>(rs_[D3DRS_FOGTABLEMODE]);
    k->rangeFog = rs_[D3DRS_RANGEFOGENABLE] != 0;
    // _34 carries z into w. It is 1 in the usual perspective matrix and 0 in an orthographic one,
    // where w is the same for every vertex and fog by w would not vary.
    k->tableFogW = !k->pretransformed && proj_._34 != 0.f;
  }
  // Only functions that can fail are compiled in: a discard in the program, even one never
  // taken, makes the rasteriser write depth after shading instead of before.
  const DWORD alphaFunc = rs_[D3DRS_ALPHAFUNC];
  if (rs_[D3DRS_ALPHATESTENABLE] && alphaFunc >= D3DCMP_NEVER && alphaFunc < D3DCMP_ALWAYS)
    k->alphaFunc = static_cast<uint8_t>(alphaFunc);
  if (rs_[D3DRS_CLIPPING]) k->clipPlanes = static_cast<uint8_t>(rs_[D3DRS_CLIPPLANEENABLE] & 0x3F);
  k->flatShade = rs_[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  k->srgbWrite = SrgbWrites();
  k->pointSize = (fvf & D3DFVF_PSIZE) != 0;
  if (k->pretransformed && decl_) {
    // Passed-through elements take the locations the fixed-function inputs leave free.
    bool used[kAttrCount] = {};
    used[kAttrPosition] = true;
    if (fvf & D3DFVF_NORMAL) used[kAttrNormal] = true;
    for (const D3DVERTEXELEMENT9& e : decl_->elements()) {
      const int loc = PassesThrough(e.Usage) ? -1 : FixedFunctionLocation(e.Usage, e.UsageIndex);
      if (loc >= 0 && loc < static_cast<int>(kAttrCount)) used[loc] = true;
    }
    // Locations are handed out from the top down, stepping over used ones. If the top two are
    // taken, the first element gets kAttrCount - 3. Location 0 is never given away, so when
    // nothing else is free the remaining elements go without.
    UINT next = kAttrCount;
    for (const D3DVERTEXELEMENT9& e : decl_->elements()) {
      if (!PassesThrough(e.Usage) || k->passCount >= kPassThroughCount) continue;
      while (next > 1 && used[next - 1]) --next;
      if (next <= 1) break;
      k->passUsage[k->passCount] = e.Usage;
      k->passIndex[k->passCount] = e.UsageIndex;
      k->passLocation[k->passCount++] = static_cast<uint8_t>(--next);
    }
  }
  UINT maxStages = std::min<DWORD>(8, CurrentCaps().simultaneousTextures);
  for (UINT s = 0; s < maxStages; ++s) {
    // Stages after the first disabled one do not reach the key, so changes to their settings
    // cannot cause another program to be built.
    if (tss_[s][D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    FFStageKey& st = k->stages[s];
    st.colorOp = static_cast<uint8_t>(tss_[s][D3DTSS_COLOROP]);
    st.colorArg0 = static_cast<uint8_t>(tss_[s][D3DTSS_COLORARG0]);
    st.colorArg1 = static_cast<uint8_t>(tss_[s][D3DTSS_COLORARG1]);
    st.colorArg2 = static_cast<uint8_t>(tss_[s][D3DTSS_COLORARG2]);
    st.alphaOp = static_cast<uint8_t>(tss_[s][D3DTSS_ALPHAOP]);
    st.alphaArg0 = static_cast<uint8_t>(tss_[s][D3DTSS_ALPHAARG0]);
    st.alphaArg1 = static_cast<uint8_t>(tss_[s][D3DTSS_ALPHAARG1]);
    st.alphaArg2 = static_cast<uint8_t>(tss_[s][D3DTSS_ALPHAARG2]);
    st.resultArg = tss_[s][D3DTSS_RESULTARG] == D3DTA_TEMP ? D3DTA_TEMP : D3DTA_CURRENT;
    // 0 stands for no texture, 1 for a 2D one and 2 for a cube. ApplyTextures uses this to bind
    // only stages the key lists with a texture.
    st.texType = textures_[s] ? (textures_[s]->cube() ? 2 : 1) : 0;
    // One state holds two values: the set number in its low bits and the generation mode from bit
    // 16 up. D3DTSS_TCI_CAMERASPACEPOSITION | 1 is 0x20001, which gives coordIndex 1 and coordGen
    // 2.
    st.coordIndex = static_cast<uint8_t>(tss_[s][D3DTSS_TEXCOORDINDEX] & 7);
    st.coordGen = static_cast<uint8_t>((tss_[s][D3DTSS_TEXCOORDINDEX] >> 16) & 7);
    // A vertex program writes all four components of its coordinates.
    if (!k->pretransformed)
      st.transform = TransformKey(tss_[s][D3DTSS_TEXTURETRANSFORMFLAGS],
                                  DrawVs() ? 4 : CoordinateSize(fvf, tss_[s][D3DTSS_TEXCOORDINDEX]));
    // Ends as one past the last active stage, and stays 0 if stage 0 is disabled.
    k->stageCount = static_cast<uint8_t>(s + 1);
  }
}

// Finds or builds the program for the present states and makes it current. The caller gets the key
// back as well, because ApplyTextures reads the stages from it. A result of 0 means the draw must
// be given up.
GLuint DeviceImpl::ProgramForDraw(FFKey* key) {
  if (DrawVs() || ps_) return ShaderProgramForDraw(key);
  currentLinked_ = nullptr;
  // While no state in the key has changed, the last key and program are used again without a
  // lookup.
  if (keyDirty_) {
    BuildKey(&key_);
    keyDirty_ = false;
    auto it = programs_.find(key_);
    if (it != programs_.end()) {
      program_ = it->second;
    } else {
      program_ = BuildProgram(GenerateFFVertexShader(key_), GenerateFFFragmentShader(key_), "fixed-function");
      if (!program_) Log("fixed-function program failed for the states %s", DescribeKey(key_).c_str());
      glProgram_ = program_;
      // A failed build is stored too, as program 0. Draws with the same states then keep failing
      // without compiling and logging again each time.
      programs_.emplace(key_, program_);
      ++programsBuilt_;
    }
  }
  *key = key_;
  if (program_ && glProgram_ != program_) {
    glUseProgram(program_);
    glProgram_ = program_;
  }
  return program_;
}

void DeviceImpl::UpdateConstants() {
  // The fixed-function block is rebuilt as a whole when anything in it has changed.
  // UpdateShaderConstants runs on both paths, so its own constants are looked after even when this
  // block is up to date.
  if (!constsDirty_) {
    UpdateShaderConstants();
    return;
  }
  constsDirty_ = false;
  FFConstants& c = consts_;
  D3DMATRIX wv = Mul(world_[0], view_);
  D3DMATRIX wvp = Mul(wv, proj_);
  std::memcpy(c.wvp, &wvp, 64);
  std::memcpy(c.worldView, &wv, 64);
  std::memcpy(c.world, &world_[0], 64);
  // Normals: inverse transpose of the world-view matrix. Uploaded rows become GLSL columns, so
  // uploading the inverse (not transposed) gives GLSL the transpose of the inverse.
  D3DMATRIX inv;
  if (!Invert(wv, &inv)) Identity(&inv);
  D3DMATRIX invT;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) invT.m[i][j] = inv.m[j][i];
  std::memcpy(c.normalMatrix, &invT, 64);
  for (int s = 0; s < 8; ++s) std::memcpy(c.texMatrix[s], &texTransform_[s], 64);
  CopyColor(material_.Diffuse, c.matDiffuse);
  CopyColor(material_.Ambient, c.matAmbient);
  CopyColor(material_.Specular, c.matSpecular);
  CopyColor(material_.Emissive, c.matEmissive);
  // The second component carries the point size, stored as float bits in the render state, beside
  // the material's power.
  c.matPower[0] = material_.Power;
  c.matPower[1] = BitsFloat(rs_[D3DRS_POINTSIZE]);
  ColorToFloats(rs_[D3DRS_AMBIENT], c.ambient);
  int n = 0;
  for (auto& ls : lights_) {
    if (!ls.second.enabled || n >= 8) continue;
    const D3DLIGHT9& l = ls.second.light;
    CopyColor(l.Diffuse, c.lightDiffuse[n]);
    CopyColor(l.Specular, c.lightSpecular[n]);
    CopyColor(l.Ambient, c.lightAmbient[n]);
    // Reads x, y and z as an array, as D3DVECTOR holds them one after the other. Adding the view
    // matrix's fourth row includes its translation, so the light ends up in view space.
    const float* p = &l.Position.x;
    for (int j = 0; j < 3; ++j)
      c.lightPosition[n][j] = p[0] * view_.m[0][j] + p[1] * view_.m[1][j] + p[2] * view_.m[2][j] + view_.m[3][j];
    const float* d = &l.Direction.x;
    float dir[3];
    // A direction takes only the rotation part of the view matrix, since moving the camera must
    // not turn it.
    for (int j = 0; j < 3; ++j) dir[j] = d[0] * view_.m[0][j] + d[1] * view_.m[1][j] + d[2] * view_.m[2][j];
    float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // A direction of zero length stays zero instead of being divided by 0.
    for (int j = 0; j < 3; ++j) c.lightDirection[n][j] = len > 0.f ? dir[j] / len : 0.f;
    c.lightAttenuation[n][0] = l.Attenuation0;
    c.lightAttenuation[n][1] = l.Attenuation1;
    c.lightAttenuation[n][2] = l.Attenuation2;
    // SetLight accepts a range of 0, which is passed on as practically unlimited, close to the
    // largest float.
    c.lightAttenuation[n][3] = l.Range > 0.f ? l.Range : 3.4e38f;
    // The cone angles span the whole cone, so half of each is its angle from the axis: a Phi of 90
    // degrees gives the cosine of 45, about 0.707. Cosines can be compared with a dot product
    // directly.
    c.lightSpot[n][0] = std::cos(l.Theta * 0.5f);
    c.lightSpot[n][1] = std::cos(l.Phi * 0.5f);
    c.lightSpot[n][2] = l.Falloff;
    ++n;
  }
  ColorToFloats(rs_[D3DRS_FOGCOLOR], c.fogColor);
  float fs = BitsFloat(rs_[D3DRS_FOGSTART]), fe = BitsFloat(rs_[D3DRS_FOGEND]);
  c.fogParams[0] = fs;
  c.fogParams[1] = fe;
  c.fogParams[2] = BitsFloat(rs_[D3DRS_FOGDENSITY]);
  // The inverse width of the fog range: a start of 10 and an end of 60 give 0.02. Equal ends give
  // 0, as the division would give infinity.
  c.fogParams[3] = fe != fs ? 1.f / (fe - fs) : 0.f;
  ColorToFloats(rs_[D3DRS_TEXTUREFACTOR], c.textureFactor);
  for (int s = 0; s < 8; ++s) ColorToFloats(tss_[s][D3DTSS_CONSTANT], c.stageConstant[s]);
  // The reference stays on the 0..255 scale of the render state, unlike the colours, which go out
  // as 0..1.
  c.alphaRef[0] = static_cast<float>(rs_[D3DRS_ALPHAREF] & 0xFF);
  for (int i = 0; i < 6; ++i) std::memcpy(c.clipPlane[i], clipPlanes_[i], 16);
  // With a fractional viewport origin GL applies the shift itself, after clipping: geometry that
  // ends exactly on the viewport's edge then stays inside the clip volume, where the shifted
  // vertices would cross it and send every such primitive through the rasteriser's clipper.
  const float kShift = viewportFloat_ ? 0.f : kPixelShift;
  float vw = static_cast<float>(viewport_.Width), vh = static_cast<float>(viewport_.Height);
  // The scale from pixels to clip units: in a viewport 640 wide one pixel is 2 / 640 = 0.003125,
  // so 320 pixels span 1.0, the way from the left edge at -1 to the centre.
  c.screen[0] = 2.f / vw;
  c.screen[1] = 2.f / vh;
  c.screen[2] = static_cast<float>(viewport_.X) - kShift;
  c.screen[3] = static_cast<float>(viewport_.Y) - kShift;
  float range = viewport_.MaxZ - viewport_.MinZ;
  // Pre-transformed z without clipping is clamped to the viewport's range within the depth
  // buffer's 0..1 (as GL's depth range is): drawn through that range, z is first mapped onto it.
  const float nearZ = std::min(1.f, std::max(0.f, viewport_.MinZ)), farZ = std::min(1.f, std::max(0.f, viewport_.MaxZ));
  const bool clampToRange = !rs_[D3DRS_CLIPPING] && farZ > nearZ;
  // An offset and a scale that map nearZ..farZ onto 0..1. For 0.2..0.7 they are 0.2 and 2.
  // Otherwise 0 and 1 leave z as it is.
  c.depth[0] = clampToRange ? nearZ : 0.f;
  c.depth[1] = clampToRange ? 1.f / (farZ - nearZ) : 1.f;
  // Divided by the viewport's depth range, since GL scales depth by that range later. A bias of
  // 0.001 with 0..0.5 is sent as 0.002, and half of that is 0.001 again.
  c.depth[2] = range != 0.f ? BitsFloat(rs_[D3DRS_DEPTHBIAS]) / range : 0.f;
  c.depth[3] = clipControl_ ? 1.f : 0.f;
  // Half a pixel in clip units, 1 / 640 = 0.0015625 for a width of 640. It is 0 when
  // ApplyRenderStates puts the shift into a float viewport, or it would be applied twice.
  c.pixelOffset[0] = 2.f * kShift / vw;
  c.pixelOffset[1] = 2.f * kShift / vh;
  glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(FFConstants), &c);
  UpdateShaderConstants();
}

// Works in two parts. Viewport, depth range, depth clamping and clip planes are looked at for
// every draw, because some depend on the vertex format; the rest waits for statesDirty_. For the
// states gl_ holds, a GL call is made only when the wanted value differs.
void DeviceImpl::ApplyRenderStates() {
  if (viewportDirty_) {
    if (viewportFloat_)
      glViewportIndexedf(0, static_cast<float>(viewport_.X) + kPixelShift, static_cast<float>(viewport_.Y) + kPixelShift,
                         static_cast<float>(viewport_.Width), static_cast<float>(viewport_.Height));
    else
      glViewport(viewport_.X, viewport_.Y, viewport_.Width, viewport_.Height);
    viewportDirty_ = false;
    // -1 equals neither outcome of the comparison below, so the depth range is set again: the new
    // viewport may have other MinZ and MaxZ values.
    gl_.depthRangePre = -1;
  }
  // Pre-transformed z is the depth value itself, outside the viewport's depth range; with depth
  // tests off (ZENABLE off or no depth surface) or clipping off such vertices are not clipped by
  // depth either (clamped instead). Checked every draw: the vertex format changes no render state.
  const bool pre = !DrawVs() && (DrawFvf() & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  // Must stay the counterpart of clampToRange in UpdateConstants: where z is spread over 0..1
  // there, the viewport's range has to be applied here. With 0.2..0.7 a z of 0.45 becomes 0.5
  // there and 0.45 again here.
  const bool fullRange = pre && (rs_[D3DRS_CLIPPING] || std::min(1.f, viewport_.MaxZ) <= std::max(0.f, viewport_.MinZ));
  if (gl_.depthRangePre != static_cast<int>(fullRange)) {
    // A range whose MaxZ is not above MinZ draws everything at MinZ + 0.001, as the device does.
    if (fullRange)
      glDepthRange(0.0, 1.0);
    else if (viewport_.MaxZ > viewport_.MinZ)
      glDepthRange(viewport_.MinZ, viewport_.MaxZ);
    else
      glDepthRange(viewport_.MinZ + 0.001, viewport_.MinZ + 0.001);
    gl_.depthRangePre = fullRange;
  }
  int depthClamp = !rs_[D3DRS_CLIPPING] || (pre && (rs_[D3DRS_ZENABLE] == D3DZB_FALSE || !depthStencil_));
  if (gl_.depthClamp != depthClamp) {
    depthClamp ? glEnable(GL_DEPTH_CLAMP) : glDisable(GL_DEPTH_CLAMP);
    gl_.depthClamp = depthClamp;
  }
  // User clip planes act only while clipping is on and never on pre-transformed vertices, which
  // are in screen space already.
  DWORD planes = rs_[D3DRS_CLIPPING] ? rs_[D3DRS_CLIPPLANEENABLE] : 0;
  for (int i = 0; i < 6; ++i) {
    int on = !pre && ((planes >> i) & 1);
    if (gl_.clip[i] != on) {
      on ? glEnable(GL_CLIP_DISTANCE0 + i) : glDisable(GL_CLIP_DISTANCE0 + i);
      gl_.clip[i] = on;
    }
  }
  if (!statesDirty_) return;
  statesDirty_ = false;
  bool haveDepth = depthStencil_ != nullptr;
  // Without a depth surface the test is off whatever ZENABLE says. GL then writes no depth either,
  // just as Direct3D ignores ZWRITEENABLE while depth testing is off.
  int depthTest = haveDepth && rs_[D3DRS_ZENABLE] != D3DZB_FALSE;
  if (gl_.depthTest != depthTest) {
    depthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    gl_.depthTest = depthTest;
  }
  int depthMask = rs_[D3DRS_ZWRITEENABLE] != 0;
  if (gl_.depthMask != depthMask) {
    glDepthMask(depthMask ? GL_TRUE : GL_FALSE);
    gl_.depthMask = depthMask;
  }
  int depthFunc = static_cast<int>(GlCompare(rs_[D3DRS_ZFUNC]));
  if (gl_.depthFunc != depthFunc) {
    glDepthFunc(depthFunc);
    gl_.depthFunc = depthFunc;
  }
  // Only the slope part uses GL's polygon offset. The constant bias goes through c.depth[2],
  // because GL counts it in steps of the depth buffer while Direct3D gives a depth value.
  float slope = BitsFloat(rs_[D3DRS_SLOPESCALEDEPTHBIAS]);
  if (gl_.slope != slope) {
    if (slope != 0.f) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glEnable(GL_POLYGON_OFFSET_LINE);
      glPolygonOffset(slope, 0.f);
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
      glDisable(GL_POLYGON_OFFSET_LINE);
    }
    gl_.slope = slope;
  }
  int stencil = haveDepth && depthStencil_->info()->stencil && rs_[D3DRS_STENCILENABLE];
  if (gl_.stencilTest != stencil) {
    stencil ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
    gl_.stencilTest = stencil;
  }
  // Functions, operations and masks have no shadow, so they are set again each time the states are
  // dirty while the stencil test is on.
  if (stencil) {
    GLint ref = static_cast<GLint>(rs_[D3DRS_STENCILREF] & 0xFF);
    GLuint mask = rs_[D3DRS_STENCILMASK] & 0xFF;
    // Direct3D fronts (clockwise) are GL fronts here; the CCW states are the back faces.
    glStencilFuncSeparate(GL_FRONT, GlCompare(rs_[D3DRS_STENCILFUNC]), ref, mask);
    glStencilOpSeparate(GL_FRONT, GlStencilOp(rs_[D3DRS_STENCILFAIL]), GlStencilOp(rs_[D3DRS_STENCILZFAIL]),
                        GlStencilOp(rs_[D3DRS_STENCILPASS]));
    if (rs_[D3DRS_TWOSIDEDSTENCILMODE]) {
      glStencilFuncSeparate(GL_BACK, GlCompare(rs_[D3DRS_CCW_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_BACK, GlStencilOp(rs_[D3DRS_CCW_STENCILFAIL]), GlStencilOp(rs_[D3DRS_CCW_STENCILZFAIL]),
                          GlStencilOp(rs_[D3DRS_CCW_STENCILPASS]));
    } else {
      // GL keeps settings for each face. In one-sided mode the back faces need the front's values,
      // or they would go on using those of an earlier two-sided draw.
      glStencilFuncSeparate(GL_BACK, GlCompare(rs_[D3DRS_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_BACK, GlStencilOp(rs_[D3DRS_STENCILFAIL]), GlStencilOp(rs_[D3DRS_STENCILZFAIL]),
                          GlStencilOp(rs_[D3DRS_STENCILPASS]));
    }
    glStencilMask(rs_[D3DRS_STENCILWRITEMASK] & 0xFF);
  }
  int blend = rs_[D3DRS_ALPHABLENDENABLE] != 0;
  if (gl_.blend != blend) {
    blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    gl_.blend = blend;
  }
  if (blend) {
    // A target without alpha (X formats store one the draws write) blends as if it held 1.
    const bool opaqueTarget = renderTarget_ && renderTarget_->info()->swizzle[3] == GL_ONE;
    // Factors that read the target's alpha are replaced by what they give for an alpha of 1:
    // DESTALPHA is one, INVDESTALPHA is zero, and SRCALPHASAT, the smaller of source alpha and 1 -
    // 1, is zero.
    auto factor = [opaqueTarget](DWORD b) {
      if (opaqueTarget && b == D3DBLEND_DESTALPHA) return static_cast<int>(GL_ONE);
      if (opaqueTarget && (b == D3DBLEND_INVDESTALPHA || b == D3DBLEND_SRCALPHASAT)) return static_cast<int>(GL_ZERO);
      return static_cast<int>(GlBlend(b));
    };
    // The two BOTH values are looked for in the source factor only and fix the destination factor
    // as well, whatever was set for it.
    auto factors = [&factor](DWORD s, DWORD d, int* gs, int* gd) {
      if (s == D3DBLEND_BOTHSRCALPHA) {
        *gs = GL_SRC_ALPHA;
        *gd = GL_ONE_MINUS_SRC_ALPHA;
      } else if (s == D3DBLEND_BOTHINVSRCALPHA) {
        *gs = GL_ONE_MINUS_SRC_ALPHA;
        *gd = GL_SRC_ALPHA;
      } else {
        *gs = factor(s);
        *gd = factor(d);
      }
    };
    int s, d, sa, da;
    factors(rs_[D3DRS_SRCBLEND], rs_[D3DRS_DESTBLEND], &s, &d);
    int op = static_cast<int>(GlBlendOp(rs_[D3DRS_BLENDOP])), opa = op;
    if (rs_[D3DRS_SEPARATEALPHABLENDENABLE]) {
      factors(rs_[D3DRS_SRCBLENDALPHA], rs_[D3DRS_DESTBLENDALPHA], &sa, &da);
      opa = static_cast<int>(GlBlendOp(rs_[D3DRS_BLENDOPALPHA]));
    } else {
      sa = s;
      da = d;
    }
    if (gl_.blendSrc != s || gl_.blendDst != d || gl_.blendSrcA != sa || gl_.blendDstA != da) {
      glBlendFuncSeparate(s, d, sa, da);
      gl_.blendSrc = s;
      gl_.blendDst = d;
      gl_.blendSrcA = sa;
      gl_.blendDstA = da;
    }
    if (gl_.blendOp != op || gl_.blendOpA != opa) {
      glBlendEquationSeparate(op, opa);
      gl_.blendOp = op;
      gl_.blendOpA = opa;
    }
    // Every DWORD is a possible blend colour, so no value is left to mean unknown; blendColorSet
    // says whether blendColor holds anything yet.
    if (!gl_.blendColorSet || gl_.blendColor != rs_[D3DRS_BLENDFACTOR]) {
      float bc[4];
      ColorToFloats(rs_[D3DRS_BLENDFACTOR], bc);
      glBlendColor(bc[0], bc[1], bc[2], bc[3]);
      gl_.blendColor = rs_[D3DRS_BLENDFACTOR];
      gl_.blendColorSet = true;
    }
  }
  // Direct3D's bits are red 1, green 2, blue 4 and alpha 8, the order of glColorMask's arguments.
  // A mask of 7 writes the colour and keeps the alpha.
  int mask = static_cast<int>(rs_[D3DRS_COLORWRITEENABLE] & 0xF);
  if (gl_.colorMask != mask) {
    glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
    gl_.colorMask = mask;
  }
  int cull = rs_[D3DRS_CULLMODE] != D3DCULL_NONE;
  if (gl_.cull != cull) {
    cull ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
    gl_.cull = cull;
  }
  if (cull) {
    // D3DCULL_CCW culls Direct3D's counter-clockwise (back) faces: GL's back faces here.
    int face = rs_[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK;
    if (gl_.cullFace != face) {
      glCullFace(face);
      gl_.cullFace = face;
    }
  }
  int fill = rs_[D3DRS_FILLMODE] == D3DFILL_POINT ? GL_POINT
                                                  : (rs_[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
  if (gl_.polygonMode != fill) {
    glPolygonMode(GL_FRONT_AND_BACK, fill);
    gl_.polygonMode = fill;
  }
  int scissor = rs_[D3DRS_SCISSORTESTENABLE] != 0;
  if (gl_.scissor != scissor) {
    scissor ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
    gl_.scissor = scissor;
  }
  // Rows are stored top first, so y needs no flipping. GL rejects negative sizes, so they become
  // 0, and an empty rectangle cuts everything away.
  if (scissor)
    glScissor(scissor_.left, scissor_.top, std::max<LONG>(0, scissor_.right - scissor_.left),
              std::max<LONG>(0, scissor_.bottom - scissor_.top));
  int pointSize = DrawVs() || (DrawFvf() & D3DFVF_PSIZE) != 0;  // vertex programs always write a size
  if (gl_.programPointSize != pointSize) {
    pointSize ? glEnable(GL_PROGRAM_POINT_SIZE) : glDisable(GL_PROGRAM_POINT_SIZE);
    gl_.programPointSize = pointSize;
  }
  if (!pointSize) glPointSize(std::max(1.f, BitsFloat(rs_[D3DRS_POINTSIZE])));
  // Multisampling acts on a multisampled target only. Without MULTISAMPLEANTIALIAS every sample
  // of a pixel takes the colour found at its centre; the mask's clear bits leave their samples
  // unwritten (not for the non-maskable type, whose samples cannot be named).
  const int multisample = rs_[D3DRS_MULTISAMPLEANTIALIAS] != 0;
  if (gl_.multisample != multisample) {
    multisample ? glEnable(GL_MULTISAMPLE) : glDisable(GL_MULTISAMPLE);
    gl_.multisample = multisample;
  }
  // -2 means no sample mask. The variable is wider than 32 bits so that every real mask, even
  // 0xFFFFFFFF, stays apart from negative markers.
  long long sampleMask = -2;
  if (renderTarget_ && renderTarget_->samples() &&
      renderTarget_->desc().MultiSampleType != D3DMULTISAMPLE_NONMASKABLE) {
    const UINT n = renderTarget_->samples();
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. With 4 samples all is
    // 0xF, and a mask of 0xFFFFFFF5 gives 5: samples 0 and 2 are written, 1 and 3 are not.
    const DWORD all = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    if ((rs_[D3DRS_MULTISAMPLEMASK] & all) != all) sampleMask = rs_[D3DRS_MULTISAMPLEMASK] & all;
  }
  if (gl_.sampleMask != sampleMask) {
    if (sampleMask == -2) {
      glDisable(GL_SAMPLE_MASK);
    } else {
      if (gl_.sampleMask < 0) glEnable(GL_SAMPLE_MASK);
      glSampleMaski(0, static_cast<GLbitfield>(sampleMask));
    }
    gl_.sampleMask = sampleMask;
  }
}

void DeviceImpl::ApplySampler(UINT s, TextureBase* t) {
  // Levels of the texture being rendered into are regenerated at its next sampling after the
  // render, not now from what level 0 holds before it.
  if (!renderTarget_ || renderTarget_->texture() != t) t->RefreshMips();
  // GL keeps these parameters in the texture object, so their shadow lives in the texture and not
  // with the stage. The calls below act on the texture bound to the active unit, which must be t.
  TextureBase::SamplerShadow& sh = t->sampler;
  const DWORD* st = ss_[s];
  // Without mip filtering the device samples the top level: MAXMIPLEVEL does not apply.
  DWORD maxLevel = st[D3DSAMP_MIPFILTER] == D3DTEXF_NONE ? t->lod : std::max<DWORD>(st[D3DSAMP_MAXMIPLEVEL], t->lod);
  if (sh.valid && sh.addressU == st[D3DSAMP_ADDRESSU] && sh.addressV == st[D3DSAMP_ADDRESSV] &&
      sh.addressW == st[D3DSAMP_ADDRESSW] && sh.mag == st[D3DSAMP_MAGFILTER] && sh.min == st[D3DSAMP_MINFILTER] &&
      sh.mip == st[D3DSAMP_MIPFILTER] && sh.maxLevel == maxLevel && sh.aniso == st[D3DSAMP_MAXANISOTROPY] &&
      sh.border == st[D3DSAMP_BORDERCOLOR] && sh.lodBias == st[D3DSAMP_MIPMAPLODBIAS])
    return;
  GLenum target = t->glTarget();
  // clipControl_ also answers for mirror clamping: it is set from GL 4.5 on, and
  // GL_MIRROR_CLAMP_TO_EDGE is core by then.
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GlAddress(st[D3DSAMP_ADDRESSU], clipControl_));
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GlAddress(st[D3DSAMP_ADDRESSV], clipControl_));
  glTexParameteri(target, GL_TEXTURE_WRAP_R, GlAddress(st[D3DSAMP_ADDRESSW], clipControl_));
  float border[4];
  ColorToFloats(st[D3DSAMP_BORDERCOLOR], border);
  glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, st[D3DSAMP_MAGFILTER] == D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR);
  bool minLinear = st[D3DSAMP_MINFILTER] != D3DTEXF_POINT && st[D3DSAMP_MINFILTER] != D3DTEXF_NONE;
  GLint minf;
  bool mips = t->levelCount() > 1 || (t->usage() & D3DUSAGE_AUTOGENMIPMAP);
  // In GL's names the first word is the filter within a level and the second the one between
  // levels, so linear MIN with point MIP is GL_LINEAR_MIPMAP_NEAREST. A texture without further
  // levels gets a plain filter whatever the mip state says.
  if (st[D3DSAMP_MIPFILTER] == D3DTEXF_NONE || !mips)
    minf = minLinear ? GL_LINEAR : GL_NEAREST;
  else if (st[D3DSAMP_MIPFILTER] == D3DTEXF_POINT)
    minf = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  else
    minf = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minf);
  const UINT levels = t->SampledLevels();
  // Kept within the levels there are: a MAXMIPLEVEL of 10 on a texture with 4 sampled levels uses
  // level 3, the smallest.
  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(std::min<DWORD>(maxLevel, levels ? levels - 1 : 0)));
  glTexParameterf(target, GL_TEXTURE_LOD_BIAS, BitsFloat(st[D3DSAMP_MIPMAPLODBIAS]));
  if (anisotropy_) {
    // The degree counts only when one of the filters asks for anisotropic sampling, and is held
    // within 1..16. Otherwise 1 switches it off.
    float a = (st[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || st[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC)
                  ? static_cast<float>(std::min<DWORD>(16, std::max<DWORD>(1, st[D3DSAMP_MAXANISOTROPY])))
                  : 1.f;
    glTexParameterf(target, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */, a);
  }
  sh.addressU = st[D3DSAMP_ADDRESSU];
  sh.addressV = st[D3DSAMP_ADDRESSV];
  sh.addressW = st[D3DSAMP_ADDRESSW];
  sh.mag = st[D3DSAMP_MAGFILTER];
  sh.min = st[D3DSAMP_MINFILTER];
  sh.mip = st[D3DSAMP_MIPFILTER];
  sh.maxLevel = maxLevel;
  sh.aniso = st[D3DSAMP_MAXANISOTROPY];
  sh.border = st[D3DSAMP_BORDERCOLOR];
  sh.lodBias = st[D3DSAMP_MIPMAPLODBIAS];
  sh.valid = true;
}

void DeviceImpl::ApplyTextures(const FFKey& key) {
  if (ps_) {
    ApplyShaderTextures();
    return;
  }
  for (UINT s = 0; s < key.stageCount; ++s) {
    // Units the key gives no texture are passed over and keep whatever is bound.
    TextureBase* t = key.stages[s].texType ? textures_[s] : nullptr;
    if (!t) continue;
    if (activeUnit_ != s) {
      glActiveTexture(GL_TEXTURE0 + s);
      activeUnit_ = s;
    }
    // The target is compared too, since a unit has separate binding points for 2D and cube
    // textures.
    if (boundTextures_[s] != t->glTexture() || boundTargets_[s] != t->glTarget()) {
      glBindTexture(t->glTarget(), t->glTexture());
      boundTextures_[s] = t->glTexture();
      boundTargets_[s] = t->glTarget();
    }
    ApplySampler(s, t);
  }
  // Unit 7 is the resources' upload unit: their binds there must not be mistaken for ours.
  boundTextures_[7] = ~0u;
}

void DeviceImpl::SetupAttributes(GLuint buffer, UINT base, UINT stride) {
  if (vs_ || decl_) {
    SetupShaderAttributes(buffer, base, stride);
    return;
  }
  // The same buffer, offset, stride and format as last time means the pointers in the vertex array
  // object are still right.
  if (attribs_.buffer == buffer && attribs_.offset == base && attribs_.stride == stride && attribs_.fvf == fvf_)
    return;
  // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at the time of the call, so
  // the bind has to come before any use of attr.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  boundArrayBuffer_ = buffer;
  bool enabled[kAttrCount] = {};
  auto attr = [&](GLuint loc, GLint size, GLenum type, bool norm, UINT offset) {
    glVertexAttribPointer(loc, size, type, norm ? GL_TRUE : GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(base + offset)));
    enabled[loc] = true;
  };
  // off walks through the vertex in the order Direct3D fixes for an FVF, so the blocks below must
  // not be rearranged. With XYZ, DIFFUSE and one pair of texture coordinates the parts start at 0,
  // 12 and 16, and a vertex takes 24 bytes.
  UINT off = 0;
  DWORD pos = fvf_ & D3DFVF_POSITION_MASK;
  if (pos == D3DFVF_XYZRHW || pos == D3DFVF_XYZW) {
    attr(kAttrPosition, 4, GL_FLOAT, false, 0);
    off = 16;
  } else if (pos) {
    attr(kAttrPosition, 3, GL_FLOAT, false, 0);
    off = 12;
    if (pos >= D3DFVF_XYZB1 && pos <= D3DFVF_XYZB5) off += 4 * ((pos - D3DFVF_XYZ) / 2);
  }
  if (fvf_ & D3DFVF_NORMAL) {
    attr(kAttrNormal, 3, GL_FLOAT, false, off);
    off += 12;
  }
  if (fvf_ & D3DFVF_PSIZE) {
    attr(kAttrPointSize, 1, GL_FLOAT, false, off);
    off += 4;
  }
  // D3DCOLOR is B, G, R, A in memory: GL_BGRA size reorders it.
  if (fvf_ & D3DFVF_DIFFUSE) {
    attr(kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, true, off);
    off += 4;
  }
  if (fvf_ & D3DFVF_SPECULAR) {
    attr(kAttrSpecular, GL_BGRA, GL_UNSIGNED_BYTE, true, off);
    off += 4;
  }
  UINT tex = std::min<DWORD>(8, (fvf_ & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  for (UINT i = 0; i < tex; ++i) {
    UINT n;
    // Two bits for each set, from bit 16 up, give its size, but not in counting order: 0 means 2
    // floats, 1 means 3, 2 means 4 and 3 means 1.
    switch ((fvf_ >> (16 + i * 2)) & 3) {
      case D3DFVF_TEXTUREFORMAT1: n = 1; break;
      case D3DFVF_TEXTUREFORMAT3: n = 3; break;
      case D3DFVF_TEXTUREFORMAT4: n = 4; break;
      default: n = 2; break;
    }
    attr(kAttrTexCoord0 + i, static_cast<GLint>(n), GL_FLOAT, false, off);
    off += n * 4;
  }
  // Attributes this format lacks are switched off; GL would otherwise fetch them through pointers
  // left from an earlier format.
  for (GLuint i = 0; i < kAttrCount; ++i) enabled[i] ? glEnableVertexAttribArray(i) : glDisableVertexAttribArray(i);
  attribs_.buffer = buffer;
  attribs_.offset = base;
  attribs_.stride = stride;
  attribs_.fvf = fvf_;
}

// The checks all four draw calls share, made before they look at their own arguments. what names
// the caller in the log.
HRESULT DeviceImpl::CheckDrawable(const char* what) {
  if (!inScene_) {
    Log("%s: outside BeginScene/EndScene", what);
    return D3DERR_INVALIDCALL;
  }
  if (!HasVertexInput()) {
    Log("%s: no FVF (or vertex declaration) set", what);
    return D3DERR_INVALIDCALL;
  }
  if (!DrawVs() && !(DrawFvf() & D3DFVF_POSITION_MASK)) {
    Log("%s: the vertex format 0x%x has no position", what, DrawFvf());
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

// Arguments are checked in full before the lost-device test, so bad calls are reported on a lost
// device too. After that ProgramForDraw has to run before ApplyTextures, which needs its key.
HRESULT DeviceImpl::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT prims) {
  HRESULT hr = CheckDrawable("DrawPrimitive");
  if (FAILED(hr)) return hr;
  UINT count = VertexCount(type, prims);
  if (!count && prims) return D3DERR_INVALIDCALL;
  const Stream& s = streams_[0];
  if (!s.buffer) {
    Log("DrawPrimitive: stream 0 is not set");
    return D3DERR_INVALIDCALL;
  }
  UINT size = DrawVertexSize();
  if (s.stride < size) {
    Log("DrawPrimitive: stream stride %u is smaller than the FVF's %u bytes", s.stride, size);
    return D3DERR_INVALIDCALL;
  }
  // The last vertex needs its own size only, not a full stride: 3 vertices of 20 bytes at a stride
  // of 24 need 2 * 24 + 20 = 68 bytes, not 72. For a count of 0 the value means nothing, so the
  // test below looks at count first.
  UINT64 need = static_cast<UINT64>(s.offset) + static_cast<UINT64>(start + count - 1) * s.stride + size;
  if (count && need > s.buffer->length()) {
    Log("DrawPrimitive: %u vertices from %u need %llu bytes; the buffer has %u", count, start,
        static_cast<unsigned long long>(need), s.buffer->length());
    return D3DERR_INVALIDCALL;
  }
  if (s.buffer->PoolOf() == D3DPOOL_SYSTEMMEM && !s.buffer->glBuffer()) {
    // System-memory buffers are drawn from through the streaming buffer.
    return DrawPrimitiveUP(type, prims, s.buffer->memory() + s.offset + static_cast<size_t>(start) * s.stride,
                           s.stride);
  }
  if (loss_ != Loss::None || prims == 0) return D3D_OK;
  Current();
  if (!ApplyTargets()) return D3DERR_INVALIDCALL;
  s.buffer->Flush();
  FFKey key;
  if (!ProgramForDraw(&key)) return D3DERR_DRIVERINTERNALERROR;
  ApplyRenderStates();
  ApplyTextures(key);
  UpdateConstants();
  SetupAttributes(s.buffer->glBuffer(), s.offset, s.stride);
  glDrawArrays(GlPrimitive(type), static_cast<GLint>(start), static_cast<GLsizei>(count));
  return D3D_OK;
}

HRESULT DeviceImpl::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                         UINT startIndex, UINT prims) {
  HRESULT hr = CheckDrawable("DrawIndexedPrimitive");
  if (FAILED(hr)) return hr;
  UINT count = VertexCount(type, prims);
  if (!count && prims) return D3DERR_INVALIDCALL;
  const Stream& s = streams_[0];
  if (!s.buffer || !indices_) {
    Log("DrawIndexedPrimitive: %s is not set", s.buffer ? "the index buffer" : "stream 0");
    return D3DERR_INVALIDCALL;
  }
  UINT size = DrawVertexSize();
  if (s.stride < size) {
    Log("DrawIndexedPrimitive: stream stride %u is smaller than the FVF's %u bytes", s.stride, size);
    return D3DERR_INVALIDCALL;
  }
  UINT isize = indices_->format() == D3DFMT_INDEX32 ? 4 : 2;
  // Start and count are in indices and the buffer's length is in bytes: 36 indices of 2 bytes from
  // the start need 72 bytes.
  if ((static_cast<UINT64>(startIndex) + count) * isize > indices_->length()) {
    Log("DrawIndexedPrimitive: indices %u..%u outside the index buffer of %u bytes", startIndex,
        startIndex + count, indices_->length());
    return D3DERR_INVALIDCALL;
  }
  INT64 firstVertex = static_cast<INT64>(baseVertex) + minIndex;
  // If firstVertex is negative this value is meaningless; the condition below tests for that first
  // and refuses the call.
  UINT64 need = static_cast<UINT64>(s.offset) + static_cast<UINT64>(firstVertex + numVertices) * s.stride;
  if (firstVertex < 0 || (numVertices && need > s.buffer->length()) || numVertices == 0) {
    Log("DrawIndexedPrimitive: vertices %lld..%lld outside the vertex buffer of %u bytes",
        static_cast<long long>(firstVertex), static_cast<long long>(firstVertex + numVertices), s.buffer->length());
    return D3DERR_INVALIDCALL;
  }
  // No index may reach past the vertex buffer: GL must never fetch outside it.
  const BYTE* ip = indices_->memory() + static_cast<size_t>(startIndex) * isize;
  // Whole vertices the buffer holds, the last of which needs no full stride: 100 bytes at size and
  // stride 24 give 76 / 24 + 1 = 4.
  const INT64 available = (static_cast<INT64>(s.buffer->length()) - s.offset - size) / s.stride + 1;
  UINT lo = 0, hi = 0;
  // The smallest and largest index stand for all of them, since baseVertex shifts each by the same
  // amount.
  indices_->IndexBounds(startIndex, count, &lo, &hi);
  if (count && (static_cast<INT64>(lo) + baseVertex < 0 || static_cast<INT64>(hi) + baseVertex >= available)) {
    UINT idx = static_cast<INT64>(lo) + baseVertex < 0 ? lo : hi;
    Log("DrawIndexedPrimitive: index %u reaches vertex %lld; the buffer holds %lld", idx,
        static_cast<long long>(static_cast<INT64>(idx) + baseVertex), static_cast<long long>(available));
    return D3DERR_INVALIDCALL;
  }
  if (loss_ != Loss::None || prims == 0) return D3D_OK;
  if (!s.buffer->glBuffer() || !indices_->glBuffer()) {
    std::vector<BYTE> verts(s.buffer->memory() + s.offset + static_cast<size_t>(baseVertex) * s.stride,
                            s.buffer->memory() + need);
    return DrawIndexedPrimitiveUP(type, minIndex, numVertices, prims, ip, indices_->format(), verts.data(), s.stride);
  }
  Current();
  if (!ApplyTargets()) return D3DERR_INVALIDCALL;
  s.buffer->Flush();
  indices_->Flush();
  FFKey key;
  if (!ProgramForDraw(&key)) return D3DERR_DRIVERINTERNALERROR;
  ApplyRenderStates();
  ApplyTextures(key);
  UpdateConstants();
  SetupAttributes(s.buffer->glBuffer(), s.offset, s.stride);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_->glBuffer());
  // GL adds baseVertex to each index, so the attribute pointers need not move: with 100, index 3
  // fetches vertex 103. The pointer argument is a byte offset into the bound index buffer.
  glDrawElementsBaseVertex(GlPrimitive(type), static_cast<GLsizei>(count),
                           isize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * isize), baseVertex);
  return D3D_OK;
}

// The vertices are copied into upVertices_, so the application may change or free its data as soon
// as the call returns.
HRESULT DeviceImpl::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT prims, const void* data, UINT stride) {
  HRESULT hr = CheckDrawable("DrawPrimitiveUP");
  if (FAILED(hr)) return hr;
  UINT count = VertexCount(type, prims);
  if (!data || (!count && prims) || stride < DrawVertexSize()) {
    Log("DrawPrimitiveUP: no data, bad primitive type or stride %u below the vertex's %u", stride, DrawVertexSize());
    return D3DERR_INVALIDCALL;
  }
  // The runtime unbinds stream 0 after a UP draw.
  if (streams_[0].buffer) streams_[0].buffer->BindRelease();
  streams_[0] = Stream();
  if (loss_ != Loss::None || prims == 0) return D3D_OK;
  Current();
  if (!ApplyTargets()) return D3DERR_INVALIDCALL;
  FFKey key;
  if (!ProgramForDraw(&key)) return D3DERR_DRIVERINTERNALERROR;
  ApplyRenderStates();
  ApplyTextures(key);
  UpdateConstants();
  glBindBuffer(GL_ARRAY_BUFFER, upVertices_);
  // New storage for each draw, so GL need not wait for earlier draws that still read the old
  // content.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * stride, data, GL_STREAM_DRAW);
  // Makes the shadow match no buffer, so SetupAttributes sets its pointers again after the new
  // upload.
  attribs_.buffer = ~0u;
  SetupAttributes(upVertices_, 0, stride);
  glDrawArrays(GlPrimitive(type), 0, static_cast<GLsizei>(count));
  return D3D_OK;
}

HRESULT DeviceImpl::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT prims,
                                           const void* indexData, D3DFORMAT indexFormat, const void* data,
                                           UINT stride) {
  HRESULT hr = CheckDrawable("DrawIndexedPrimitiveUP");
  if (FAILED(hr)) return hr;
  UINT count = VertexCount(type, prims);
  if (!data || !indexData || (!count && prims) || stride < DrawVertexSize() ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) || numVertices == 0) {
    Log("DrawIndexedPrimitiveUP: bad arguments");
    return D3DERR_INVALIDCALL;
  }
  UINT isize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  // Every index is checked against the range the caller declared. Only vertices up to the end of
  // that range are uploaded, and an index beyond it would fetch outside the buffer.
  for (UINT i = 0; i < count; ++i) {
    UINT idx = isize == 2 ? static_cast<const WORD*>(indexData)[i] : static_cast<const DWORD*>(indexData)[i];
    if (idx < minIndex || idx >= minIndex + numVertices) {
      Log("DrawIndexedPrimitiveUP: index %u is outside %u..%u", idx, minIndex, minIndex + numVertices - 1);
      return D3DERR_INVALIDCALL;
    }
  }
  // Stream 0 is unbound as after DrawPrimitiveUP, and here the index buffer goes as well, so an
  // application must set both again before its next indexed draw.
  if (streams_[0].buffer) streams_[0].buffer->BindRelease();
  streams_[0] = Stream();
  if (indices_) indices_->BindRelease();
  indices_ = nullptr;
  if (loss_ != Loss::None || prims == 0) return D3D_OK;
  Current();
  if (!ApplyTargets()) return D3DERR_INVALIDCALL;
  FFKey key;
  if (!ProgramForDraw(&key)) return D3DERR_DRIVERINTERNALERROR;
  ApplyRenderStates();
  ApplyTextures(key);
  UpdateConstants();
  glBindBuffer(GL_ARRAY_BUFFER, upVertices_);
  // Vertices before minIndex are sent along, which lets the indices stay as they are: a minIndex
  // of 4 with 8 vertices uploads 12.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(minIndex + numVertices) * stride, data, GL_STREAM_DRAW);
  attribs_.buffer = ~0u;
  SetupAttributes(upVertices_, 0, stride);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, upIndices_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * isize, indexData, GL_STREAM_DRAW);
  glDrawElements(GlPrimitive(type), static_cast<GLsizei>(count), isize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                 nullptr);
  return D3D_OK;
}

// Bytes in one vertex of an FVF, or 0 for a position code it does not know or more than 8
// coordinate sets. A format without a position still gets a size; CheckDrawable is what keeps it
// from being drawn.
UINT FvfSize(DWORD fvf) {
  UINT size = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case 0: break;
    case D3DFVF_XYZ: size = 12; break;
    case D3DFVF_XYZRHW: size = 16; break;
    case D3DFVF_XYZW: size = 16; break;
    case D3DFVF_XYZB1: size = 16; break;
    case D3DFVF_XYZB2: size = 20; break;
    case D3DFVF_XYZB3: size = 24; break;
    case D3DFVF_XYZB4: size = 28; break;
    case D3DFVF_XYZB5: size = 32; break;
    default: return 0;
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  UINT tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (tex > 8) return 0;
  for (UINT i = 0; i < tex; ++i) {
    switch ((fvf >> (16 + i * 2)) & 3) {
      case D3DFVF_TEXTUREFORMAT1: size += 4; break;
      case D3DFVF_TEXTUREFORMAT3: size += 12; break;
      case D3DFVF_TEXTUREFORMAT4: size += 16; break;
      default: size += 8; break;
    }
  }
  return size;
}

// Each level halves both sides, rounding down but not below 1, until both are 1: 5x3, 2x1 and 1x1
// make 3 levels.
UINT FullMipChain(UINT w, UINT h) {
  UINT n = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++n;
  }
  return n;
}

// Cofactor expansion in double, so nearly singular matrices keep their precision.
void MatrixAdjugate(const D3DMATRIX& a, double inv[16], double* det) {
  // Flattened by rows, so element row * 4 + column: m[4] is row 1, column 0, and inv is laid out
  // the same way.
  double m[16];
  for (int i = 0; i < 16; ++i) m[i] = (&a.m[0][0])[i];
  // Each entry is a signed 3x3 minor, already at its transposed place. Nothing is divided here, so
  // a singular matrix gives a result too. The determinant at the end reuses entries 0, 4, 8 and
  // 12, the cofactors of the first row.
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  *det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
}

}  // namespace d3d9impl

namespace Platform {
namespace D3D9Test {

// Puts the device into the state HOLLOWMERE_LOSE_DEVICE leads to, at a moment the test chooses.
// The cast is not checked, so the pointer must come from this implementation.
void LoseDevice(IDirect3DDevice9* device) {
  if (device) static_cast<d3d9impl::DeviceImpl*>(device)->Lose();
}

UINT GeneratedProgramCount(IDirect3DDevice9* device) {
  return device ? static_cast<d3d9impl::DeviceImpl*>(device)->ProgramCount() : 0;
}

// glFinish returns only when GL has carried out everything submitted so far. The device's context
// is made current first, since the call acts on whichever context is.
void FinishWork(IDirect3DDevice9* device) {
  if (!device) return;
  static_cast<d3d9impl::DeviceImpl*>(device)->Current();
  glFinish();
}

}  // namespace D3D9Test
}  // namespace Platform
