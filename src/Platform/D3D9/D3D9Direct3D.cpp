// IDirect3D9, the EGL display, caps and shared helpers.
#include <algorithm>
#include <atomic>
#include <malloc.h>

#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <sys/statvfs.h>

#include "D3D9/D3D9Device.h"
#include "D3D9/D3D9Impl.h"
#include "Windows/PlatformWarnings.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"

namespace d3d9impl {

// Formats into a fixed 2048-byte buffer, so a message is cut after 2047 characters. The prefix and
// the line end are added here; callers pass neither.
void Log(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  fprintf(stderr, "d3d9: %s\n", buf);
}

namespace {

// Written only by OpenDisplay, under g_displayOnce. It stays EGL_NO_DISPLAY when opening fails,
// which is the one value callers test for.
EGLDisplay g_display = EGL_NO_DISPLAY;
std::once_flag g_displayOnce;
// Read afresh by MakeCaps, MaxSamples and CreateDevice, so a change made through SetCaps counts
// from their next call.
Platform::D3D9Test::CapsOverride g_caps;
// Null selects DefaultPresentTarget(). The pointer is only borrowed: nothing here deletes it, so
// the target has to outlive its use.
Platform::D3D9PresentTarget* g_presentTarget = nullptr;

// The GL driver's cache of compiled programs (GLSL and the machine code made from it) lives
// under the runtime root, so a state combination met in an earlier run of the programs draws
// warm, and tests (each with their own root) leave nothing in the user's folders. A cache the
// environment chose or switched off is left alone.
void PrepareShaderCache() {
  if (getenv("MESA_SHADER_CACHE_DIR") || getenv("MESA_SHADER_CACHE_DISABLE") || getenv("MESA_DISK_CACHE_DISABLE"))
    return;
  const std::string dir = Platform::RuntimeDir() + "/shader-cache";
  // Without the folder nothing is set in the environment, and the driver's own defaults hold.
  if (!Platform::EnsureDir(dir)) return;
  // The driver maps its cache index and writes it through the mapping: on a folder without room
  // for it (a full tmpfs runtime folder) that is SIGBUS inside the driver, so the cache stays off.
  const unsigned long long kRoomNeeded = 16ull << 20;
  struct statvfs fs;
  // f_bavail counts blocks of f_frsize bytes, and the cast keeps the product in 64 bits. With
  // 4096-byte blocks, 4096 free ones are exactly 16 MB and pass, while 4095 switch the cache off.
  // If statvfs itself fails, the cache is still set up.
  if (statvfs(dir.c_str(), &fs) == 0 && static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kRoomNeeded) {
    Platform::Warn("Warning: the GL program cache is off: " + dir + " has less than 16 MB free");
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return;
  }
  setenv("MESA_SHADER_CACHE_DIR", dir.c_str(), 0);
  // The last argument, 0, keeps a size the environment already gives.
  setenv("MESA_SHADER_CACHE_MAX_SIZE", "128M", 0);
}

// The software rasteriser's cheaper filtering: mip levels blended only near the middle of
// a level transition (bilinear elsewhere) and the level of detail from an approximate texel
// footprint. Pictures side by side show no difference; about a tenth of a frame's CPU goes.
// A choice the environment made is left alone.
void PrepareSoftwareSampling() { setenv("GALLIVM_PERF", "brilinear,rho_approx", 0); }

// Runs once, through SharedDisplay. Every failure path leaves g_display at EGL_NO_DISPLAY.
void OpenDisplay() {
  // Both preparations only set environment variables, so they have to come before the first EGL
  // call below, which can load the driver that reads them.
  PrepareShaderCache();
  PrepareSoftwareSampling();
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // The surfaceless platform needs no window system, so the same path serves headless runs.
  // Contexts made on it have no default framebuffer to draw to and render into framebuffer
  // objects.
  if (getPlatformDisplay)
    g_display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (g_display == EGL_NO_DISPLAY) {
    Log("no surfaceless EGL display");
    return;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(g_display, &major, &minor)) {
    Log("eglInitialize failed (0x%x)", eglGetError());
    // Callers compare only with EGL_NO_DISPLAY, so a display that did not initialise must not stay
    // in the variable.
    g_display = EGL_NO_DISPLAY;
    return;
  }
  eglBindAPI(EGL_OPENGL_API);
}

}  // namespace

// The first caller opens the display and other threads wait in call_once until it is done. A
// failure is not tried again: later calls return EGL_NO_DISPLAY at once.
EGLDisplay SharedDisplay() {
  std::call_once(g_displayOnce, OpenDisplay);
  return g_display;
}

// Asks for a 4.5 core context first and falls back to 3.3. major and minor receive the version
// that was asked for, not one queried from the context, and stay untouched when EGL_NO_CONTEXT is
// returned. The caller owns the context.
EGLContext CreateContext(int* major, int* minor, EGLContext share) {
  EGLDisplay d = SharedDisplay();
  if (d == EGL_NO_DISPLAY) return EGL_NO_CONTEXT;
  // The bound API is per-thread state that starts as OpenGL ES. OpenDisplay bound desktop GL only
  // for the thread that ran it, so each thread that creates a context binds it again.
  eglBindAPI(EGL_OPENGL_API);
  static const int kVersions[][2] = {{4, 5}, {3, 3}};
  for (const auto& v : kVersions) {
    EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, v[0], EGL_CONTEXT_MINOR_VERSION, v[1],
                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No config is given because the context is never paired with an EGL surface: MakeCurrent and
    // Probe bind it with EGL_NO_SURFACE.
    EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, share, attrs);
    if (c != EGL_NO_CONTEXT) {
      *major = v[0];
      *minor = v[1];
      return c;
    }
  }
  Log("eglCreateContext failed (0x%x)", eglGetError());
  return EGL_NO_CONTEXT;
}

void MakeCurrent(EGLContext context) {
  // eglMakeCurrent flushes the context it replaces, so the call is skipped when the wanted one is
  // already current on this thread.
  if (eglGetCurrentContext() != context) eglMakeCurrent(SharedDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

Platform::D3D9Test::CapsOverride& CurrentCaps() { return g_caps; }

// Takes the mode of the X11 monitor when there is one, else the headless size, so both outputs are
// set on every path.
void DesktopSize(UINT* width, UINT* height) {
  D3DDISPLAYMODE m;
  if (X11MonitorMode(nullptr, &m)) {
    *width = m.Width;
    *height = m.Height;
    return;
  }
  HeadlessDesktopSize(width, height);
}

// The default is written first, so the outputs hold a size whatever the variable contains.
// "1920x1080" replaces it; "300x200" is logged and ignored because its width is below 320.
void HeadlessDesktopSize(UINT* width, UINT* height) {
  *width = 1280;
  *height = 720;
  if (const char* e = getenv("HOLLOWMERE_DISPLAY")) {
    unsigned w = 0, h = 0;
    if (sscanf(e, "%ux%u", &w, &h) == 2 && w >= 320 && h >= 200 && w <= 16384 && h <= 16384) {
      *width = w;
      *height = h;
    } else {
      Log("HOLLOWMERE_DISPLAY=%s is not WxH; using 1280x720", e);
    }
  }
}

// The monitors of the display form one adapter group (one server drives them all), adapter 0
// its master; headless the one adapter is a group of its own.
std::atomic<UINT> g_adapterCount{1};

namespace {
// What the process's GL is and offers, asked once of a context made and dropped for it.
struct GlProbe {
  // Stays when no context can be made or GL gives no name. Without a context maxSamples also stays
  // 0, and then no multisample type is offered.
  std::string renderer = "Mesa OpenGL";
  GLint maxSamples = 0;
};
const GlProbe& Probe() {
  // Initialising a function-local static runs once even with several threads, so the throwaway
  // context is made at most once per process.
  static const GlProbe probe = [] {
    GlProbe p;
    int ma = 0, mi = 0;
    // A device's context may be current when the first query arrives. It is saved with its
    // surfaces and put back below, so the caller's GL calls keep going to their own context.
    EGLContext previous = eglGetCurrentContext();
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    EGLContext c = CreateContext(&ma, &mi);
    if (c != EGL_NO_CONTEXT) {
      eglMakeCurrent(SharedDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, c);
      if (const GLubyte* s = glGetString(GL_RENDERER)) p.renderer = reinterpret_cast<const char*>(s);
      glGetIntegerv(GL_MAX_SAMPLES, &p.maxSamples);
      // Switching back comes before the destroy, because EGL only marks a context that is still
      // current and frees it later.
      eglMakeCurrent(SharedDisplay(), draw, read, previous);
      eglDestroyContext(SharedDisplay(), c);
    }
    return p;
  }();
  return probe;
}
}  // namespace

const std::string& RendererName() { return Probe().renderer; }

// The GL's limit, lowered by a nonzero test cap and never above 16, the highest Direct3D 9 sample
// type. A GL limit of 32 gives 16 without a cap and 4 with a cap of 4; a cap of 16 does not raise
// a GL limit of 8.
UINT MaxSamples() {
  UINT n = static_cast<UINT>(std::max<GLint>(Probe().maxSamples, 0));
  if (g_caps.maxSamples) n = std::min<UINT>(n, g_caps.maxSamples);
  return std::min<UINT>(n, 16);
}

// Doubles once per quality level: quality 0 is 2 samples, 1 is 4, 2 is 8. It expects a quality
// below NonmaskableLevels(), which MultiSampleAvailable checks.
static UINT NonmaskableSamples(DWORD quality) {
  UINT n = 2;
  for (DWORD q = 0; q < quality; ++q) n *= 2;
  return n;
}

// Counts the powers of two from 2 up to MaxSamples(). A limit of 8 gives three levels (2, 4, 8),
// so qualities 0 to 2 are valid; a limit of 0 or 1 gives none.
DWORD NonmaskableLevels() {
  DWORD levels = 0;
  for (UINT n = 2; n <= MaxSamples(); n *= 2) ++levels;
  return levels;
}

// A maskable type's enum value is its sample count. The non-maskable type has the value 1, so it
// must be handled before the cast, and no multisampling is reported as 0, not 1.
UINT SampleCount(D3DMULTISAMPLE_TYPE type, DWORD quality) {
  if (type == D3DMULTISAMPLE_NONE) return 0;
  if (type == D3DMULTISAMPLE_NONMASKABLE) return NonmaskableSamples(quality);
  return static_cast<UINT>(type);
}

// No multisampling passes before the format is looked at, even for a null f. Otherwise the format
// must be an uncompressed render target or depth format. Maskable types accept only quality 0, and
// their count need not be a power of two: 3 samples pass under a limit of 4.
bool MultiSampleAvailable(const FormatInfo* f, D3DMULTISAMPLE_TYPE type, DWORD quality) {
  if (type == D3DMULTISAMPLE_NONE) return true;
  if (!f || f->block || !(f->renderTarget || f->depth)) return false;
  if (type == D3DMULTISAMPLE_NONMASKABLE) return quality < NonmaskableLevels();
  return type >= D3DMULTISAMPLE_2_SAMPLES && type <= D3DMULTISAMPLE_16_SAMPLES && quality == 0 &&
         static_cast<UINT>(type) <= MaxSamples();
}

// Compares only the start of the name, because the renderer string goes on with driver details
// such as "llvmpipe (LLVM ...)".
bool SoftwareRasterizer(const std::string& renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "swrast"})
    if (renderer.compare(0, strlen(name), name) == 0) return true;
  return false;
}

// Decides the anisotropy bits and MaxAnisotropy in MakeCaps, which have to agree with each other.
bool AnisotropicFiltering() { return !SoftwareRasterizer(RendererName()); }

// Builds the structure anew on each call from the GL probe and the test override. A capability not
// named here stays zero, which tells a program that it is absent.
D3DCAPS9 MakeCaps(UINT adapter) {
  const auto& o = g_caps;
  const bool aniso = AnisotropicFiltering();
  D3DCAPS9 c{};
  c.DeviceType = D3DDEVTYPE_HAL;
  c.AdapterOrdinal = adapter;
  c.Caps2 = D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_FULLSCREENGAMMA;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  c.CursorCaps = D3DCURSORCAPS_COLOR;
  // CreateDevice tests the same hardwareTnL flag, so hardware vertex processing is refused exactly
  // when these bits are missing.
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
              D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
              D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
              D3DDEVCAPS_HWRASTERIZATION | (o.hardwareTnL ? D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE : 0);
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP |
                        D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_SEPARATEALPHABLEND |
                        D3DPMISCCAPS_FOGANDSPECULARALPHA;
  c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                 D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | (aniso ? D3DPRASTERCAPS_ANISOTROPY : 0) |
                 D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE |
                 D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
  c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                  D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP |
                  (o.pow2Textures ? D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_CUBEMAP_POW2 : 0);
  c.TextureFilterCaps = c.CubeTextureFilterCaps =
      D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
      D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR |
      (aniso ? D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC : 0);
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                            D3DPTFILTERCAPS_MAGFLINEAR;
  c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                         D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
  c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  // NormalizePresentParameters refuses back buffers above the same 8192, so the two limits have to
  // change together.
  c.MaxTextureWidth = c.MaxTextureHeight = 8192;
  // Zero agrees with CheckDeviceFormat, which refuses volumes and volume textures.
  c.MaxVolumeExtent = 0;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 8192;
  c.MaxAnisotropy = aniso ? 16 : 1;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -32768.f;
  c.GuardBandRight = c.GuardBandBottom = 32768.f;
  c.StencilCaps = 0x1FF;
  // The low word of FVFCaps is a count, here eight sets of texture coordinates, and the flags sit
  // above it.
  c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  // The bump-mapping operations are taken out to match CheckDeviceFormat, which refuses the legacy
  // bump-map query.
  c.TextureOpCaps = 0x03FFFFFF & ~(D3DTEXOPCAPS_PREMODULATE | D3DTEXOPCAPS_BUMPENVMAP |
                                   D3DTEXOPCAPS_BUMPENVMAPLUMINANCE);
  // Clamped to 1..8: an override of 0 reports 1 and one of 12 reports 8. DeviceImpl's texture,
  // stage and sampler arrays have eight entries, so more must not be promised.
  DWORD tex = o.simultaneousTextures < 1 ? 1 : (o.simultaneousTextures > 8 ? 8 : o.simultaneousTextures);
  c.MaxTextureBlendStages = tex;
  c.MaxSimultaneousTextures = tex;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
  c.MaxActiveLights = 8;
  // The size of DeviceImpl's clipPlanes_ and of the clip shadow in GlState; raising it means
  // enlarging both.
  c.MaxUserClipPlanes = 6;
  c.MaxVertexBlendMatrices = 0;
  c.MaxPointSize = 64.f;
  c.MaxPrimitiveCount = 0xFFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  // DeviceImpl::streams_ has this many entries.
  c.MaxStreams = 16;
  c.MaxStreamStride = 508;
  c.VertexShaderVersion = o.vertexShaderVersion;
  // Has to match DeviceImpl::kVsFloatRegisters, the size of the vertex constant file.
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = o.pixelShaderVersion;
  c.PixelShader1xMaxValue = 8.f;
  c.DevCaps2 = D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES | (o.streamOffset ? D3DDEVCAPS2_STREAMOFFSET : 0);
  c.MasterAdapterOrdinal = 0;
  c.AdapterOrdinalInGroup = adapter;
  // Only the master adapter reports the size of the group; the others report 0. With two monitors
  // adapter 0 says 2 and adapter 1 says 0. The count comes from the latest Direct3D9Impl
  // constructed.
  c.NumberOfAdaptersInGroup = adapter == 0 ? g_adapterCount.load() : 0;
  c.DeclTypes = 0x3FF;
  // DeviceImpl holds a single renderTarget_.
  c.NumSimultaneousRTs = 1;
  c.VS20Caps = {1, 24, 32, 4};
  c.PS20Caps = {0x1F, 24, 32, 4, 512};
  c.MaxVShaderInstructionsExecuted = 65535;
  c.MaxPShaderInstructionsExecuted = 65535;
  c.MaxVertexShader30InstructionSlots = 32768;
  c.MaxPixelShader30InstructionSlots = 32768;
  return c;
}

// Replaces zero and unknown fields in place, then checks the result. On false, pp may already be
// partly filled in, so a caller that must keep the original passes a copy, as CreateDevice does.
bool NormalizePresentParameters(D3DPRESENT_PARAMETERS* pp, const char* caller) {
  UINT dw, dh;
  DesktopSize(&dw, &dh);
  if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) {
    // The desktop size serves full-screen buffers and windowed ones without a window; otherwise
    // the window's client area replaces it.
    UINT w = dw, h = dh;
    if (pp->Windowed && pp->hDeviceWindow)
      Platform::GetD3D9PresentTarget()->GetClientSize(pp->hDeviceWindow, &w, &h);
    // Each dimension is filled in by itself, so a width of 800 with a height of 0 keeps the 800.
    // An empty client area becomes 1, as a surface cannot have a zero side.
    if (pp->BackBufferWidth == 0) pp->BackBufferWidth = w ? w : 1;
    if (pp->BackBufferHeight == 0) pp->BackBufferHeight = h ? h : 1;
  }
  if (pp->BackBufferFormat == D3DFMT_UNKNOWN) {
    if (!pp->Windowed) {
      Log("%s: full-screen back buffer needs a format", caller);
      return false;
    }
    pp->BackBufferFormat = D3DFMT_X8R8G8B8;
  }
  // Looked up after the unknown format was replaced, because f is used again for the multisample
  // check below.
  const FormatInfo* f = GetFormatInfo(pp->BackBufferFormat);
  if (!f || !f->renderTarget || f->depth) {
    Log("%s: back buffer format %u is not supported", caller, pp->BackBufferFormat);
    return false;
  }
  // Direct3D 9 treats a count of 0 as 1; writing it back lets the caller see the real count.
  if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
  if (pp->BackBufferCount > 3) {
    Log("%s: BackBufferCount %u > 3", caller, pp->BackBufferCount);
    return false;
  }
  // The three swap effects are consecutive values starting at 1, so a zeroed structure that never
  // set the field is refused.
  if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY) {
    Log("%s: bad SwapEffect %u", caller, pp->SwapEffect);
    return false;
  }
  if (pp->EnableAutoDepthStencil) {
    // The format is looked at only when the automatic depth buffer is on; otherwise it may hold
    // anything.
    const FormatInfo* d = GetFormatInfo(pp->AutoDepthStencilFormat);
    if (!d || !d->depth) {
      Log("%s: AutoDepthStencilFormat %u is not a depth format", caller, pp->AutoDepthStencilFormat);
      return false;
    }
  }
  // Checked after zero sizes were filled in, so it also covers sizes taken from the desktop: with
  // a headless desktop 10000 wide, a width of 0 is refused here.
  if (pp->BackBufferWidth > 8192 || pp->BackBufferHeight > 8192) {
    Log("%s: back buffer %ux%u too large", caller, pp->BackBufferWidth, pp->BackBufferHeight);
    return false;
  }
  // A multisampled back buffer: a type and quality the format takes, with the discard swap effect
  // and no lockable back buffer; the automatic depth buffer is multisampled alike.
  if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) {
    if (!MultiSampleAvailable(f, pp->MultiSampleType, pp->MultiSampleQuality) ||
        (pp->EnableAutoDepthStencil &&
         !MultiSampleAvailable(GetFormatInfo(pp->AutoDepthStencilFormat), pp->MultiSampleType,
                               pp->MultiSampleQuality))) {
      Log("%s: multisample type %u, quality %u is not available", caller, pp->MultiSampleType,
          pp->MultiSampleQuality);
      return false;
    }
    if (pp->SwapEffect != D3DSWAPEFFECT_DISCARD || (pp->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)) {
      Log("%s: a multisampled back buffer needs D3DSWAPEFFECT_DISCARD and cannot be lockable", caller);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

class Direct3D9Impl : public IDirect3D9 {
 public:
  // Monitors and their modes are listed once and kept for the object's life. The count is
  // published for MakeCaps, which has no access to this object.
  Direct3D9Impl() : adapters_(QueryAdapters()) { g_adapterCount = static_cast<UINT>(adapters_.size()); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
      *ppv = static_cast<IDirect3D9*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied first because refs_ is gone once the object has deleted itself.
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT RegisterSoftwareDevice(void*) override { return D3DERR_NOTAVAILABLE; }
  UINT GetAdapterCount() override { return static_cast<UINT>(adapters_.size()); }
  HRESULT GetAdapterIdentifier(UINT Adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    if (!Valid(Adapter) || !id) return D3DERR_INVALIDCALL;
    std::memset(id, 0, sizeof *id);
    snprintf(id->Driver, sizeof id->Driver, "mesa-egl");
    snprintf(id->Description, sizeof id->Description, "%s", Renderer().c_str());
    // The device name is the one its monitor reports, so the two can be matched.
    MONITORINFOEXA mi;
    std::memset(&mi, 0, sizeof mi);
    // The size tells GetMonitorInfoA that the larger MONITORINFOEXA was passed, so it also fills
    // in szDevice.
    mi.cbSize = sizeof mi;
    // Without a monitor, or when the query fails, the name is made from the index: adapter 0
    // becomes \\.\DISPLAY1.
    if (adapters_[Adapter].monitor && GetMonitorInfoA(adapters_[Adapter].monitor, reinterpret_cast<LPMONITORINFO>(&mi)))
      snprintf(id->DeviceName, sizeof id->DeviceName, "%s", mi.szDevice);
    else
      snprintf(id->DeviceName, sizeof id->DeviceName, "\\\\.\\DISPLAY%u", Adapter + 1);
    id->DriverVersion.QuadPart = 0x0009000000000000LL;
    id->VendorId = 0x10005;  // Mesa's vendor id
    id->WHQLLevel = 1;
    return D3D_OK;
  }
  UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override {
    if (!Valid(Adapter) || !ModeFormat(Format)) return 0;
    // One list serves each accepted format, so the count does not depend on which was asked for.
    return static_cast<UINT>(adapters_[Adapter].modes.size());
  }
  HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override {
    if (!Valid(Adapter) || !pMode || !ModeFormat(Format)) return D3DERR_INVALIDCALL;
    if (Mode >= adapters_[Adapter].modes.size()) return D3DERR_INVALIDCALL;
    *pMode = adapters_[Adapter].modes[Mode];
    // The list is not kept per format, so the copy takes the format that was asked for.
    pMode->Format = Format;
    return D3D_OK;
  }
  HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override {
    if (!Valid(Adapter) || !pMode) return D3DERR_INVALIDCALL;
    // The mode now shown: the screen may have changed since the modes were listed.
    if (adapters_[Adapter].screen >= 0 && X11MonitorMode(adapters_[Adapter].monitor, pMode)) return D3D_OK;
    // Reached when the adapter has no X11 screen or its current mode cannot be read.
    HeadlessDesktopSize(&pMode->Width, &pMode->Height);
    pMode->RefreshRate = 60;
    pMode->Format = D3DFMT_X8R8G8B8;
    return D3D_OK;
  }
  HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE type, D3DFORMAT adapterFmt, D3DFORMAT backFmt, BOOL) override {
    if (!Valid(Adapter)) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    if (!ModeFormat(adapterFmt)) return D3DERR_NOTAVAILABLE;
    if (backFmt == D3DFMT_UNKNOWN) return D3D_OK;
    const FormatInfo* f = GetFormatInfo(backFmt);
    // The limit of 4 bytes per pixel applies to back buffers only; CheckDeviceFormat can still
    // offer a wider format as a render target.
    return f && f->renderTarget && f->bytesPerPixel <= 4 ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE, D3DFORMAT adapterFmt, DWORD usage, D3DRESOURCETYPE rtype,
                            D3DFORMAT fmt) override {
    if (!Valid(Adapter)) return D3DERR_INVALIDCALL;
    if (!ModeFormat(adapterFmt)) return D3DERR_NOTAVAILABLE;
    const FormatInfo* f = GetFormatInfo(fmt);
    if (!f) return D3DERR_NOTAVAILABLE;
    // Depth usage is settled first and only for plain surfaces, so depth textures are refused.
    // Below this block a depth format is refused outright, since it was asked for without the
    // depth usage.
    if (usage & D3DUSAGE_DEPTHSTENCIL) {
      if (!f->depth || rtype != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
      return D3D_OK;
    }
    if (f->depth) return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_RENDERTARGET) && !f->renderTarget) return D3DERR_NOTAVAILABLE;
    if (rtype == D3DRTYPE_VOLUMETEXTURE || rtype == D3DRTYPE_VOLUME) return D3DERR_NOTAVAILABLE;
    // Only textures need the texture flag; a plain surface or render target passes without it.
    if ((rtype == D3DRTYPE_TEXTURE || rtype == D3DRTYPE_CUBETEXTURE) && !f->texture) return D3DERR_NOTAVAILABLE;
    // Queries of what the device does with the format: sRGB writes where the device encodes them,
    // no sRGB reads (D3DSAMP_SRGBTEXTURE is not applied), no vertex texture fetch (vertex
    // programs get no samplers bound), no bump mapping; filtering, wrapping, mipmaps and blending
    // after a pixel shader hold for every stored colour format.
    if (usage & (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_QUERY_LEGACYBUMPMAP))
      return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_SRGBWRITE) && !SrgbWritable(fmt)) return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !f->renderTarget) return D3DERR_NOTAVAILABLE;
    // D3DOK_NOAUTOGEN is a success code: the texture can be made, but its mip levels are not
    // generated. It is tested last so that every real refusal comes first.
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) && f->block) return D3DOK_NOAUTOGEN;
    return D3D_OK;
  }
  HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE, D3DFORMAT fmt, BOOL, D3DMULTISAMPLE_TYPE type,
                                     DWORD* quality) override {
    if (!Valid(Adapter)) return D3DERR_INVALIDCALL;
    // Cleared before the checks, so a refused format or type leaves 0 levels.
    if (quality) *quality = 0;
    const FormatInfo* f = GetFormatInfo(fmt);
    if (!f) return D3DERR_NOTAVAILABLE;
    // Every sample count up to the GL's most (GL_MAX_SAMPLES) with one quality level each; the
    // non-maskable type's levels are 2, 4, 8... samples up to that most.
    if (type == D3DMULTISAMPLE_NONE) {
      if (quality) *quality = 1;
      return D3D_OK;
    }
    if (type == D3DMULTISAMPLE_NONMASKABLE) {
      // Quality 0 is available only when MaxSamples() is at least 2, so the level count reported
      // below is never 0.
      if (!MultiSampleAvailable(f, type, 0)) return D3DERR_NOTAVAILABLE;
      if (quality) *quality = NonmaskableLevels();
      return D3D_OK;
    }
    if (!MultiSampleAvailable(f, type, 0)) return D3DERR_NOTAVAILABLE;
    if (quality) *quality = 1;
    return D3D_OK;
  }
  HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE, D3DFORMAT adapterFmt, D3DFORMAT rtFmt,
                                 D3DFORMAT dsFmt) override {
    if (!Valid(Adapter)) return D3DERR_INVALIDCALL;
    const FormatInfo* d = GetFormatInfo(dsFmt);
    const FormatInfo* r = GetFormatInfo(rtFmt);
    // Any depth format goes with any render-target format; there are no rules for particular
    // pairs.
    if (!ModeFormat(adapterFmt) || !d || !d->depth || !r || !r->renderTarget) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE, D3DFORMAT src, D3DFORMAT dst) override {
    if (!Valid(Adapter)) return D3DERR_INVALIDCALL;
    const FormatInfo* s = GetFormatInfo(src);
    const FormatInfo* d = GetFormatInfo(dst);
    // A block-compressed format may be the source but not the destination.
    return s && d && !s->depth && !d->depth && !d->block ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE type, D3DCAPS9* pCaps) override {
    if (!Valid(Adapter) || !pCaps) return D3DERR_INVALIDCALL;
    *pCaps = MakeCaps(Adapter);
    // MakeCaps always says HAL, so the type that was asked for is written over it.
    pCaps->DeviceType = type;
    return D3D_OK;
  }
  HMONITOR GetAdapterMonitor(UINT Adapter) override {
    // Adapter 0's monitor is the windowing layer's primary one; each other adapter is one of its
    // other monitors.
    if (!Valid(Adapter)) return nullptr;
    return adapters_[Adapter].monitor;
  }
  HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE type, HWND focus, DWORD behavior, D3DPRESENT_PARAMETERS* pp,
                       IDirect3DDevice9** ppDevice) override {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    *ppDevice = nullptr;
    if (!Valid(Adapter) || !pp) {
      Log("CreateDevice: bad adapter %u or no parameters", Adapter);
      return D3DERR_INVALIDCALL;
    }
    if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    const DWORD vp = behavior & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                 D3DCREATE_MIXED_VERTEXPROCESSING);
    // vp & (vp - 1) clears the lowest set bit, so anything left means two or more flags. Software
    // with hardware is 0x60, and 0x60 & 0x5F leaves 0x40: refused. Hardware alone is 0x40, and
    // 0x40 & 0x3F is 0: accepted.
    if (vp == 0 || (vp & (vp - 1))) {
      Log("CreateDevice: exactly one vertex-processing flag is required (0x%x)", behavior);
      return D3DERR_INVALIDCALL;
    }
    if ((behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING) && !g_caps.hardwareTnL) return D3DERR_NOTAVAILABLE;
    // An adapter-group device is made on the master adapter with one full-screen set of
    // parameters per adapter of the group, each head presenting into its own window.
    const bool group = (behavior & D3DCREATE_ADAPTERGROUP_DEVICE) != 0;
    if (group && Adapter != 0) {
      Log("CreateDevice: an adapter-group device is made on the group's master adapter, not %u", Adapter);
      return D3DERR_INVALIDCALL;
    }
    // For a group device pp must point to an array with one entry per adapter. The work is done on
    // a copy, so a failure leaves the caller's parameters as they were.
    std::vector<D3DPRESENT_PARAMETERS> heads(pp, pp + (group ? adapters_.size() : 1));
    for (size_t k = 0; k < heads.size(); ++k) {
      D3DPRESENT_PARAMETERS& head = heads[k];
      // The focus window stands in for a missing device window before zero sizes take its size.
      if (!head.hDeviceWindow && k == 0) head.hDeviceWindow = focus;
      // Tested after the focus window was filled in, so head 0 may rely on it while each other
      // head must name its own window.
      if (group && (head.Windowed || !head.hDeviceWindow)) {
        Log("CreateDevice: head %zu of an adapter-group device needs a full-screen window of its own", k);
        return D3DERR_INVALIDCALL;
      }
      if (!NormalizePresentParameters(&head, "CreateDevice")) return D3DERR_INVALIDCALL;
    }
    DeviceImpl* dev = DeviceImpl::Create(this, Adapter, type, focus, behavior, heads);
    if (!dev) return D3DERR_NOTAVAILABLE;
    // Hands the filled-in sizes, formats and counts back to the caller, only once the device
    // exists.
    std::copy(heads.begin(), heads.end(), pp);
    *ppDevice = dev;
    return D3D_OK;
  }

  std::string Renderer() { return RendererName(); }

 private:
  // The display formats accepted here also serve as the adapter format in the CheckDevice calls.
  static bool ModeFormat(D3DFORMAT f) {
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_A8R8G8B8;
  }
  bool Valid(UINT adapter) const { return adapter < adapters_.size(); }

  // Starts with the creator's reference, which Direct3DCreate9 passes to its caller.
  ULONG refs_ = 1;
  std::vector<AdapterInfo> adapters_;
};

}  // namespace d3d9impl

namespace Platform {

void PrepareRendererProcess() {
  static bool done = false;
  if (done) return;
  done = true;
  // glibc gives free memory at the top of the heap back to the system only above this threshold,
  // here 1 GB, so freed blocks stay mapped for reuse. Setting it also stops glibc from adjusting
  // its mmap threshold by itself.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// Passing null brings back the default target.
void SetD3D9PresentTarget(D3D9PresentTarget* target) { d3d9impl::g_presentTarget = target; }
D3D9PresentTarget* GetD3D9PresentTarget() {
  return d3d9impl::g_presentTarget ? d3d9impl::g_presentTarget : d3d9impl::DefaultPresentTarget();
}

namespace D3D9Test {
void SetCaps(const CapsOverride& caps) { d3d9impl::g_caps = caps; }
CapsOverride GetCaps() { return d3d9impl::g_caps; }
void ResetCaps() { d3d9impl::g_caps = CapsOverride(); }
}  // namespace D3D9Test

}  // namespace Platform

// The allocator is set up before EGL and its driver start allocating. Returns null for another SDK
// version or when no display opens; otherwise the caller owns the one reference and ends it with
// Release.
IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
  Platform::PrepareRendererProcess();
  if (SDKVersion != D3D_SDK_VERSION) {
    d3d9impl::Log("Direct3DCreate9: SDK version %u, expected %u", SDKVersion, D3D_SDK_VERSION);
    return nullptr;
  }
  if (d3d9impl::SharedDisplay() == EGL_NO_DISPLAY) return nullptr;
  return new d3d9impl::Direct3D9Impl();
}
