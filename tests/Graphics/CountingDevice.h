// A device that forwards every call to another one and counts the calls, so that tests can see
// which calls reach the device. Method list generated once from D3D9.h. With no inner device,
// calls answer D3DERR_NOTAVAILABLE and only the recorded state calls are of use. Any method
// returning HRESULT can be made to fail on demand.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"

namespace hmtest {

struct CountingDevice : public IDirect3DDevice9 {
  explicit CountingDevice(IDirect3DDevice9* pInner = nullptr) : m_pInner(pInner) {}
  virtual ~CountingDevice() = default;

  // Every call by method name.
  std::map<std::string, int> m_Calls;
  // State calls with their arguments, in order: "RS 7 1", "TSS 0 1 4", "SS 0 5 2", "TF 2", "CP 0".
  std::vector<std::string> m_StateCalls;

  int Calls(const std::string& name) const {
    auto it = m_Calls.find(name);
    return it == m_Calls.end() ? 0 : it->second;
  }
  // Methods that answer D3DERR_OUTOFVIDEOMEMORY without reaching the device.
  std::map<std::string, bool> m_Failing;
  bool Fails(const char* name) const { return m_Failing.count(name) && m_Failing.at(name); }

  void ClearCounts() {
    m_Calls.clear();
    m_StateCalls.clear();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObj) override {
    if (!ppvObj) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
      *ppvObj = this;
      return S_OK;
    }
    *ppvObj = nullptr;
    return E_NOINTERFACE;
  }
  // The test owns the wrapper; its count is not the device's.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override {
    Tally("TestCooperativeLevel");
    if (Fails("TestCooperativeLevel")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->TestCooperativeLevel() : D3DERR_NOTAVAILABLE;
  }
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override {
    Tally("GetAvailableTextureMem");
    return m_pInner ? m_pInner->GetAvailableTextureMem() : UINT{};
  }
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override {
    Tally("EvictManagedResources");
    if (Fails("EvictManagedResources")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->EvictManagedResources() : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override {
    Tally("GetDirect3D");
    if (Fails("GetDirect3D")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetDirect3D(ppD3D9) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override {
    Tally("GetDeviceCaps");
    if (Fails("GetDeviceCaps")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetDeviceCaps(pCaps) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override {
    Tally("GetDisplayMode");
    if (Fails("GetDisplayMode")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetDisplayMode(iSwapChain, pMode) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override {
    Tally("GetCreationParameters");
    if (Fails("GetCreationParameters")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetCreationParameters(pParameters) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override {
    Tally("SetCursorProperties");
    if (Fails("SetCursorProperties")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetCursorProperties(XHotSpot, YHotSpot, pCursorBitmap) : D3DERR_NOTAVAILABLE;
  }
  void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override {
    Tally("SetCursorPosition");
    if (m_pInner) m_pInner->SetCursorPosition(X, Y, Flags);
  }
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override {
    Tally("ShowCursor");
    return m_pInner ? m_pInner->ShowCursor(bShow) : BOOL{};
  }
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain) override {
    Tally("CreateAdditionalSwapChain");
    if (Fails("CreateAdditionalSwapChain")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateAdditionalSwapChain(pPresentationParameters, pSwapChain) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override {
    Tally("GetSwapChain");
    if (Fails("GetSwapChain")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetSwapChain(iSwapChain, pSwapChain) : D3DERR_NOTAVAILABLE;
  }
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override {
    Tally("GetNumberOfSwapChains");
    return m_pInner ? m_pInner->GetNumberOfSwapChains() : UINT{};
  }
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override {
    Tally("Reset");
    if (Fails("Reset")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->Reset(pPresentationParameters) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion) override {
    Tally("Present");
    if (Fails("Present")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override {
    Tally("GetBackBuffer");
    if (Fails("GetBackBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetBackBuffer(iSwapChain, iBackBuffer, Type, ppBackBuffer) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override {
    Tally("GetRasterStatus");
    if (Fails("GetRasterStatus")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetRasterStatus(iSwapChain, pRasterStatus) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) override {
    Tally("SetDialogBoxMode");
    if (Fails("SetDialogBoxMode")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetDialogBoxMode(bEnableDialogs) : D3DERR_NOTAVAILABLE;
  }
  void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override {
    Tally("SetGammaRamp");
    if (m_pInner) m_pInner->SetGammaRamp(iSwapChain, Flags, pRamp);
  }
  void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override {
    Tally("GetGammaRamp");
    if (m_pInner) m_pInner->GetGammaRamp(iSwapChain, pRamp);
  }
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override {
    Tally("CreateTexture");
    if (Fails("CreateTexture")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override {
    Tally("CreateCubeTexture");
    if (Fails("CreateCubeTexture")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateCubeTexture(EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture, pSharedHandle) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override {
    Tally("CreateVertexBuffer");
    if (Fails("CreateVertexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override {
    Tally("CreateIndexBuffer");
    if (Fails("CreateIndexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override {
    Tally("CreateRenderTarget");
    if (Fails("CreateRenderTarget")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateRenderTarget(Width, Height, Format, MultiSample, MultisampleQuality, Lockable, ppSurface, pSharedHandle) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override {
    Tally("CreateDepthStencilSurface");
    if (Fails("CreateDepthStencilSurface")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateDepthStencilSurface(Width, Height, Format, MultiSample, MultisampleQuality, Discard, ppSurface, pSharedHandle) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override {
    Tally("UpdateSurface");
    if (Fails("UpdateSurface")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->UpdateSurface(pSourceSurface, pSourceRect, pDestinationSurface, pDestPoint) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override {
    Tally("UpdateTexture");
    if (Fails("UpdateTexture")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->UpdateTexture(pSourceTexture, pDestinationTexture) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override {
    Tally("GetRenderTargetData");
    if (Fails("GetRenderTargetData")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetRenderTargetData(pRenderTarget, pDestSurface) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override {
    Tally("GetFrontBufferData");
    if (Fails("GetFrontBufferData")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetFrontBufferData(iSwapChain, pDestSurface) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface, const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override {
    Tally("StretchRect");
    if (Fails("StretchRect")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->StretchRect(pSourceSurface, pSourceRect, pDestSurface, pDestRect, Filter) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override {
    Tally("ColorFill");
    if (Fails("ColorFill")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->ColorFill(pSurface, pRect, color) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override {
    Tally("CreateOffscreenPlainSurface");
    if (Fails("CreateOffscreenPlainSurface")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateOffscreenPlainSurface(Width, Height, Format, Pool, ppSurface, pSharedHandle) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override {
    Tally("SetRenderTarget");
    if (Fails("SetRenderTarget")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetRenderTarget(RenderTargetIndex, pRenderTarget) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override {
    Tally("GetRenderTarget");
    if (Fails("GetRenderTarget")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetRenderTarget(RenderTargetIndex, ppRenderTarget) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override {
    Tally("SetDepthStencilSurface");
    if (Fails("SetDepthStencilSurface")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetDepthStencilSurface(pNewZStencil) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override {
    Tally("GetDepthStencilSurface");
    if (Fails("GetDepthStencilSurface")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetDepthStencilSurface(ppZStencilSurface) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE BeginScene() override {
    Tally("BeginScene");
    if (Fails("BeginScene")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->BeginScene() : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE EndScene() override {
    Tally("EndScene");
    if (Fails("EndScene")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->EndScene() : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override {
    Tally("Clear");
    if (Fails("Clear")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->Clear(Count, pRects, Flags, Color, Z, Stencil) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
    Tally("SetTransform");
    if (Fails("SetTransform")) return D3DERR_OUTOFVIDEOMEMORY;
    OnSetTransform(State, pMatrix);
    return m_pInner ? m_pInner->SetTransform(State, pMatrix) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override {
    Tally("GetTransform");
    if (Fails("GetTransform")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetTransform(State, pMatrix) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
    Tally("MultiplyTransform");
    if (Fails("MultiplyTransform")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->MultiplyTransform(State, pMatrix) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override {
    Tally("SetViewport");
    if (Fails("SetViewport")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetViewport(pViewport) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override {
    Tally("GetViewport");
    if (Fails("GetViewport")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetViewport(pViewport) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* pMaterial) override {
    Tally("SetMaterial");
    if (Fails("SetMaterial")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetMaterial(pMaterial) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override {
    Tally("GetMaterial");
    if (Fails("GetMaterial")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetMaterial(pMaterial) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9* pLight) override {
    Tally("SetLight");
    if (Fails("SetLight")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetLight(Index, pLight) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* pLight) override {
    Tally("GetLight");
    if (Fails("GetLight")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetLight(Index, pLight) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override {
    Tally("LightEnable");
    if (Fails("LightEnable")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->LightEnable(Index, Enable) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) override {
    Tally("GetLightEnable");
    if (Fails("GetLightEnable")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetLightEnable(Index, pEnable) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override {
    Tally("SetClipPlane");
    if (Fails("SetClipPlane")) return D3DERR_OUTOFVIDEOMEMORY;
    OnSetClipPlane(Index, pPlane);
    return m_pInner ? m_pInner->SetClipPlane(Index, pPlane) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override {
    Tally("GetClipPlane");
    if (Fails("GetClipPlane")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetClipPlane(Index, pPlane) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override {
    Tally("SetRenderState");
    if (Fails("SetRenderState")) return D3DERR_OUTOFVIDEOMEMORY;
    OnSetRenderState(State, Value);
    return m_pInner ? m_pInner->SetRenderState(State, Value) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override {
    Tally("GetRenderState");
    if (Fails("GetRenderState")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetRenderState(State, pValue) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override {
    Tally("GetTexture");
    if (Fails("GetTexture")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetTexture(Stage, ppTexture) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override {
    Tally("SetTexture");
    if (Fails("SetTexture")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetTexture(Stage, pTexture) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override {
    Tally("GetTextureStageState");
    if (Fails("GetTextureStageState")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetTextureStageState(Stage, Type, pValue) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override {
    Tally("SetTextureStageState");
    if (Fails("SetTextureStageState")) return D3DERR_OUTOFVIDEOMEMORY;
    OnSetTextureStageState(Stage, Type, Value);
    return m_pInner ? m_pInner->SetTextureStageState(Stage, Type, Value) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override {
    Tally("GetSamplerState");
    if (Fails("GetSamplerState")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetSamplerState(Sampler, Type, pValue) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override {
    Tally("SetSamplerState");
    if (Fails("SetSamplerState")) return D3DERR_OUTOFVIDEOMEMORY;
    OnSetSamplerState(Sampler, Type, Value);
    return m_pInner ? m_pInner->SetSamplerState(Sampler, Type, Value) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override {
    Tally("ValidateDevice");
    if (Fails("ValidateDevice")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->ValidateDevice(pNumPasses) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override {
    Tally("SetScissorRect");
    if (Fails("SetScissorRect")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetScissorRect(pRect) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override {
    Tally("GetScissorRect");
    if (Fails("GetScissorRect")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetScissorRect(pRect) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override {
    Tally("SetSoftwareVertexProcessing");
    if (Fails("SetSoftwareVertexProcessing")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetSoftwareVertexProcessing(bSoftware) : D3DERR_NOTAVAILABLE;
  }
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override {
    Tally("GetSoftwareVertexProcessing");
    return m_pInner ? m_pInner->GetSoftwareVertexProcessing() : BOOL{};
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override {
    Tally("DrawPrimitive");
    if (Fails("DrawPrimitive")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices, UINT startIndex, UINT primCount) override {
    Tally("DrawIndexedPrimitive");
    if (Fails("DrawIndexedPrimitive")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->DrawIndexedPrimitive(PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices, startIndex, primCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override {
    Tally("DrawPrimitiveUP");
    if (Fails("DrawPrimitiveUP")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->DrawPrimitiveUP(PrimitiveType, PrimitiveCount, pVertexStreamZeroData, VertexStreamZeroStride) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices, UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override {
    Tally("DrawIndexedPrimitiveUP");
    if (Fails("DrawIndexedPrimitiveUP")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->DrawIndexedPrimitiveUP(PrimitiveType, MinVertexIndex, NumVertices, PrimitiveCount, pIndexData, IndexDataFormat, pVertexStreamZeroData, VertexStreamZeroStride) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements, IDirect3DVertexDeclaration9** ppDecl) override {
    Tally("CreateVertexDeclaration");
    if (Fails("CreateVertexDeclaration")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateVertexDeclaration(pVertexElements, ppDecl) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override {
    Tally("SetVertexDeclaration");
    if (Fails("SetVertexDeclaration")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetVertexDeclaration(pDecl) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override {
    Tally("GetVertexDeclaration");
    if (Fails("GetVertexDeclaration")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetVertexDeclaration(ppDecl) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override {
    Tally("SetFVF");
    if (Fails("SetFVF")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetFVF(FVF) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override {
    Tally("GetFVF");
    if (Fails("GetFVF")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetFVF(pFVF) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override {
    Tally("CreateVertexShader");
    if (Fails("CreateVertexShader")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreateVertexShader(pFunction, ppShader) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override {
    Tally("SetVertexShader");
    if (Fails("SetVertexShader")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetVertexShader(pShader) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override {
    Tally("GetVertexShader");
    if (Fails("GetVertexShader")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetVertexShader(ppShader) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override {
    Tally("SetVertexShaderConstantF");
    if (Fails("SetVertexShaderConstantF")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override {
    Tally("GetVertexShaderConstantF");
    if (Fails("GetVertexShaderConstantF")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override {
    Tally("SetVertexShaderConstantI");
    if (Fails("SetVertexShaderConstantI")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override {
    Tally("GetVertexShaderConstantI");
    if (Fails("GetVertexShaderConstantI")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override {
    Tally("SetVertexShaderConstantB");
    if (Fails("SetVertexShaderConstantB")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetVertexShaderConstantB(StartRegister, pConstantData, BoolCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override {
    Tally("GetVertexShaderConstantB");
    if (Fails("GetVertexShaderConstantB")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetVertexShaderConstantB(StartRegister, pConstantData, BoolCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride) override {
    Tally("SetStreamSource");
    if (Fails("SetStreamSource")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes, UINT* pStride) override {
    Tally("GetStreamSource");
    if (Fails("GetStreamSource")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetStreamSource(StreamNumber, ppStreamData, pOffsetInBytes, pStride) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override {
    Tally("SetStreamSourceFreq");
    if (Fails("SetStreamSourceFreq")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetStreamSourceFreq(StreamNumber, Setting) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override {
    Tally("GetStreamSourceFreq");
    if (Fails("GetStreamSourceFreq")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetStreamSourceFreq(StreamNumber, pSetting) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override {
    Tally("SetIndices");
    if (Fails("SetIndices")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetIndices(pIndexData) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override {
    Tally("GetIndices");
    if (Fails("GetIndices")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetIndices(ppIndexData) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override {
    Tally("CreatePixelShader");
    if (Fails("CreatePixelShader")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->CreatePixelShader(pFunction, ppShader) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override {
    Tally("SetPixelShader");
    if (Fails("SetPixelShader")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetPixelShader(pShader) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override {
    Tally("GetPixelShader");
    if (Fails("GetPixelShader")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetPixelShader(ppShader) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override {
    Tally("SetPixelShaderConstantF");
    if (Fails("SetPixelShaderConstantF")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override {
    Tally("GetPixelShaderConstantF");
    if (Fails("GetPixelShaderConstantF")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override {
    Tally("SetPixelShaderConstantI");
    if (Fails("SetPixelShaderConstantI")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override {
    Tally("GetPixelShaderConstantI");
    if (Fails("GetPixelShaderConstantI")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override {
    Tally("SetPixelShaderConstantB");
    if (Fails("SetPixelShaderConstantB")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->SetPixelShaderConstantB(StartRegister, pConstantData, BoolCount) : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override {
    Tally("GetPixelShaderConstantB");
    if (Fails("GetPixelShaderConstantB")) return D3DERR_OUTOFVIDEOMEMORY;
    return m_pInner ? m_pInner->GetPixelShaderConstantB(StartRegister, pConstantData, BoolCount) : D3DERR_NOTAVAILABLE;
  }


  IDirect3DDevice9* m_pInner;

 private:
  void Tally(const char* name) { ++m_Calls[name]; }
  void Record(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
    char line[64];
    std::snprintf(line, sizeof(line), fmt, a, b, c);
    m_StateCalls.push_back(line);
  }
  void OnSetRenderState(D3DRENDERSTATETYPE s, DWORD v) { Record("RS %u %u", s, v); }
  void OnSetTextureStageState(DWORD st, D3DTEXTURESTAGESTATETYPE t, DWORD v) { Record("TSS %u %u %u", st, t, v); }
  void OnSetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) { Record("SS %u %u %u", s, t, v); }
  void OnSetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX*) { Record("TF %u", t); }
  void OnSetClipPlane(DWORD i, const float*) { Record("CP %u", i); }
};

}  // namespace hmtest
