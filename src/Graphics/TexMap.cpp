/*
 * Keeps the textures of a material slot and works out, from two separate clocks, which frame is
 * shown and which texture matrix applies. The Start methods set a clock and its parameters;
 * UpdateTransform then has to run for the matrix to follow the time, whereas the frame index is
 * computed on each query. Whatever alters the matrix or the texture list raises m_bChanged.
 * Environment maps replace the animated matrix with one derived from the camera or with a fixed
 * sphere mapping.
 */
#include "Graphics/TexMap.h"

#include <cmath>

#include "Windows/Windows.h"

Map::CTextureSizeModifier* g_pTextureSizeModifier = nullptr;
int g_MipLevelCounts[4] = {1, 1, 1, 1};

// The view matrix of the camera the scene applied last; false before any (TexMapScene.cpp).
const D3DXMATRIX* g_pSceneView = nullptr;

Map::Map() {
  for (float& f : m_FixedTransform) f = 0.0f;
  // Slots 4 to 9 get random values from 0 to 1000, drawn in this order; another order would give
  // the slots different numbers from the same random sequence.
  static const int kRandomOrder[6] = {4, 7, 5, 8, 6, 9};
  for (int i : kRandomOrder) m_FixedTransform[i] = crt_rand() * 1000.0f / CRT_RAND_MAX;
  D3DXMatrixIdentity(&m_Transform);
}

Map::~Map() = default;

void Map::UpdateTransform() {
  if (m_Textures.empty() || !m_bTransformAnimated) return;
  const float t = static_cast<float>(m_TransformClock.GetTime());
  const TransformAnimation& a = m_TransformAnimation;
  m_Current[0] = t * a.rotationSpeed;
  m_Current[1] = a.rotationCenterU;
  m_Current[2] = a.rotationCenterV;
  m_Current[3] = t * a.scrollSpeedU;
  m_Current[4] = t * a.scrollSpeedV;
  m_Current[5] = a.scaleU;
  m_Current[6] = a.scaleV;
  const D3DXVECTOR3 scaling(m_fBaseScaleU * m_Current[5], m_fBaseScaleV * m_Current[6], 0.0f);
  const D3DXVECTOR3 centre(m_Current[1], m_Current[2], 0.0f);
  // A quaternion about the z axis takes half the angle: a turn of pi needs sin(pi/2) = 1 and
  // cos(pi/2) = 0.
  const D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(m_Current[0] / 2), std::cos(m_Current[0] / 2));
  const D3DXVECTOR3 translation(m_fBaseOffsetU + m_Current[3], m_fBaseOffsetV + m_Current[4], 0.0f);
  D3DXMatrixTransformation(&m_Transform, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
  // Two-component texture coordinates take their translation from the third row.
  m_Transform._31 = m_Transform._41;
  m_Transform._32 = m_Transform._42;
  m_bChanged = true;
}

int Map::GetTextureIndex() {
  if (m_iFixedTextureIndex >= 0) return m_iFixedTextureIndex;
  if (m_fFramesPerSecond > 0.0f && !m_Textures.empty()) {
    // With 4 textures at 10 frames a second, time 0.35 gives frame 3. Time -0.25 gives floor(-2.5)
    // = -3, whose remainder -3 becomes index 1.
    const double frame =
        std::floor(static_cast<double>(m_fFramesPerSecond) * m_FrameClock.GetTime() + m_fFramePhase);
    // The remainder of an infinite frame is not a number, and converting that to int is undefined.
    if (!std::isfinite(frame)) return 0;
    // Floored and taken modulo the count the same way on both sides of time 0, so that a
    // negative start time runs through the frames in order.
    const double n = static_cast<double>(m_Textures.size());
    double index = std::fmod(frame, n);
    if (index < 0) index += n;
    return static_cast<int>(index);
  }
  return 0;
}

void Map::StartTextureAnimation(float framesPerSecond) {
  m_fFramePhase = 0.0f;
  m_FrameClock.SetTime(0.0f);
  m_fFramesPerSecond = framesPerSecond;
}

void Map::SetTextureAnimationTime(float seconds) { m_FrameClock.SetTime(-seconds); }

void Map::StartTransformAnimation(const TransformAnimation& animation, float startTime) {
  m_bTransformAnimated = true;
  m_TransformClock.SetTime(startTime);
  m_TransformAnimation = animation;
  static const float kReset[7] = {0, 0, 0, 0, 0, 1, 1};
  for (int i = 0; i < 7; ++i) m_Current[i] = kReset[i];
  // Identity keeps coordinates unchanged until the next UpdateTransform, since GetTransformFlags
  // may switch the matrix on from now.
  D3DXMatrixIdentity(&m_Transform);
  m_bChanged = true;
}

const Map::TransformAnimation& Map::GetTransformAnimation() const { return m_TransformAnimation; }

void Map::SetTransform(const float block[11]) {
  for (int i = 0; i < 11; ++i) m_FixedTransform[i] = block[i];
  m_bFixedTransformSet = true;
}

void Map::AddTexture(IDirect3DTexture9* pTexture) {
  m_Textures.push_back(pTexture);
  m_bChanged = true;
}

DWORD Map::GetTexCoordIndex() const { return m_wTexCoordIndex; }

DWORD Map::GetTransformFlags() const {
  // The same condition as in UpdateTransform, so the stage uses a matrix only when that method
  // computes one.
  return (m_Textures.empty() || !m_bTransformAnimated) ? D3DTTFF_DISABLE : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9* Map::GetTexture() {
  const int index = GetTextureIndex();
  // Covers an empty list, for which the index is 0, and a fixed index past the end.
  if (index < 0 || static_cast<size_t>(index) >= m_Textures.size()) return nullptr;
  return m_Textures[index];
}

DiffuseMap::~DiffuseMap() = default;
DiffuseAlphaMap::~DiffuseAlphaMap() = default;
ProjectionMap::~ProjectionMap() = default;
AlphaMap::~AlphaMap() = default;
LightMap::~LightMap() = default;

bool ParseFileList(std::vector<std::string>& out, const std::string& text, const std::string& base) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (GetFileAttributesA((base + line).c_str()) != INVALID_FILE_ATTRIBUTES)
      out.push_back(base + line);
    else if (GetFileAttributesA(line.c_str()) != INVALID_FILE_ATTRIBUTES)
      out.push_back(line);
  }
  // Entries that were in the list before the call count too.
  return !out.empty();
}

void EnvironmentMap::UpdateTransform() {
  Map::UpdateTransform();
  D3DXMATRIX view;
  if (m_pCubeTexture) {
    if (!g_pSceneView) return;
    view = *g_pSceneView;
    // Swaps y and z: the rotation takes (x, y, z) to (x, z, -y) and the scaling then flips the
    // last sign, so (0, 0, 1) becomes (0, 1, 0).
    static D3DXMATRIX s_Convert = [] {
      D3DXMATRIX r, s, m;
      D3DXMatrixRotationX(&r, -D3DX_PI / 2);
      D3DXMatrixScaling(&s, 1.0f, 1.0f, -1.0f);
      D3DXMatrixMultiply(&m, &r, &s);
      return m;
    }();
    // Reflection vectors are directions, so only the camera's rotation may act on them; its
    // inverse leads from camera space back to world space.
    view._41 = view._42 = view._43 = 0.0f;
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &view);
    D3DXMatrixMultiply(&m_Transform, &inverse, &s_Convert);
  } else {
    // Camera-space normals to sphere-map coordinates.
    m_Transform = D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
  }
  m_bChanged = true;
}
