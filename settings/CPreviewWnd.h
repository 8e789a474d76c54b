// The screensaver host's preview: a child of the host's preview window that paints the module's
// preview picture over its whole client area.
#pragma once

#include "Ole/Ole.h"
#include "Windows/Windows.h"

class CPreviewWnd {
 public:
  CPreviewWnd() = default;
  ~CPreviewWnd();
  CPreviewWnd(const CPreviewWnd&) = delete;
  CPreviewWnd& operator=(const CPreviewWnd&) = delete;

  // A child of `parent` at `rect`, with an empty title and the styles child and visible; NULL when
  // it cannot be made (a parent that is no window).
  HWND Create(HWND parent, const RECT& rect);
  // The module's "JPEGFILE" resource 150 through a stream over a movable copy of it; false, with
  // no picture, when any step fails.
  bool LoadPicture(HMODULE module);
  HWND Window() const { return m_hWnd; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnPaint();

  HWND m_hWnd = nullptr;
  IPicture* m_pPicture = nullptr;
  OLE_XSIZE_HIMETRIC m_Width = 0;
  OLE_YSIZE_HIMETRIC m_Height = 0;
};
