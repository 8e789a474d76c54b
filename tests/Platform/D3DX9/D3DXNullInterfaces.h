// Generated once from D3D9.h: every method of the interfaces the D3DX tests fake, answering
// "not available" unless a fake overrides it.
#pragma once

#include "D3D9/D3D9.h"

namespace d3dxfake {

// Base for device fakes: a fake derives from it and overrides what its test needs, while all other
// calls fail. There are no fields, so nothing set here can be read back. AddRef, Release and
// QueryInterface are not implemented, which leaves the counting of references to the fake. Because
// each method is marked override, a changed signature in the interface stops the build here
// instead of leaving a method that nobody calls.
struct NullDirect3DDevice9 : public IDirect3DDevice9 {
  // D3DERR_NOTAVAILABLE is a failing HRESULT, so FAILED() catches it. It is neither
  // D3DERR_DEVICELOST nor D3DERR_DEVICENOTRESET, so code that handles those two states will not
  // take this answer for either of them.
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return D3DERR_NOTAVAILABLE; }
  // There is no error code in a UINT return, so {} gives 0, which reads as no texture memory
  // rather than as a failure.
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override { return {}; }
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return D3DERR_NOTAVAILABLE; }
  // As with the other methods that have an output parameter, *ppD3D9 is not written, not even with
  // null. Callers must check the result, or set the pointer to null first, before they use or
  // release it.
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** /*ppD3D9*/) override { return D3DERR_NOTAVAILABLE; }
  // The caps structure stays as the caller left it. Code that picks a path from caps needs a fake
  // that fills them in.
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* /*pCaps*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT /*iSwapChain*/, D3DDISPLAYMODE* /*pMode*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* /*pParameters*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT /*XHotSpot*/, UINT /*YHotSpot*/, IDirect3DSurface9* /*pCursorBitmap*/) override { return D3DERR_NOTAVAILABLE; }
  // A void method can report nothing, so the call simply has no effect. A test that cares about it
  // has to record the call in an override.
  void STDMETHODCALLTYPE SetCursorPosition(int /*X*/, int /*Y*/, DWORD /*Flags*/) override {  }
  // The result stands for the previous visibility of the cursor; {} makes it FALSE.
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL /*bShow*/) override { return {}; }
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* /*pPresentationParameters*/, IDirect3DSwapChain9** /*pSwapChain*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT /*iSwapChain*/, IDirect3DSwapChain9** /*pSwapChain*/) override { return D3DERR_NOTAVAILABLE; }
  // Zero swap chains, which agrees with GetSwapChain failing for any index.
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return {}; }
  // Fails without touching the presentation parameters. A test of code that recovers a lost device
  // must override this together with TestCooperativeLevel.
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* /*pPresentationParameters*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE Present(const RECT* /*pSourceRect*/, const RECT* /*pDestRect*/, HWND /*hDestWindowOverride*/, const RGNDATA* /*pDirtyRegion*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT /*iSwapChain*/, UINT /*iBackBuffer*/, D3DBACKBUFFER_TYPE /*Type*/, IDirect3DSurface9** /*ppBackBuffer*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT /*iSwapChain*/, D3DRASTER_STATUS* /*pRasterStatus*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL /*bEnableDialogs*/) override { return D3DERR_NOTAVAILABLE; }
  void STDMETHODCALLTYPE SetGammaRamp(UINT /*iSwapChain*/, DWORD /*Flags*/, const D3DGAMMARAMP* /*pRamp*/) override {  }
  // The ramp is not filled and no return value says so; a caller that reads it sees whatever it
  // held before.
  void STDMETHODCALLTYPE GetGammaRamp(UINT /*iSwapChain*/, D3DGAMMARAMP* /*pRamp*/) override {  }
  // Fails for any size, format and pool, so code that retries with another format ends up with no
  // texture. A test that needs one overrides this and hands out a fake, for which
  // NullDirect3DTexture9 can be the base.
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT /*Width*/, UINT /*Height*/, UINT /*Levels*/, DWORD /*Usage*/, D3DFORMAT /*Format*/, D3DPOOL /*Pool*/, IDirect3DTexture9** /*ppTexture*/, HANDLE* /*pSharedHandle*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT /*EdgeLength*/, UINT /*Levels*/, DWORD /*Usage*/, D3DFORMAT /*Format*/, D3DPOOL /*Pool*/, IDirect3DCubeTexture9** /*ppCubeTexture*/, HANDLE* /*pSharedHandle*/) override { return D3DERR_NOTAVAILABLE; }
  // This header has null bases for the device, surfaces, textures, cube textures and IDirect3D9,
  // but none for vertex or index buffers. A fake that overrides the two buffer calls has to bring
  // its own buffer classes.
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT /*Length*/, DWORD /*Usage*/, DWORD /*FVF*/, D3DPOOL /*Pool*/, IDirect3DVertexBuffer9** /*ppVertexBuffer*/, HANDLE* /*pSharedHandle*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT /*Length*/, DWORD /*Usage*/, D3DFORMAT /*Format*/, D3DPOOL /*Pool*/, IDirect3DIndexBuffer9** /*ppIndexBuffer*/, HANDLE* /*pSharedHandle*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT /*Width*/, UINT /*Height*/, D3DFORMAT /*Format*/, D3DMULTISAMPLE_TYPE /*MultiSample*/, DWORD /*MultisampleQuality*/, BOOL /*Lockable*/, IDirect3DSurface9** /*ppSurface*/, HANDLE* /*pSharedHandle*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT /*Width*/, UINT /*Height*/, D3DFORMAT /*Format*/, D3DMULTISAMPLE_TYPE /*MultiSample*/, DWORD /*MultisampleQuality*/, BOOL /*Discard*/, IDirect3DSurface9** /*ppSurface*/, HANDLE* /*pSharedHandle*/) override { return D3DERR_NOTAVAILABLE; }
  // The copying calls move no data, so a destination keeps its old contents. A test that checks
  // pixels after a copy needs an override that does the copy.
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* /*pSourceSurface*/, const RECT* /*pSourceRect*/, IDirect3DSurface9* /*pDestinationSurface*/, const POINT* /*pDestPoint*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* /*pSourceTexture*/, IDirect3DBaseTexture9* /*pDestinationTexture*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* /*pRenderTarget*/, IDirect3DSurface9* /*pDestSurface*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT /*iSwapChain*/, IDirect3DSurface9* /*pDestSurface*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* /*pSourceSurface*/, const RECT* /*pSourceRect*/, IDirect3DSurface9* /*pDestSurface*/, const RECT* /*pDestRect*/, D3DTEXTUREFILTERTYPE /*Filter*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* /*pSurface*/, const RECT* /*pRect*/, D3DCOLOR /*color*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT /*Width*/, UINT /*Height*/, D3DFORMAT /*Format*/, D3DPOOL /*Pool*/, IDirect3DSurface9** /*ppSurface*/, HANDLE* /*pSharedHandle*/) override { return D3DERR_NOTAVAILABLE; }
  // Neither stores the surface nor takes a reference on it, and GetRenderTarget cannot return it.
  // Code that saves, replaces and restores a target needs both methods overridden as a pair.
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD /*RenderTargetIndex*/, IDirect3DSurface9* /*pRenderTarget*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD /*RenderTargetIndex*/, IDirect3DSurface9** /*ppRenderTarget*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* /*pNewZStencil*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** /*ppZStencilSurface*/) override { return D3DERR_NOTAVAILABLE; }
  // Scenes are not tracked: BeginScene and EndScene fail alike in any order, so wrong pairing is
  // not detected here.
  HRESULT STDMETHODCALLTYPE BeginScene() override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE EndScene() override { return D3DERR_NOTAVAILABLE; }
  // The arguments are not looked at, so a count that does not match the rectangles gets the same
  // answer as a correct call.
  HRESULT STDMETHODCALLTYPE Clear(DWORD /*Count*/, const D3DRECT* /*pRects*/, DWORD /*Flags*/, D3DCOLOR /*Color*/, float /*Z*/, DWORD /*Stencil*/) override { return D3DERR_NOTAVAILABLE; }
  // The matrix is not read during the call. A fake that records transforms should copy the matrix,
  // since the pointer may refer to a local of the caller.
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE /*State*/, const D3DMATRIX* /*pMatrix*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE /*State*/, D3DMATRIX* /*pMatrix*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE /*State*/, const D3DMATRIX* /*pMatrix*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* /*pViewport*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* /*pViewport*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* /*pMaterial*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* /*pMaterial*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetLight(DWORD /*Index*/, const D3DLIGHT9* /*pLight*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetLight(DWORD /*Index*/, D3DLIGHT9* /*pLight*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD /*Index*/, BOOL /*Enable*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD /*Index*/, BOOL* /*pEnable*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD /*Index*/, const float* /*pPlane*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD /*Index*/, float* /*pPlane*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE /*State*/, DWORD /*Value*/) override { return D3DERR_NOTAVAILABLE; }
  // *pValue is left unwritten. Code that saves a state in order to restore it later must check
  // this result, or it would restore whatever its variable happened to contain.
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE /*State*/, DWORD* /*pValue*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD /*Stage*/, IDirect3DBaseTexture9** /*ppTexture*/) override { return D3DERR_NOTAVAILABLE; }
  // Takes no reference on the texture, whereas a real Direct3D 9 device holds one while a texture
  // is bound. A test about texture lifetime needs an override that does the same.
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD /*Stage*/, IDirect3DBaseTexture9* /*pTexture*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD /*Stage*/, D3DTEXTURESTAGESTATETYPE /*Type*/, DWORD* /*pValue*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD /*Stage*/, D3DTEXTURESTAGESTATETYPE /*Type*/, DWORD /*Value*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD /*Sampler*/, D3DSAMPLERSTATETYPE /*Type*/, DWORD* /*pValue*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD /*Sampler*/, D3DSAMPLERSTATETYPE /*Type*/, DWORD /*Value*/) override { return D3DERR_NOTAVAILABLE; }
  // The number of passes is not written either, so a caller must look at the result before it
  // trusts the count.
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* /*pNumPasses*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* /*pRect*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* /*pRect*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL /*bSoftware*/) override { return D3DERR_NOTAVAILABLE; }
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return {}; }
  // The four draw calls are independent: overriding one does not catch the others. A fake that
  // counts or records draws has to override each variant the tested code uses.
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE /*PrimitiveType*/, UINT /*StartVertex*/, UINT /*PrimitiveCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE /*PrimitiveType*/, INT /*BaseVertexIndex*/, UINT /*MinVertexIndex*/, UINT /*NumVertices*/, UINT /*startIndex*/, UINT /*primCount*/) override { return D3DERR_NOTAVAILABLE; }
  // The user memory is not read. A recording fake must copy the vertices during the call, because
  // they belong to the caller and may be gone afterwards.
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE /*PrimitiveType*/, UINT /*PrimitiveCount*/, const void* /*pVertexStreamZeroData*/, UINT /*VertexStreamZeroStride*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE /*PrimitiveType*/, UINT /*MinVertexIndex*/, UINT /*NumVertices*/, UINT /*PrimitiveCount*/, const void* /*pIndexData*/, D3DFORMAT /*IndexDataFormat*/, const void* /*pVertexStreamZeroData*/, UINT /*VertexStreamZeroStride*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* /*pVertexElements*/, IDirect3DVertexDeclaration9** /*ppDecl*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* /*pDecl*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** /*ppDecl*/) override { return D3DERR_NOTAVAILABLE; }
  // There is no link to SetVertexDeclaration: neither call stores a format, so neither replaces
  // what the other set.
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD /*FVF*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD* /*pFVF*/) override { return D3DERR_NOTAVAILABLE; }
  // The shader code is not inspected and *ppShader is not written, so a malformed shader cannot be
  // told from a good one by this result.
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* /*pFunction*/, IDirect3DVertexShader9** /*ppShader*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* /*pShader*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** /*ppShader*/) override { return D3DERR_NOTAVAILABLE; }
  // The constants are dropped. The last parameter counts vectors of four floats, not single
  // floats, so a fake that stores them must copy Vector4fCount * 4 values: a count of 2 means 8
  // floats.
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT /*StartRegister*/, const float* /*pConstantData*/, UINT /*Vector4fCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT /*StartRegister*/, float* /*pConstantData*/, UINT /*Vector4fCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT /*StartRegister*/, const int* /*pConstantData*/, UINT /*Vector4iCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT /*StartRegister*/, int* /*pConstantData*/, UINT /*Vector4iCount*/) override { return D3DERR_NOTAVAILABLE; }
  // For booleans the count is in single BOOL values, unlike the float and integer versions, which
  // count vectors of four.
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT /*StartRegister*/, const BOOL* /*pConstantData*/, UINT /*BoolCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT /*StartRegister*/, BOOL* /*pConstantData*/, UINT /*BoolCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT /*StreamNumber*/, IDirect3DVertexBuffer9* /*pStreamData*/, UINT /*OffsetInBytes*/, UINT /*Stride*/) override { return D3DERR_NOTAVAILABLE; }
  // Three outputs stay unwritten together: buffer, offset and stride. An override should fill all
  // of them, as callers commonly restore the stream from the full set.
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT /*StreamNumber*/, IDirect3DVertexBuffer9** /*ppStreamData*/, UINT* /*pOffsetInBytes*/, UINT* /*pStride*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT /*StreamNumber*/, UINT /*Setting*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT /*StreamNumber*/, UINT* /*pSetting*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* /*pIndexData*/) override { return D3DERR_NOTAVAILABLE; }
  // SetIndices above keeps nothing, so there is no buffer to return here.
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** /*ppIndexData*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* /*pFunction*/, IDirect3DPixelShader9** /*ppShader*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* /*pShader*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** /*ppShader*/) override { return D3DERR_NOTAVAILABLE; }
  // Separate from the vertex shader constants: a fake that records both needs two stores, as
  // register numbers start at 0 in each.
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT /*StartRegister*/, const float* /*pConstantData*/, UINT /*Vector4fCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT /*StartRegister*/, float* /*pConstantData*/, UINT /*Vector4fCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT /*StartRegister*/, const int* /*pConstantData*/, UINT /*Vector4iCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT /*StartRegister*/, int* /*pConstantData*/, UINT /*Vector4iCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT /*StartRegister*/, const BOOL* /*pConstantData*/, UINT /*BoolCount*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT /*StartRegister*/, BOOL* /*pConstantData*/, UINT /*BoolCount*/) override { return D3DERR_NOTAVAILABLE; }
};

// Base for surface fakes. It holds no pixels, size or format; a fake that offers them has to keep
// them itself and answer for them through GetDesc and LockRect. Reference counting is left to the
// fake here too.
struct NullDirect3DSurface9 : public IDirect3DSurface9 {
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** /*ppDevice*/) override { return D3DERR_NOTAVAILABLE; }
  // Nothing is stored, so a later GetPrivateData fails as well, whatever GUID is used.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID /*refguid*/, const void* /*pData*/, DWORD /*SizeOfData*/, DWORD /*Flags*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID /*refguid*/, void* /*pData*/, DWORD* /*pSizeOfData*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID /*refguid*/) override { return D3DERR_NOTAVAILABLE; }
  // Returns 0 as the previous priority and does not remember the new one.
  DWORD STDMETHODCALLTYPE SetPriority(DWORD /*PriorityNew*/) override { return {}; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return {}; }
  void STDMETHODCALLTYPE PreLoad() override {  }
  // An enum return has no room for an error, so this one gives a real answer, and code that
  // branches on the resource type works with an unmodified fake.
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID /*riid*/, void** /*ppContainer*/) override { return D3DERR_NOTAVAILABLE; }
  // The description is not filled in. Callers take width, height and format from it before they
  // lock, so a fake normally overrides this and LockRect together, with matching values.
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* /*pDesc*/) override { return D3DERR_NOTAVAILABLE; }
  // Neither the pixel pointer nor the pitch is written, so they must not be used after this
  // failure.
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* /*pLockedRect*/, const RECT* /*pRect*/, DWORD /*Flags*/) override { return D3DERR_NOTAVAILABLE; }
  // Fails whether or not a lock was asked for. An override of LockRect does not change this, so
  // override both, or callers that check the unlock will still see an error.
  HRESULT STDMETHODCALLTYPE UnlockRect() override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetDC(HDC* /*phdc*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC /*hdc*/) override { return D3DERR_NOTAVAILABLE; }
};

// Base for 2D texture fakes. Unlike on a surface, the description, lock and unlock methods take a
// mip level, so a fake with several levels must keep a size and memory for each of them.
struct NullDirect3DTexture9 : public IDirect3DTexture9 {
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** /*ppDevice*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID /*refguid*/, const void* /*pData*/, DWORD /*SizeOfData*/, DWORD /*Flags*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID /*refguid*/, void* /*pData*/, DWORD* /*pSizeOfData*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID /*refguid*/) override { return D3DERR_NOTAVAILABLE; }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD /*PriorityNew*/) override { return {}; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return {}; }
  void STDMETHODCALLTYPE PreLoad() override {  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD /*LODNew*/) override { return {}; }
  DWORD STDMETHODCALLTYPE GetLOD() override { return {}; }
  // Zero levels: a loop over the mip levels runs no times and reports no error, so a test of such
  // a loop can pass without doing anything. Fakes with contents should override this.
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return {}; }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE /*FilterType*/) override { return D3DERR_NOTAVAILABLE; }
  // D3DTEXF_NONE rather than a failure code, since the return type is a filter enum.
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return D3DTEXF_NONE; }
  // Does nothing and reports nothing; the lower levels keep their contents.
  void STDMETHODCALLTYPE GenerateMipSubLevels() override {  }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT /*Level*/, D3DSURFACE_DESC* /*pDesc*/) override { return D3DERR_NOTAVAILABLE; }
  // Not tied to NullDirect3DSurface9. A fake that returns a level surface should add a reference
  // for the caller, who by the COM rules releases it when done.
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT /*Level*/, IDirect3DSurface9** /*ppSurfaceLevel*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE LockRect(UINT /*Level*/, D3DLOCKED_RECT* /*pLockedRect*/, const RECT* /*pRect*/, DWORD /*Flags*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT /*Level*/) override { return D3DERR_NOTAVAILABLE; }
  // No dirty regions are kept, so nothing can be asked about them later. Code that checks the
  // result of marking a region still sees a failure.
  HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT* /*pDirtyRect*/) override { return D3DERR_NOTAVAILABLE; }
};

// Base for cube texture fakes. It matches the 2D texture base except that surfaces, locks and
// dirty regions are addressed by face as well as level, so a fake with contents needs memory for
// six faces per level.
struct NullDirect3DCubeTexture9 : public IDirect3DCubeTexture9 {
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** /*ppDevice*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID /*refguid*/, const void* /*pData*/, DWORD /*SizeOfData*/, DWORD /*Flags*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID /*refguid*/, void* /*pData*/, DWORD* /*pSizeOfData*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID /*refguid*/) override { return D3DERR_NOTAVAILABLE; }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD /*PriorityNew*/) override { return {}; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return {}; }
  void STDMETHODCALLTYPE PreLoad() override {  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD /*LODNew*/) override { return {}; }
  DWORD STDMETHODCALLTYPE GetLOD() override { return {}; }
  // With zero levels a loop over the mip chain does nothing, even when it is nested in a loop over
  // the faces.
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return {}; }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE /*FilterType*/) override { return D3DERR_NOTAVAILABLE; }
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return D3DTEXF_NONE; }
  void STDMETHODCALLTYPE GenerateMipSubLevels() override {  }
  // Takes a level but no face, because the six faces of a cube share one size and format.
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT /*Level*/, D3DSURFACE_DESC* /*pDesc*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES /*FaceType*/, UINT /*Level*/, IDirect3DSurface9** /*ppCubeMapSurface*/) override { return D3DERR_NOTAVAILABLE; }
  // Each face and level is locked separately, so a fake must pick its memory from both arguments;
  // using the level alone would make the faces overwrite each other.
  HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES /*FaceType*/, UINT /*Level*/, D3DLOCKED_RECT* /*pLockedRect*/, const RECT* /*pRect*/, DWORD /*Flags*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES /*FaceType*/, UINT /*Level*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES /*FaceType*/, const RECT* /*pDirtyRect*/) override { return D3DERR_NOTAVAILABLE; }
};

// Base for fakes of the top-level interface. As it stands it describes a machine without adapters,
// display modes or supported formats, so a test starts from nothing and overrides the queries it
// wants answered.
struct NullDirect3D9 : public IDirect3D9 {
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* /*pInitializeFunction*/) override { return D3DERR_NOTAVAILABLE; }
  // Zero adapters, so code that enumerates them finds none and makes no further calls for them.
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return {}; }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT /*Adapter*/, DWORD /*Flags*/, D3DADAPTER_IDENTIFIER9* /*pIdentifier*/) override { return D3DERR_NOTAVAILABLE; }
  // Zero modes for any format, in line with EnumAdapterModes failing for each index.
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT /*Adapter*/, D3DFORMAT /*Format*/) override { return {}; }
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT /*Adapter*/, D3DFORMAT /*Format*/, UINT /*Mode*/, D3DDISPLAYMODE* /*pMode*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT /*Adapter*/, D3DDISPLAYMODE* /*pMode*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT /*Adapter*/, D3DDEVTYPE /*DevType*/, D3DFORMAT /*AdapterFormat*/, D3DFORMAT /*BackBufferFormat*/, BOOL /*bWindowed*/) override { return D3DERR_NOTAVAILABLE; }
  // Here D3DERR_NOTAVAILABLE is also the genuine Direct3D 9 answer for an unsupported format, so
  // the caller sees a normal "no" for each format it tries. A fake for testing format fallback
  // overrides this and accepts chosen formats.
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/, D3DFORMAT /*AdapterFormat*/, DWORD /*Usage*/, D3DRESOURCETYPE /*RType*/, D3DFORMAT /*CheckFormat*/) override { return D3DERR_NOTAVAILABLE; }
  // *pQualityLevels is not written, so the number of quality levels may be read just after a
  // success.
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/, D3DFORMAT /*SurfaceFormat*/, BOOL /*Windowed*/, D3DMULTISAMPLE_TYPE /*MultiSampleType*/, DWORD* /*pQualityLevels*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/, D3DFORMAT /*AdapterFormat*/, D3DFORMAT /*RenderTargetFormat*/, D3DFORMAT /*DepthStencilFormat*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/, D3DFORMAT /*SourceFormat*/, D3DFORMAT /*TargetFormat*/) override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/, D3DCAPS9* /*pCaps*/) override { return D3DERR_NOTAVAILABLE; }
  // {} gives a null monitor handle, which a caller has to handle before passing it on.
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT /*Adapter*/) override { return {}; }
  // Does not create a NullDirect3DDevice9; *ppReturnedDeviceInterface stays unwritten. A test
  // either overrides this to return its own device or gives the device fake straight to the code
  // under test.
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/, HWND /*hFocusWindow*/, DWORD /*BehaviorFlags*/, D3DPRESENT_PARAMETERS* /*pPresentationParameters*/, IDirect3DDevice9** /*ppReturnedDeviceInterface*/) override { return D3DERR_NOTAVAILABLE; }
};

}  // namespace d3dxfake
