/*
 * Shows a JPEG resource stretched over a child window. Create passes the object through
 * CreateWindowExA to WindowProc, which keeps it in the window's user data so that later messages
 * find it. LoadPicture is independent of the window: a paint without a picture draws nothing, so
 * the two can be called in either order.
 */
#include "CPreviewWnd.h"

#include <cstring>

namespace {

const char kClassName[] = "HollowmerePreviewWnd";
const WORD kPreviewPicture = 150;

bool RegisterPreviewClass(WNDPROC proc) {
  // The static runs the registration once per process; later calls get the first result, a failure
  // included, and their proc is not looked at.
  static const bool s_registered = [proc] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExA(&wc) != 0;
  }();
  return s_registered;
}

}  // namespace

CPreviewWnd::~CPreviewWnd() {
  // The parent may already have destroyed its child, and m_hWnd is not cleared then, hence the
  // IsWindow test.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  if (m_pPicture) m_pPicture->Release();
}

HWND CPreviewWnd::Create(HWND parent, const RECT& rect) {
  if (!RegisterPreviewClass(WindowProc)) return nullptr;
  m_hWnd = CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent, nullptr, GetModuleHandleA(nullptr), this);
  return m_hWnd;
}

bool CPreviewWnd::LoadPicture(HMODULE module) {
  // The old picture goes first, so a failure further down leaves none rather than a stale one.
  if (m_pPicture) m_pPicture->Release();
  m_pPicture = nullptr;
  m_Width = m_Height = 0;
  HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(kPreviewPicture), "JPEGFILE");
  HGLOBAL resource = info ? LoadResource(module, info) : nullptr;
  const void* bytes = resource ? LockResource(resource) : nullptr;
  const DWORD size = info ? SizeofResource(module, info) : 0;
  if (!bytes || !size) return false;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return false;
  void* copy = GlobalLock(block);
  if (!copy) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(copy, bytes, size);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, whose last Release frees it. Up to this point each failure
  // has to free the block itself.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return false;
  }
  void* picture = nullptr;
  const HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture, &picture);
  // The picture has been read by now, so the stream is released whether or not that worked.
  stream->Release();
  if (FAILED(hr) || !picture) return false;
  m_pPicture = static_cast<IPicture*>(picture);
  m_pPicture->get_Width(&m_Width);
  m_pPicture->get_Height(&m_Height);
  return true;
}

LRESULT CALLBACK CPreviewWnd::WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages sent before WM_NCCREATE find no object and go to DefWindowProcA.
  if (msg == WM_NCCREATE) {
    const CREATESTRUCTA* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  CPreviewWnd* self = reinterpret_cast<CPreviewWnd*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
  switch (msg) {
    case WM_PAINT:
      if (self) {
        self->OnPaint();
        return 0;
      }
      break;
    case WM_DESTROY:
      // The host destroys the preview when it closes it; that ends the message loop and the process.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

void CPreviewWnd::OnPaint() {
  PAINTSTRUCT ps;
  // Needed even with no picture: BeginPaint validates the window, and without it WM_PAINT would
  // keep coming.
  HDC dc = BeginPaint(m_hWnd, &ps);
  RECT rc{};
  GetClientRect(m_hWnd, &rc);
  // The picture's HIMETRIC y axis points up while the window's points down, so the source starts
  // at m_Height and runs by -m_Height; positive values would draw it upside down.
  if (dc && m_pPicture)
    m_pPicture->Render(dc, 0, 0, rc.right - rc.left, rc.bottom - rc.top, 0, m_Height, m_Width, -m_Height, nullptr);
  EndPaint(m_hWnd, &ps);
}
