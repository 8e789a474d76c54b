// The wallpaper's desktop renderer where the window cannot be embedded: frames go to a DirectDraw
// overlay shown where the desktop has the key colour, and the desktop settings it changes for that.
#pragma once

#include <string>

#include "DDraw/DDraw.h"
#include "Windows/Windows.h"

// The key colour: a desktop colour and a destination colour key on a 32-bit primary surface.
const COLORREF kDesktopKeyColour = 0x100010;

// A surface's pixel format with the shift, bit count, largest value and loss of each channel
// (red, green, blue, alpha).
struct PixelFormatInfo {
  DDPIXELFORMAT ddpf;
  DWORD shift[4];
  DWORD bits[4];
  DWORD max[4];
  DWORD loss[4];
  DWORD bytesPerPixel;
};
HRESULT GetPixelFormatInfo(IDirectDrawSurface7* pSurface, PixelFormatInfo* pInfo);

// Packs 32-bit X8R8G8B8 rows (srcPitch bytes apart) into 4:2:2 rows (dstPitch bytes apart), two
// pixels per 32-bit unit, in UYVY order or, for yuy2, in YUY2 order. Layout 0 converts RGB on the
// CPU; layout 1 takes pixels whose blue, green and red bytes already hold U, V and Y. An odd last
// pixel is paired with itself.
void PackYUV422(const BYTE* pSrc, int srcPitch, int width, int height, BYTE layout, bool yuy2, BYTE* pDst,
                int dstPitch);

class DesktopRenderer {
 public:
  virtual ~DesktopRenderer() = default;
  // pixels: the frame's X8R8G8B8 rows, pitch bytes apart.
  virtual HRESULT Present(const void* pixels, int pitch) = 0;
  virtual HRESULT Show(COLORREF key) = 0;
  virtual bool IsInitialized() = 0;
  virtual void SetPixelLayout(BYTE layout) = 0;
};

class OverlayRenderer : public DesktopRenderer {
 public:
  OverlayRenderer() = default;
  ~OverlayRenderer() override;
  OverlayRenderer(const OverlayRenderer&) = delete;
  OverlayRenderer& operator=(const OverlayRenderer&) = delete;

  HRESULT Initialize(DWORD width, DWORD height);
  HRESULT Present(const void* pixels, int pitch) override;
  HRESULT Show(COLORREF key) override;
  bool IsInitialized() override { return m_bInitialized != 0; }
  void SetPixelLayout(BYTE layout) override { m_nPixelLayout = layout; }
  // Releases the DirectDraw interfaces (the overlay disappears).
  void ReleaseDirectDraw();

  BYTE m_bInitialized = 0;
  BYTE m_nPixelLayout = 0;
  DWORD m_dwWidth = 0, m_dwHeight = 0;
  BYTE m_bOverlayCaps = 0, m_bOverlayStretchCaps = 0, m_bDestColorKeyCaps = 0;
  PixelFormatInfo m_PixelFormat = {};
  IDirectDraw7* m_pDirectDraw = nullptr;
  IDirectDrawSurface7* m_pPrimary = nullptr;
  IDirectDrawSurface7* m_pOverlay = nullptr;
  IDirectDrawSurface7* m_pBackBuffer = nullptr;
  COLORREF m_LastKey = 0;

  // The first reason an overlay of this process was refused for ("" when none was).
  static const std::string& FirstRefusal();

 private:
  HRESULT CreateOverlay();
  HMODULE m_hDirectDraw = nullptr;
};

class RenderToDesktop {
 public:
  RenderToDesktop();
  ~RenderToDesktop();
  RenderToDesktop(const RenderToDesktop&) = delete;
  RenderToDesktop& operator=(const RenderToDesktop&) = delete;

  HRESULT SaveDesktopSettings();
  HRESULT ApplyDesktopWallpaper();
  HRESULT ShowOverlay();
  HRESULT RestoreDesktopSettings();
  static bool IsForeignWallpaperStyle();
  // Settings saved by a run that ended before it restored them (a crash, a kill, an exit on the
  // way) are restored now; false when there were none.
  static bool RestoreUnfinishedRun();
  // The saved settings are dropped unrestored (nothing was changed yet).
  void ForgetSavedSettings();

  BYTE m_bInitialized = 0;
  DesktopRenderer* m_pRenderer = nullptr;
  DesktopRenderer* m_pPendingRenderer = nullptr;
  void* m_pReserved = nullptr;
  BYTE m_bSaved = 0;
  COLORREF m_SavedDesktopColour = 0;
  std::string m_strSavedWallpaper;
  std::string m_strPicturePath;
  std::string m_strSavedWallpaperStyle;
  COLORREF m_KeyColour = 0;
  BYTE m_bManageDesktopColour = 0;
};
