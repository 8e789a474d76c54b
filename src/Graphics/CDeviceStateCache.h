// The one way render, texture-stage and sampler states and fixed-function transforms reach the
// device: a shadow copy skips redundant calls, and an undo stack lets drawing routines leave the
// device as they found it. Also holds the device for everyone, the device-object list, the
// user clip plane and the video-memory counters.
#pragma once

#include <list>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "D3DX9/D3DX9Tex.h"

class CDeviceObject;
class LightSystem;

class CDeviceStateCache {
 public:
  enum : DWORD {
    kMaxLevels = 11,  // level 0 plus ten nested pushes
    kStages = 8,
    kStageStates = 33,
    kSamplers = 8,
    kSamplerStates = 14,
    kRenderStates = 210,
  };

  struct TStageUndo {
    DWORD stage, type, value;
  };
  struct TRenderUndo {
    DWORD state, value;
  };

  // A light slot as the light system last gave it to the device.
  struct TLightSlot {
    DWORD m_dwEnabled;
    D3DLIGHT9 m_Light;
  };

  CDeviceStateCache();
  ~CDeviceStateCache();
  CDeviceStateCache(const CDeviceStateCache&) = delete;
  CDeviceStateCache& operator=(const CDeviceStateCache&) = delete;

  // Stores the device (no reference) and brings cache and device to the same default states.
  void SetDefaultStates(IDirect3DDevice9* pDevice);

  void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
  void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
  void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
  DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
  // Cached values, no device call; 0 outside the ranges.
  DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;
  DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const;

  void PushStates();
  void PopStates();
  // The states of a 2-D overlay drawn over the frame (text, fades, pictures): blended by its
  // alpha, no alpha test, culling, depth or fog, texture stages 1 and 2 off; colorVertex is
  // D3DRS_COLORVERTEX. Stage 0 and the blend of a picture are the caller's.
  void SetOverlayStates(BOOL colorVertex);

  D3DXMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type);
  void SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX* pMatrix);

  bool UpdateClipPlane();
  bool ApplyClipPlane();

  bool ResetDevice(D3DPRESENT_PARAMETERS* pPresentParameters);
  // OnLostDevice of every registered device object, first registered first.
  void ReleaseDeviceObjects();

  HRESULT CreateTextureFromFile(LPCSTR pSrcFile, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                D3DCOLOR colorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                LPDIRECT3DTEXTURE9* ppTexture);
  HRESULT CreateTextureFromResource(HMODULE hSrcModule, LPCSTR pSrcResource, UINT width, UINT height,
                                    UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                    D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                    LPDIRECT3DTEXTURE9* ppTexture);

  IDirect3DDevice9* GetDevice() const { return m_pDevice; }
  // Current undo level, 0 at the base.
  DWORD GetLevel() const { return m_dwLevel; }

  // Device-object list, kept by CDeviceObject.
  void AddDeviceObject(CDeviceObject* pObject);
  void RemoveDeviceObject(CDeviceObject* pObject);
  size_t GetDeviceObjectCount() const { return m_DeviceObjects.size(); }

 private:
  void RestoreRenderLevel();
  void RestoreStageLevel();
  void RestoreSamplerLevel();
  void ReadBackUnlistedStates();

  IDirect3DDevice9* m_pDevice = nullptr;

  DWORD m_StageValues[kStages * kStageStates];
  BYTE m_StageChanged[kMaxLevels][kStages * kStageStates];
  BYTE* m_pStageChanged;
  TStageUndo* m_StageUndo[kMaxLevels];
  DWORD m_StageUndoCount[kMaxLevels];

  DWORD m_SamplerValues[kSamplers * kSamplerStates];
  BYTE m_SamplerChanged[kMaxLevels][kSamplers * kSamplerStates];
  BYTE* m_pSamplerChanged;
  TStageUndo* m_SamplerUndo[kMaxLevels];
  DWORD m_SamplerUndoCount[kMaxLevels];

  DWORD m_RenderValues[kRenderStates];
  BYTE m_RenderChanged[kMaxLevels][kRenderStates];
  BYTE* m_pRenderChanged;
  TRenderUndo* m_RenderUndo[kMaxLevels];
  DWORD m_RenderUndoCount[kMaxLevels];

  DWORD m_dwLevel = 0;
  // Pushes refused at the top level, so that their pops do not undo the level below.
  DWORD m_dwOverflowPushes = 0;

  // Spare, VIEW, WORLD, PROJECTION, WORLD1-3, TEXTURE0-7.
  D3DXMATRIX m_Transforms[15];

 public:
  // Video-memory counters in bytes, raised and lowered by whoever creates and releases.
  DWORD m_dwTotalVideoMemory = 0;
  DWORD m_dwVertexBufferMemory = 0;
  DWORD m_dwIndexBufferMemory = 0;
  DWORD m_dwLoadedTextureMemory = 0;
  DWORD m_dwCreatedTextureMemory = 0;

  // Kept in step by the light system, geometry objects and materials.
  TLightSlot m_Lights[8];
  DWORD m_dwNumEnabledLights = 0;

 private:
  std::list<CDeviceObject*> m_DeviceObjects;

 public:
  LightSystem* m_pCurrentLightSystem = nullptr;
  // Written by the owner of a clip plane (the water).
  D3DXPLANE m_ClipSpaceClipPlane;
  D3DXPLANE m_WorldSpaceClipPlane;
  bool m_bClipPlaneOutOfDate = true;
  bool m_bWorldPlaneApplied = true;
};

CDeviceStateCache* GetDeviceStateCache();
// The cache when it exists, without creating it (null after its exit-time destruction).
CDeviceStateCache* FindDeviceStateCache();

UINT GetFormatBytesPerPixel(D3DFORMAT format);
UINT GetTextureMemorySize(IDirect3DTexture9* pTexture);
UINT GetCubeTextureMemorySize(IDirect3DCubeTexture9* pCubeTexture);
