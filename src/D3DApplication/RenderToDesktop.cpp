/*
 * Shows rendered frames on the desktop through a DirectDraw overlay and manages the desktop
 * settings this changes. Initialize builds the device, the primary surface and a flippable YUV
 * overlay; Show then makes the overlay visible where the desktop has the key colour, and each
 * Present packs one frame into the back buffer and flips it. On the settings side,
 * SaveDesktopSettings has to run before ApplyDesktopWallpaper and ShowOverlay, because it records
 * what RestoreDesktopSettings puts back. The same record is kept in the registry, so
 * RestoreUnfinishedRun can do the restoring in a later process.
 */
#include "D3DApplication/RenderToDesktop.h"

#include <cstring>

#include "Utils/CLogFile.h"
#include "Windows/WinModules.h"
#include "Utils/SystemHelpers.h"

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";
// Where the saved settings wait, from before the desktop is changed until it is restored.
const char kSavedKey[] = "Software\\Orvinde\\Saved Desktop";
// MAKEFOURCC puts the first character in the lowest byte, so this is 0x59565955.
const DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
const DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// The entry point is looked up at run time, so a missing DDRAW.DLL becomes a logged refusal
// instead of a program that cannot start.
typedef HRESULT(WINAPI* DirectDrawCreateExProc)(GUID*, LPVOID*, REFIID, IUnknown*);

// Takes the pointer by reference so that it ends up null, which makes a second release harmless.
template <class T>
void ReleaseInterface(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// REG_SZ with its terminating zero, then flushed.
void WriteWallpaperStyle(const std::string& style) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(style.c_str()),
                 static_cast<DWORD>(style.size() + 1));
  RegFlushKey(key);
  RegCloseKey(key);
}

// Empty when the query fails, so callers compare and save a plain string without a separate error
// case.
std::string CurrentWallpaper() {
  char path[260] = {0};
  if (!SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof(path), path, 0)) path[0] = 0;
  return path;
}

// Keeps the trailing separator so that a file name can be appended directly. A path without any
// separator gives an empty string, and the appended name is then relative.
std::string ProgramFolder() {
  const std::string s = OwnModuleFileName();
  const size_t slash = s.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

// Position of a mask's lowest set bit: 0xF800 gives 11. The zero test is needed because the loop
// would never meet a set bit.
DWORD TrailingZeros(DWORD mask) {
  if (!mask) return 0;
  DWORD n = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++n;
  }
  return n;
}

DWORD BitCount(DWORD mask) {
  DWORD n = 0;
  // Each step clears the lowest set bit, so the loop runs once per set bit: 0xF800 takes five
  // rounds.
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

// Layout 0: the integer conversion of the CPU path.
inline int Y(int r, int g, int b) { return 65 * g / 128 + 13 * b / 128 + r / 4 + 16; }
// Centred on 128 and within a byte for 8-bit inputs: pure blue gives 111 + 128 = 239, and full red
// with green gives 128 - 37 - 73 = 18. Each product is divided separately, so rounding happens per
// term.
inline int U(int r, int g, int b) { return 56 * b / 128 - 19 * r / 128 - 37 * g / 128 + 128; }
inline int V(int r, int g, int b) { return 56 * r / 128 - 47 * g / 128 - 9 * b / 128 + 128; }

}  // namespace

// Fills pInfo from the surface; on a failed query the structure is left zeroed apart from what the
// call wrote and the size field.
HRESULT GetPixelFormatInfo(IDirectDrawSurface7* pSurface, PixelFormatInfo* pInfo) {
  if (!pSurface || !pInfo) return E_POINTER;
  std::memset(pInfo, 0, sizeof(*pInfo));
  // DirectDraw checks dwSize on the way in, so it has to be set again after the clearing.
  pInfo->ddpf.dwSize = sizeof(DDPIXELFORMAT);
  const HRESULT hr = pSurface->GetPixelFormat(&pInfo->ddpf);
  if (FAILED(hr)) return hr;
  const DWORD masks[4] = {pInfo->ddpf.dwRBitMask, pInfo->ddpf.dwGBitMask, pInfo->ddpf.dwBBitMask,
                          pInfo->ddpf.dwRGBAlphaBitMask};
  // For a 5-6-5 surface the red mask 0xF800 gives shift 11, bits 5, max 31 and loss 3. A channel
  // with no mask, such as absent alpha, gives 0, 0, 0 and loss 8.
  for (int i = 0; i < 4; ++i) {
    pInfo->shift[i] = TrailingZeros(masks[i]);
    pInfo->bits[i] = BitCount(masks[i]);
    pInfo->max[i] = (1u << pInfo->bits[i]) - 1;
    pInfo->loss[i] = 8 - pInfo->bits[i];
  }
  pInfo->bytesPerPixel = pInfo->ddpf.dwRGBBitCount / 8;
  return S_OK;
}

// Each output row takes 4 bytes per started pair, so a width of 5 writes 12 bytes. Bytes between
// that and dstPitch are left untouched.
void PackYUV422(const BYTE* pSrc, int srcPitch, int width, int height, BYTE layout, bool yuy2, BYTE* pDst,
                int dstPitch) {
  for (int y = 0; y < height; ++y) {
    const BYTE* row = pSrc + static_cast<size_t>(y) * srcPitch;
    BYTE* out = pDst + static_cast<size_t>(y) * dstPitch;
    for (int x = 0; x < width; x += 2, out += 4) {
      const BYTE* p0 = row + static_cast<size_t>(x) * 4;
      // At width 5 the last round has x = 4 and no right neighbour; reusing p0 avoids reading past
      // the row and leaves the averaged chroma equal to that pixel's own.
      const BYTE* p1 = x + 1 < width ? p0 + 4 : p0;
      int u, y0, v, y1;
      if (layout == 0) {
        y0 = Y(p0[2], p0[1], p0[0]);
        y1 = Y(p1[2], p1[1], p1[0]);
        // Both pixels of a pair share one chroma sample, so it is averaged, while each keeps its
        // own luma. Values of 239 and 128 give 183.
        u = (U(p0[2], p0[1], p0[0]) + U(p1[2], p1[1], p1[0])) / 2;
        v = (V(p0[2], p0[1], p0[0]) + V(p1[2], p1[1], p1[0])) / 2;
      } else {
        u = (p0[0] + p1[0]) / 2;
        y0 = p0[2];
        v = (p0[1] + p1[1]) / 2;
        y1 = p1[2];
      }
      if (yuy2) {
        out[0] = static_cast<BYTE>(y0);
        out[1] = static_cast<BYTE>(u);
        out[2] = static_cast<BYTE>(y1);
        out[3] = static_cast<BYTE>(v);
      } else {
        out[0] = static_cast<BYTE>(u);
        out[1] = static_cast<BYTE>(y0);
        out[2] = static_cast<BYTE>(v);
        out[3] = static_cast<BYTE>(y1);
      }
    }
  }
}

// ---- OverlayRenderer ----

OverlayRenderer::~OverlayRenderer() { ReleaseDirectDraw(); }

// Surfaces go before the device that made them, and the DLL goes last because the Release calls
// run code inside it. It also serves a partly completed Initialize, since members not reached are
// still null.
void OverlayRenderer::ReleaseDirectDraw() {
  ReleaseInterface(m_pBackBuffer);
  ReleaseInterface(m_pOverlay);
  ReleaseInterface(m_pPrimary);
  ReleaseInterface(m_pDirectDraw);
  if (m_hDirectDraw) FreeLibrary(m_hDirectDraw);
  m_hDirectDraw = nullptr;
  m_bInitialized = 0;
}


namespace {

// Shared by all OverlayRenderer objects of the process and not cleared here, so a later attempt
// cannot replace the first reason.
std::string s_strRefusal;

// A refusal of the overlay: logged, the first one kept for the message that ends the wallpaper.
void NoteRefusal(const char* line) {
  g_Log.Printf("%s\n", line);
  if (s_strRefusal.empty()) s_strRefusal = line;
}

}  // namespace

const std::string& OverlayRenderer::FirstRefusal() { return s_strRefusal; }

// Returns at the first failing step and leaves what was already created in the members, for
// ReleaseDirectDraw or the destructor to free. It does not release an earlier set of interfaces,
// so call it on a fresh or released object.
HRESULT OverlayRenderer::Initialize(DWORD width, DWORD height) {
  g_Log.Printf("Initializing overlay desktop renderer.\n");
  m_dwWidth = width;
  m_dwHeight = height;
  m_bInitialized = 0;
  m_hDirectDraw = LoadLibraryA("DDRAW.DLL");
  if (!m_hDirectDraw) {
    NoteRefusal("Error at COverlay::InitDirectDraw failed to load DDRAW.DLL");
    return E_FAIL;
  }
  DirectDrawCreateExProc create =
      reinterpret_cast<DirectDrawCreateExProc>(GetProcAddress(m_hDirectDraw, "DirectDrawCreateEx"));
  if (!create) {
    NoteRefusal("Error failed to load function DirectDrawCreateEx from dll.");
    return E_FAIL;
  }
  HRESULT hr = create(nullptr, reinterpret_cast<LPVOID*>(&m_pDirectDraw), IID_IDirectDraw7, nullptr);
  if (FAILED(hr)) {
    NoteRefusal("Error failed to creat IID_IDirectDraw7.");
    return hr;
  }
  // The normal level keeps the desktop and its display mode shared with other programs, as the
  // overlay has to appear over a running desktop.
  hr = m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
  if (FAILED(hr)) {
    NoteRefusal("Error failed to set cooperative level to DDSCL_NORMAL.");
    return hr;
  }
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  hr = m_pDirectDraw->CreateSurface(&desc, &m_pPrimary, nullptr);
  if (FAILED(hr)) {
    NoteRefusal("Failed to creat surface.");
    return hr;
  }
  hr = GetPixelFormatInfo(m_pPrimary, &m_PixelFormat);
  if (FAILED(hr)) {
    NoteRefusal("Failed to get pixel format from surface.");
    return hr;
  }
  g_Log.Printf("Direct draw initialized correctly.\n");
  hr = CreateOverlay();
  if (FAILED(hr)) return hr;
  g_Log.Printf("Overlay initialized correctly.\n");
  // Set only after the overlay and its back buffer exist, so IsInitialized stays false after any
  // failure.
  m_bInitialized = 1;
  return S_OK;
}

// Needs m_pDirectDraw and the frame size, both set by Initialize. It leaves m_pOverlay as the
// visible front surface and m_pBackBuffer as the one Present writes to.
HRESULT OverlayRenderer::CreateOverlay() {
  DDCAPS caps;
  std::memset(&caps, 0, sizeof(caps));
  caps.dwSize = sizeof(caps);
  HRESULT hr = m_pDirectDraw->GetCaps(&caps, nullptr);
  if (FAILED(hr)) {
    NoteRefusal("Failed to get overlay caps.");
    return hr;
  }
  m_bOverlayCaps = (caps.dwCaps & DDCAPS_OVERLAY) ? 1 : 0;
  m_bOverlayStretchCaps = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) ? 1 : 0;
  m_bDestColorKeyCaps = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) ? 1 : 0;
  // All three are required: the overlay itself, stretching from the frame size to the screen, and
  // a destination key so that it shows only over key-coloured pixels.
  if (!m_bOverlayCaps || !m_bOverlayStretchCaps || !m_bDestColorKeyCaps) {
    NoteRefusal("Bad overlay caps.");
    g_Log.Printf("Overlay.Enabled (%s).\n", m_bOverlayCaps ? "true" : "false");
    g_Log.Printf("Overlay.Stretch(%s).\n", m_bOverlayStretchCaps ? "true" : "false");
    g_Log.Printf("Overlay.DestCKey(%s).\n", m_bDestColorKeyCaps ? "true" : "false");
    return E_FAIL;
  }
  // UYVY is tried first and YUY2 only when that fails; the first format that the driver accepts
  // ends the loop.
  for (DWORD fourCC : {kUYVY, kYUY2}) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
    // Flipping needs a complex surface, a front buffer with its attached back buffer, created in
    // one call.
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    desc.dwWidth = m_dwWidth;
    desc.dwHeight = m_dwHeight;
    desc.dwBackBufferCount = 1;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = fourCC;
    if (SUCCEEDED(m_pDirectDraw->CreateSurface(&desc, &m_pOverlay, nullptr)) && m_pOverlay) {
      DDBLTFX fx;
      std::memset(&fx, 0, sizeof(fx));
      fx.dwSize = sizeof(fx);
      fx.dwFillColor = 0;
      m_pOverlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
      break;
    }
    // Keeps the test after the loop reliable: a null pointer there means that both formats were
    // refused.
    m_pOverlay = nullptr;
  }
  if (!m_pOverlay) {
    NoteRefusal("Error while creating overlay no overlay formats support.");
    g_Log.Printf("Failed to create overaly.\n");
    return E_FAIL;
  }
  // Replaces the primary's format in ddpf with the overlay's. Present reads dwFourCC from here to
  // choose the byte order, so this must follow the creation of the overlay.
  m_PixelFormat.ddpf.dwSize = sizeof(DDPIXELFORMAT);
  m_pOverlay->GetPixelFormat(&m_PixelFormat.ddpf);
  DDSCAPS2 back;
  std::memset(&back, 0, sizeof(back));
  back.dwCaps = DDSCAPS_BACKBUFFER;
  // The attached surface comes with its own reference, which is why ReleaseDirectDraw releases it
  // separately.
  return m_pOverlay->GetAttachedSurface(&back, &m_pBackBuffer);
}

HRESULT OverlayRenderer::Show(COLORREF key) {
  if (!m_pOverlay || !m_pPrimary) return E_FAIL;
  RECT source = {0, 0, static_cast<LONG>(m_dwWidth), static_cast<LONG>(m_dwHeight)};
  DDOVERLAYFX fx;
  std::memset(&fx, 0, sizeof(fx));
  fx.dwSize = sizeof(fx);
  // Equal low and high values make the key a single colour instead of a range.
  fx.dckDestColorkey.dwColorSpaceLowValue = key;
  fx.dckDestColorkey.dwColorSpaceHighValue = key;
  // The null destination rectangle covers the whole primary surface, so the frame is stretched
  // over it. KEYDESTOVERRIDE takes the key from fx and not from one stored on the primary surface.
  const HRESULT hr =
      m_pOverlay->UpdateOverlay(&source, m_pPrimary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
  // Remembered for Present, which has to show the overlay again after lost surfaces are restored.
  m_LastKey = key;
  return hr;
}

HRESULT OverlayRenderer::Present(const void* pixels, int pitch) {
  if (!pixels || !m_pBackBuffer) return E_FAIL;
  bool lost = false;
  // Surfaces lose their memory on events such as a display mode change. If one cannot be restored
  // yet, the frame is dropped with E_FAIL and the next call tries again.
  for (IDirectDrawSurface7* s : {m_pPrimary, m_pOverlay, m_pBackBuffer}) {
    if (s && s->IsLost() == DDERR_SURFACELOST) {
      lost = true;
      if (FAILED(s->Restore())) return E_FAIL;
    }
  }
  // Restoring brings back the memory but not the overlay's visibility, so it is shown again with
  // the last key.
  if (lost) Show(m_LastKey);
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
  // The driver chooses the surface's row pitch, which may exceed width * 2, so lPitch from this
  // lock is passed on as the output pitch.
  if (FAILED(m_pBackBuffer->Lock(nullptr, &desc, DDLOCK_WRITEONLY | DDLOCK_WAIT, nullptr)) || !desc.lpSurface)
    return E_FAIL;
  // The frame's rows at their own pitch; YUY2 gets its own byte order.
  PackYUV422(static_cast<const BYTE*>(pixels), pitch, static_cast<int>(m_dwWidth), static_cast<int>(m_dwHeight),
             m_nPixelLayout, m_PixelFormat.ddpf.dwFourCC == kYUY2, static_cast<BYTE*>(desc.lpSurface), desc.lPitch);
  // The back buffer must be unlocked before the flip, which fails on a locked surface.
  m_pBackBuffer->Unlock(nullptr);
  m_pOverlay->Flip(nullptr, DDFLIP_WAIT);
  return S_OK;
}

// ---- RenderToDesktop ----

RenderToDesktop::RenderToDesktop() : m_strPicturePath(ProgramFolder() + "Background.bmp") {}

// Both renderers are owned here and must be separate heap objects. The desktop settings are not
// restored on destruction; RestoreDesktopSettings has to be called for that.
RenderToDesktop::~RenderToDesktop() {
  delete m_pRenderer;
  delete m_pPendingRenderer;
}

// Must run while the desktop is still the user's: called after ApplyDesktopWallpaper, it would
// save the program's own picture and style as the ones to restore.
HRESULT RenderToDesktop::SaveDesktopSettings() {
  m_bSaved = 0;
  // Read only when the colour is managed, matching the condition under which ShowOverlay changes
  // it and RestoreDesktopSettings puts it back.
  if (m_bManageDesktopColour) m_SavedDesktopColour = GetSysColor(COLOR_BACKGROUND);
  m_strSavedWallpaperStyle.clear();
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", m_strSavedWallpaperStyle, false)))
    m_strSavedWallpaperStyle.clear();
  m_strSavedWallpaper = CurrentWallpaper();
  m_bSaved = 1;
  // Kept before anything changes, so that a run that never gets to restore them leaves them to
  // the next.
  HKEY key = nullptr;
  // Failure to write the record is not an error: this run can still restore from its members, and
  // only the recovery by a later run is lost.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    // Widened from a BYTE because a REG_DWORD value needs four bytes.
    const DWORD manage = m_bManageDesktopColour;
    RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_strSavedWallpaperStyle.c_str()),
                   static_cast<DWORD>(m_strSavedWallpaperStyle.size() + 1));
    RegSetValueExA(key, "ManageDesktopColor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&manage), sizeof(manage));
    RegSetValueExA(key, "DesktopColor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&m_SavedDesktopColour),
                   sizeof(m_SavedDesktopColour));
    // Written last: its presence says the record is whole.
    RegSetValueExA(key, "WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_strSavedWallpaper.c_str()),
                   static_cast<DWORD>(m_strSavedWallpaper.size() + 1));
    RegFlushKey(key);
    RegCloseKey(key);
  }
  return S_OK;
}

// Clears both copies, the flag in memory and the registry record; a missing key makes the delete
// fail without effect.
void RenderToDesktop::ForgetSavedSettings() {
  m_bSaved = 0;
  RegDeleteKeyA(HKEY_CURRENT_USER, kSavedKey);
}

HRESULT RenderToDesktop::ApplyDesktopWallpaper() {
  // Written before the wallpaper is set, as the style is read when the wallpaper loads. The value
  // 2 means stretched, and it is also the mark by which IsForeignWallpaperStyle recognises the
  // program's own setting.
  WriteWallpaperStyle("2");
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(m_strPicturePath.c_str()), SPIF_SENDCHANGE);
  InvalidateRect(nullptr, nullptr, TRUE);
  return S_OK;
}

// The flag tested is this object's own m_bInitialized, not the renderer's IsInitialized.
HRESULT RenderToDesktop::ShowOverlay() {
  if (!m_pRenderer || !m_bInitialized) return E_FAIL;
  m_KeyColour = kDesktopKeyColour;
  const HRESULT hr = m_pRenderer->Show(m_KeyColour);
  if (FAILED(hr)) return hr;
  // Painting the desktop background in the key colour is what lets the overlay show through there.
  // When the colour is not managed, those pixels have to get it some other way.
  if (m_bManageDesktopColour) {
    const INT element = COLOR_BACKGROUND;
    const COLORREF colour = m_KeyColour;
    if (!SetSysColors(1, &element, &colour)) return E_FAIL;
  }
  return S_OK;
}

bool RenderToDesktop::IsForeignWallpaperStyle() {
  std::string style;
  // An unreadable style counts as foreign, so restoring leaves it alone.
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", style, false))) return true;
  return style != "2";
}

// Puts back only what still looks like the program's own change, so that a wallpaper, style or
// colour chosen by the user meanwhile survives.
HRESULT RenderToDesktop::RestoreDesktopSettings() {
  if (!m_bSaved) return E_FAIL;
  // Has to be read before the next line overwrites the style it tests.
  const bool ours = !IsForeignWallpaperStyle();
  if (ours) WriteWallpaperStyle(m_strSavedWallpaperStyle);
  const std::string current = CurrentWallpaper();
  // Three cases: the program's picture is still set, so the saved one returns; another picture is
  // set but the style was ours, so that picture is set again to take up the style just restored;
  // both are foreign, so nothing is touched.
  if (current == m_strPicturePath)
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(m_strSavedWallpaper.c_str()), SPIF_SENDCHANGE);
  else if (ours)
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(current.c_str()), SPIF_SENDCHANGE);
  HRESULT hr = S_OK;
  // A background that no longer has the key colour was changed by someone else and is kept.
  if (m_bManageDesktopColour && GetSysColor(COLOR_BACKGROUND) == kDesktopKeyColour) {
    const INT element = COLOR_BACKGROUND;
    if (!SetSysColors(1, &element, &m_SavedDesktopColour)) hr = E_FAIL;
  }
  // Also clears m_bSaved, so a second call returns E_FAIL without changing the desktop.
  ForgetSavedSettings();
  return hr;
}

// Call it before SaveDesktopSettings, which would overwrite the waiting record with the current,
// still altered, desktop.
bool RenderToDesktop::RestoreUnfinishedRun() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  auto text = [&](const char* name, std::string* out) {
    char buf[1024] = {0};
    // One byte is held back so that the zeroed buffer stays terminated even if the stored text is
    // not. A value over 1023 bytes fails the query and makes the record incomplete.
    DWORD size = sizeof(buf) - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
      return false;
    *out = std::string(buf, strnlen(buf, size));
    return true;
  };
  auto number = [&](const char* name, DWORD* out) {
    DWORD size = sizeof(*out), type = 0;
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
  };
  // A temporary object carries the loaded values, and its constructor supplies the picture path
  // that RestoreDesktopSettings compares with the current wallpaper.
  RenderToDesktop record;
  DWORD manage = 0, colour = 0;
  const bool whole = text("WallPaper", &record.m_strSavedWallpaper) &&
                     text("WallpaperStyle", &record.m_strSavedWallpaperStyle) && number("ManageDesktopColor", &manage) &&
                     number("DesktopColor", &colour);
  RegCloseKey(key);
  // An incomplete record, as left by a run that stopped while saving, is dropped without touching
  // the desktop, since saving precedes the changes.
  if (!whole) {
    record.ForgetSavedSettings();
    return false;
  }
  g_Log.Printf("Restoring the desktop settings of an unfinished run\n");
  // Reduced to 1 or 0 before it goes into a BYTE: a plain conversion would turn 256 into 0.
  record.m_bManageDesktopColour = manage ? 1 : 0;
  record.m_SavedDesktopColour = colour;
  record.m_bSaved = 1;
  // Applies the same checks as a normal end, so changes made since the unfinished run are kept,
  // and it deletes the record afterwards.
  record.RestoreDesktopSettings();
  return true;
}
