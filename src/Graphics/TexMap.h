// Texture maps of materials: the textures of one material slot with their address modes,
// coordinate channel, frame animation and animated texture transform, and the creation of those
// textures from image files of a scene pack or of the main storage.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "Utils/CLocalTimer.h"

namespace ScenePack {
class TextureMap;
class TextureImage;
}  // namespace ScenePack
class Scene;

class Map {
 public:
  // Seven floats: rotation speed (radians a second), rotation centre U and V, scroll speeds U
  // and V (texture units a second), scale U and V.
  struct TransformAnimation {
    float rotationSpeed = 0.0f;
    float rotationCenterU = 0.0f, rotationCenterV = 0.0f;
    float scrollSpeedU = 0.0f, scrollSpeedV = 0.0f;
    float scaleU = 1.0f, scaleV = 1.0f;
  };

  // Built per texture by LoadTextures and handed to CreateTexture.
  struct TextureLoadParams {
    UINT width = 0, height = 0;
    std::string name;  // as written in the record, without prefix
    UINT numNames = 0;
    UINT index = 0;
    int skipLevels = 0;
  };

  // The application's hook that lowers texture sizes for low-quality settings.
  class CTextureSizeModifier {
   public:
    virtual ~CTextureSizeModifier() = default;
    virtual void ModifyTextureSize(const std::string& textureName, UINT* pWidth, UINT* pHeight) = 0;
  };

  // The scene's texture cache: (key text, map type code) to a texture the scene releases.
  typedef std::map<std::pair<std::string, int>, IDirect3DBaseTexture9*> TTextureCache;
  // The pack's images by name.
  typedef std::map<std::string, const ScenePack::TextureImage*> TImageTable;

  // Type codes (GetMapType); the material gives its alpha maps kAlpha.
  enum { kDiffuse = 0, kEnvironment = 4, kAlpha = 5, kLight = 6, kDiffuseAlpha = 7, kProjection = 9 };
  // Index of each kind's count in g_MipLevelCounts.
  enum { kMipsDiffuse = 0, kMipsDiffuseAlpha = 1, kMipsLight = 2, kMipsAlpha = 3 };

  Map();
  Map(const Map&) = default;
  Map& operator=(const Map&) = default;

  virtual void UpdateTransform();
  virtual IDirect3DTexture9* CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                           const TextureLoadParams& params) = 0;
  virtual int GetMapType() const = 0;
  virtual int GetTextureIndex();
  virtual void StartTextureAnimation(float framesPerSecond);
  virtual void SetTextureAnimationTime(float seconds);
  virtual void StartTransformAnimation(const TransformAnimation& animation, float startTime);
  virtual const TransformAnimation& GetTransformAnimation() const;
  virtual void SetTransform(const float block[11]);
  virtual void AddTexture(IDirect3DTexture9* pTexture);
  virtual DWORD GetTexCoordIndex() const;
  virtual ~Map();
  virtual DWORD GetTransformFlags() const;
  virtual IDirect3DBaseTexture9* GetTexture();

  // The loads from a scene pack's record are the scene graph's (src/Scene/TexMapLoad.cpp and
  // TexMapScene.cpp). Loads every texture the record names, through the scene's device, images
  // and cache.
  void LoadTextures(const ScenePack::TextureMap& record, const TImageTable& images, Scene* pScene,
                    const std::string& prefix);
  // With a second map: loads under the second map's name as prefix and, when freshly created,
  // copies the second map's colour over the alpha of these textures.
  void Load(const ScenePack::TextureMap& record, const TImageTable& images, Scene* pScene, Map* pSecond);
  void CombineTextures(Map* pSecond);

  // The same two loads over an explicit device and cache (what the scene forms above hand in).
  void LoadTextures(const ScenePack::TextureMap& record, const TImageTable& images, IDirect3DDevice9* pDevice,
                    TTextureCache* pCache, const std::string& prefix);
  void Load(const ScenePack::TextureMap& record, const TImageTable& images, IDirect3DDevice9* pDevice,
            TTextureCache* pCache, Map* pSecond);

  // Fields, in this order.
  std::string m_Name;
  WORD m_wTexCoordIndex = 0;
  std::vector<IDirect3DTexture9*> m_Textures;  // borrowed: the cache or AddTexture's caller owns them
  CLocalTimer m_FrameClock;
  float m_fFramesPerSecond = 0.0f;
  WORD m_wFlags = 0;  // bit 0 alpha threshold, bit 1 combine with the Alpha map, bits 2-5 address modes - 1
  D3DTEXTUREADDRESS m_AddressU = D3DTADDRESS_WRAP;
  D3DTEXTUREADDRESS m_AddressV = D3DTADDRESS_WRAP;
  CLocalTimer m_TransformClock;
  bool m_bTransformAnimated = false;
  bool m_bFixedTransformSet = false;
  TransformAnimation m_TransformAnimation;
  float m_FixedTransform[11];
  float m_Current[7] = {0, 0, 0, 0, 0, 1, 1};  // angle, centre U, V, offset U, V, scale U, V
  float m_fBaseOffsetU = 0.0f, m_fBaseOffsetV = 0.0f, m_fBaseScaleU = 1.0f, m_fBaseScaleV = 1.0f;
  D3DXMATRIX m_Transform;
  bool m_bLoadedFresh = false;
  bool m_bChanged = false;
  float m_fFramePhase = 0.0f;
  int m_iFixedTextureIndex = -1;
};

class DiffuseMap : public Map {
 public:
  IDirect3DTexture9* CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                   const TextureLoadParams& params) override;
  int GetMapType() const override { return kDiffuse; }
  ~DiffuseMap() override;
  virtual void SetFactor(BYTE factor) { m_Factor = factor; }
  virtual BYTE GetFactor() const { return m_Factor; }

  BYTE m_Factor = 255;
};

class DiffuseAlphaMap : public DiffuseMap {
 public:
  IDirect3DTexture9* CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                   const TextureLoadParams& params) override;
  int GetMapType() const override { return kDiffuseAlpha; }
  ~DiffuseAlphaMap() override;
};

// Loads and transforms like a DiffuseMap.
class ProjectionMap : public DiffuseMap {
 public:
  int GetMapType() const override { return kProjection; }
  ~ProjectionMap() override;
};

class AlphaMap : public Map {
 public:
  explicit AlphaMap(int typeCode = kAlpha) : m_iTypeCode(typeCode) {}
  IDirect3DTexture9* CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                   const TextureLoadParams& params) override;
  int GetMapType() const override { return m_iTypeCode; }
  ~AlphaMap() override;

  int m_iTypeCode;
};

class LightMap : public Map {
 public:
  IDirect3DTexture9* CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                   const TextureLoadParams& params) override;
  int GetMapType() const override { return kLight; }
  ~LightMap() override;
};

// The view matrix of the camera of this frame's scene draw (the scene graph sets it; null before
// its first draw): a cube map's transform follows it.
extern const D3DXMATRIX* g_pSceneView;

// A cube texture from a cube DDS file or from six images (a seventh, first, image is then the
// plain texture). Maps that name the same first image share one cube through a registry.
class EnvironmentMap : public Map {
 public:
  EnvironmentMap() = default;
  EnvironmentMap(const EnvironmentMap& other);
  EnvironmentMap& operator=(const EnvironmentMap& other);

  void UpdateTransform() override;
  IDirect3DTexture9* CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                   const TextureLoadParams& params) override;
  int GetMapType() const override { return kEnvironment; }
  DWORD GetTexCoordIndex() const override;
  ~EnvironmentMap() override;
  DWORD GetTransformFlags() const override;
  IDirect3DBaseTexture9* GetTexture() override;

  // Takes a reference on the cube of this name in the registry; false when there is none.
  bool TakeRegisteredCube(const std::string& name);

  IDirect3DCubeTexture9* m_pCubeTexture = nullptr;  // one reference
  bool m_bCubeDone = false;
};

// Newline-separated file names into the names of existing files (base + line, else the line).
bool ParseFileList(std::vector<std::string>& out, const std::string& text, const std::string& base);

// ---- Texture creation.
IDirect3DTexture9* LoadTextureFromMemory(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                         const Map::TextureLoadParams& params, UINT mipLevels, D3DFORMAT format);
// A copy of a DXT DDS file without its top n levels; empty when the file is used unchanged.
std::vector<BYTE> SkipDDSMipLevels(const void* pData, UINT length, int levels);
bool IsTextureFormatSupported(IDirect3DDevice9* pDevice, D3DFORMAT format, bool readAgain = false);
D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseLightMapTextureFormat(IDirect3DDevice9* pDevice);

struct TPixelLayout {
  UINT bits;
  DWORD alphaMask, alphaShift, redMask, redShift, greenMask, greenShift, blueMask, blueShift;
};
TPixelLayout GetPixelLayout(D3DFORMAT format);
void MakeAlphaFromColor(IDirect3DTexture9* pTexture, bool threshold);

// Cube textures registered by name; no reference of its own, an entry leaves with its cube.
size_t GetCubeRegistrySize();

// Process-wide: the application's size hook (null = sizes unchanged) and the mip-level count of
// each map kind (index Map::kMips*; 0 = a full chain).
extern Map::CTextureSizeModifier* g_pTextureSizeModifier;
extern int g_MipLevelCounts[4];
