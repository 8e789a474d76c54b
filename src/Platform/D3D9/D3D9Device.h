// IDirect3DDevice9 over one GL context.
//
// Conventions: GL textures store Direct3D's rows top first, so a render target's GL row y is
// Direct3D row y and texture v = 0 is the first row. Geometry is flipped in clip space (y = -y) to
// land that way, which turns Direct3D's clockwise fronts into GL's counter-clockwise ones, and
// shifted by just under half a pixel so Direct3D's integer pixel centres and top-left fill rule
// come out of GL's half-integer centres. Depth is 0..1 through glClipControl(GL_LOWER_LEFT,
// GL_ZERO_TO_ONE) when the context has it (4.5), else remapped in the vertex shader.
//
// Draws: the fixed-function program is looked up by FFKey (rebuilt only when a state that
// changes the code did), its constants live in one uniform block uploaded when they changed, and
// every GL state is shadowed so a draw only issues the calls that change something. The
// programmable path (D3D9Shaders.cpp) branches off in ProgramForDraw(): a bound vertex or pixel
// shader gives the program (ShaderProgramForDraw) and its constant registers instead of the
// FFKey/FFConstants, and a vertex shader or declaration gives the attribute layout
// (SetupShaderAttributes, from SetupAttributes) instead of the FVF; attribute locations are
// shared (AttribLocation).
#pragma once

#include <map>

#include "D3D9/D3D9FixedFunction.h"
#include "D3D9/D3D9Impl.h"
#include "D3D9/D3D9PresentQueue.h"
#include "D3D9/D3D9Shaders.h"

namespace d3d9impl {

class DeviceImpl : public IDirect3DDevice9 {
 public:
  // pp: one set of parameters, or one per adapter of the group for an adapter-group device (a
  // swap chain each, presented together).
  static DeviceImpl* Create(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                            const std::vector<D3DPRESENT_PARAMETERS>& pp);
  ~DeviceImpl() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;

  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
  HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
  HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
  HRESULT SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override;
  void SetCursorPosition(int X, int Y, DWORD Flags) override;
  BOOL ShowCursor(BOOL bShow) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** pSwapChain) override;
  HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
  UINT GetNumberOfSwapChains() override { return 1 + static_cast<UINT>(headChains_.size()); }
  HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override;
  HRESULT Present(const RECT* src, const RECT* dst, HWND override, const RGNDATA* dirty) override;
  HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                        IDirect3DSurface9** ppBackBuffer) override;
  HRESULT GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT SetDialogBoxMode(BOOL) override { return D3D_OK; }
  void SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
  void GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                        IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
  HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                            IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVB,
                             HANDLE* pSharedHandle) override;
  HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIB,
                            HANDLE* pSharedHandle) override;
  HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                             DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                             HANDLE* pSharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                    DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                    HANDLE* pSharedHandle) override;
  HRESULT UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                        const POINT* dstPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
  HRESULT GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
  HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const RECT* dstRect,
                      D3DTEXTUREFILTERTYPE Filter) override;
  HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* pRenderTarget) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** ppRenderTarget) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
  HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
  HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
  HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
  HRESULT LightEnable(DWORD Index, BOOL Enable) override;
  HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
  HRESULT SetClipPlane(DWORD Index, const float* pPlane) override;
  HRESULT GetClipPlane(DWORD Index, float* pPlane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
  HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
  HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
  HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
  HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT ValidateDevice(DWORD* pNumPasses) override;
  HRESULT SetScissorRect(const RECT* pRect) override;
  HRESULT GetScissorRect(RECT* pRect) override;
  HRESULT SetSoftwareVertexProcessing(BOOL b) override;
  BOOL GetSoftwareVertexProcessing() override { return softwareVP_; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                               UINT NumVertices, UINT startIndex, UINT primCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                          UINT VertexStreamZeroStride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                 UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                 const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9** pp) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT SetFVF(DWORD FVF) override;
  HRESULT GetFVF(DWORD* pFVF) override;
  HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
  HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
  HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
  HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
  HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
  HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
  HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                          UINT Stride) override;
  HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                          UINT* pStride) override;
  HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
  HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
  HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
  HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
  HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
  HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
  HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
  HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
  HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
  HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;  // D3D9Query.cpp

  // Internal interface for resources and swap chains.
  void Current() { MakeCurrent(context_); }
  bool IsLost() const { return loss_ != Loss::None; }
  void Register(Object* o) { objects_.insert(o); }
  void Unregister(Object* o);
  IDirect3DDevice9* Iface() { return this; }
  // Reads a GL colour surface (rectangle) into memory in that surface's format.
  bool ReadColor(SurfaceImpl* s, const RECT& r, BYTE* dst, UINT pitch, GLenum fmt, GLenum type);
  // What a colour surface is read from: itself, or for a multisampled one its samples resolved
  // (averaged) into its single-sampled copy; `direct` when the caller's own copy resolves (the
  // same rectangle into a surface of the same format).
  GlAttachment Resolved(SurfaceImpl* s, bool direct);
  void Blit(const GlAttachment& src, const RECT& sr, const GlAttachment& dst, const RECT& dr, GLbitfield mask,
            GLenum filter);
  void Lose();
  UINT ProgramCount() const { return programsBuilt_; }
  GLuint ScratchTexture();
  bool HasClipControl() const { return clipControl_; }
  HRESULT PresentChain(SwapChainImpl* chain, const RECT* src, const RECT* dst, HWND window);
  void CopyFrontBuffer(SwapChainImpl* chain, SurfaceImpl* dst, HRESULT* hr);

 private:
  DeviceImpl() = default;
  bool Init(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
            const std::vector<D3DPRESENT_PARAMETERS>& pp);
  void SetDefaultStates();
  void ReleaseBindings();
  void Destroy();

  // Draw path.
  HRESULT CheckDrawable(const char* what);
  // Hands presented frames whose read-back has finished to their windows (at the frame calls).
  void DeliverFinishedFrames();
  bool ApplyTargets();
  void ApplyRenderStates();
  void ApplyTextures(const FFKey& key);
  GLuint ProgramForDraw(FFKey* key);
  void BuildKey(FFKey* key);
  void UpdateConstants();
  void SetupAttributes(GLuint buffer, UINT baseOffset, UINT stride);
  void ApplySampler(UINT stage, TextureBase* t);
  // Programmable path (D3D9Shaders.cpp).
  DWORD DrawFvf() const;          // the FVF the fixed-function side sees (declaration or SetFVF)
  VertexShaderImpl* DrawVs() const;  // the vertex shader a draw runs: none for pre-transformed declarations
  UINT DrawVertexSize() const;    // bytes of one stream-0 vertex
  bool HasVertexInput() const;
  GLuint ShaderProgramForDraw(FFKey* key);
  // hm_PsFix[1].w of the fog states (0 off, 1 vertex fog, 2..4 table linear, exp, exp2).
  int PixelFogMode() const;
  // D3DRS_SRGBWRITEENABLE on a render target whose format takes sRGB writes.
  bool SrgbWrites() const;
  void UpdateShaderConstants();
  void ApplyShaderTextures();
  void SetupShaderAttributes(GLuint buffer, UINT baseOffset, UINT stride);
  void ReleaseShaderBindings();
  void DestroyShaderPrograms();

  struct Stream {
    VertexBufferImpl* buffer = nullptr;
    UINT offset = 0, stride = 0, freq = 1;
  };
  struct LightSlot {
    D3DLIGHT9 light{};
    bool enabled = false;
  };

  ULONG refs_ = 1;
  IDirect3D9* d3d_ = nullptr;
  D3DDEVICE_CREATION_PARAMETERS creation_{};
  EGLContext context_ = EGL_NO_CONTEXT;
  bool clipControl_ = false;
  bool viewportFloat_ = false;  // glViewportIndexedf (4.1): the pixel-centre shift is in the viewport
  bool anisotropy_ = false;
  bool destroying_ = false;
  std::unordered_set<Object*> objects_;
  SwapChainImpl* swapChain_ = nullptr;          // the implicit swap chain (of the master adapter)
  std::vector<SwapChainImpl*> headChains_;       // an adapter-group device's other heads, in order
  SwapChainImpl* Chain(UINT i) const { return i == 0 ? swapChain_ : i <= headChains_.size() ? headChains_[i - 1] : nullptr; }
  // The frame count and the test seam's loss at a Present; false when the device is lost.
  bool BeginPresent();
  HRESULT ShowChain(SwapChainImpl* chain, const RECT* src, const RECT* dst, HWND window);
  SurfaceImpl* autoDepth_ = nullptr;

  // Frame and loss.
  enum class Loss { None, Lost, NotReset } loss_ = Loss::None;
  bool inScene_ = false;
  UINT64 frame_ = 0;
  std::vector<UINT64> loseAtFrames_;
  BOOL cursorShown_ = FALSE;
  BOOL softwareVP_ = FALSE;

  // Direct3D state.
  DWORD rs_[256] = {};
  DWORD tss_[8][33] = {};
  DWORD ss_[8][14] = {};
  D3DMATRIX view_{}, proj_{}, world_[4]{}, texTransform_[8]{};
  D3DMATERIAL9 material_{};
  std::map<DWORD, LightSlot> lights_;
  float clipPlanes_[6][4] = {};
  D3DVIEWPORT9 viewport_{};
  RECT scissor_{};
  TextureBase* textures_[8] = {};
  IDirect3DBaseTexture9* textureIfaces_[8] = {};
  Stream streams_[16];
  IndexBufferImpl* indices_ = nullptr;
  DWORD fvf_ = 0;
  SurfaceImpl* renderTarget_ = nullptr;
  SurfaceImpl* depthStencil_ = nullptr;

  // Programmable state: bound objects and the constant register files.
  static constexpr UINT kVsFloatRegisters = 256;
  static constexpr UINT kPsFloatRegisters = 224;
  VertexShaderImpl* vs_ = nullptr;
  PixelShaderImpl* ps_ = nullptr;
  VertexDeclarationImpl* decl_ = nullptr;
  struct ShaderRegisters {
    float vsF[kVsFloatRegisters][4] = {};
    int vsI[16][4] = {};
    BOOL vsB[16] = {};
    float psF[kPsFloatRegisters][4] = {};
    int psI[16][4] = {};
    BOOL psB[16] = {};
    UINT64 serial = 0;  // bumped by every Set*ShaderConstant*
  } regs_;
  std::unordered_map<std::string, LinkedProgram> linked_;
  LinkedProgram* currentLinked_ = nullptr;

  // GL objects and shadows.
  GLuint vao_ = 0, fbo_ = 0, readFbo_ = 0, drawFbo_ = 0, ubo_ = 0, upVertices_ = 0, upIndices_ = 0;
  GLuint scratchTexture_ = 0;
  GLuint presentTexture_ = 0;  // a presented frame stretched to the window
  UINT presentW_ = 0, presentH_ = 0;
  PresentQueue presents_;
  bool targetsDirty_ = true, statesDirty_ = true, keyDirty_ = true, constsDirty_ = true, viewportDirty_ = true;
  GlAttachment boundColor_{}, boundDepth_{};
  bool boundDepthHasStencil_ = false;
  FFKey key_{};
  GLuint program_ = 0;
  GLuint glProgram_ = 0;
  std::unordered_map<FFKey, GLuint, FFKeyHash> programs_;
  UINT programsBuilt_ = 0;
  FFConstants consts_{};
  struct AttribShadow {
    GLuint buffer = ~0u;
    UINT offset = 0, stride = 0;
    DWORD fvf = 0;
  } attribs_;
  GLuint boundArrayBuffer_ = 0;
  GLuint boundTextures_[8] = {};
  GLenum boundTargets_[8] = {};
  GLuint activeUnit_ = 0;
  struct GlState {
    int depthTest = -1, depthMask = -1, depthFunc = -1, stencilTest = -1, blend = -1, cull = -1, cullFace = -1;
    int scissor = -1, polygonMode = -1, colorMask = -1, clip[6] = {-1, -1, -1, -1, -1, -1};
    int blendSrc = -1, blendDst = -1, blendSrcA = -1, blendDstA = -1, blendOp = -1, blendOpA = -1;
    DWORD blendColor = 0xFFFFFFFF + 0u;
    bool blendColorSet = false;
    float slope = -1.f;
    bool offsetFill = false;
    int programPointSize = -1;
    int depthRangePre = -1, depthClamp = -1;
    int multisample = -1;
    long long sampleMask = -1;  // -2: no mask
  } gl_;
};

}  // namespace d3d9impl
