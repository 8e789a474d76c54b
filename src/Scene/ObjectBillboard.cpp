// Billboard turning and the debug overlay of scene objects: both read the scene camera.
#include <cmath>

#include "Graphics/CDebugInfo.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "Utils/DXUtil.h"

namespace {

// A rotation whose columns are the three axes, fourth row (0, 0, 0, 1), inverted.
D3DXMATRIX InverseOfColumns(const D3DXVECTOR3& c0, const D3DXVECTOR3& c1, const D3DXVECTOR3& c2) {
  // For perpendicular unit axes the inverse is the transpose, so the axes become rows and, with
  // row vectors, local x, y and z map to c0, c1 and c2. A zero axis makes the matrix singular, and
  // the identity then means no turn.
  D3DXMATRIX r(c0.x, c1.x, c2.x, 0, c0.y, c1.y, c2.y, 0, c0.z, c1.z, c2.z, 0, 0, 0, 0, 1);
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &r)) D3DXMatrixIdentity(&inverse);
  return inverse;
}

// A zero vector stays zero, which InverseOfColumns later turns into the identity.
D3DXVECTOR3 Normalized(float x, float y, float z) {
  D3DXVECTOR3 v(x, y, z), n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

// Heading in the xy plane: asin of y over the xy length, mirrored for negative x; 0 undefined.
float Heading(float x, float y) {
  const float len = std::sqrt(x * x + y * y);
  if (!(len > 0)) return 0;
  // The result runs from -90 to 270 degrees: (-1, 1) has an asin of 45 and becomes 135, (-1, -1)
  // becomes 225.
  const float a = std::asin(y / len);
  return x < 0 ? float(M_PI) - a : a;
}

}  // namespace

// Needs a non-null scene camera, which Update checks, and a world matrix freshly multiplied from
// local and parent. A world matrix without an inverse is left unturned.
void Object::TurnBillboard() {
  Camera* pCamera = g_pSceneCamera;
  D3DXMATRIX inverseWorld;
  if (!D3DXMatrixInverse(&inverseWorld, nullptr, &m_WorldMatrix)) return;
  const D3DXVECTOR3 z(0, 0, 1);
  if (m_bUpAlignedBillboard) {
    const D3DXVECTOR3 p = *pCamera->GetPosition();
    const D3DXVECTOR3 up(pCamera->m_View._12, pCamera->m_View._22, pCamera->m_View._32);
    // Two points along the camera's up axis are taken into object space, and their difference is
    // that axis as the object sees it. Only its x and y parts steer the turn about local z.
    const D3DXVECTOR3 q = p + up * D3DXVec3Length(&p);
    D3DXVECTOR3 p2, q2;
    D3DXVec3TransformCoord(&p2, &p, &inverseWorld);
    D3DXVec3TransformCoord(&q2, &q, &inverseWorld);
    const D3DXVECTOR3 d = Normalized(q2.x - p2.x, q2.y - p2.y, q2.z - p2.z);
    const D3DXVECTOR3 a = Normalized(-d.y, d.x, 0);
    const D3DXVECTOR3 b = Normalized(-a.y, a.x, 0);
    // Multiplying from the left applies the turn in object space, before the world matrix, so the
    // position stays the same.
    m_WorldMatrix = InverseOfColumns(a, b, z) * m_WorldMatrix;
  } else if (m_bUprightBillboard) {
    // The fourth row is the camera position in object space. Local y is turned towards it about z:
    // a camera at (0, 5) gives the axes (1, 0) and (0, 1), which is no turn. A camera straight
    // above gives zero axes and also no turn.
    const D3DXMATRIX c = pCamera->m_WorldMatrix * inverseWorld;
    const D3DXVECTOR3 a = Normalized(c._41, c._42, 0);
    const D3DXVECTOR3 b = Normalized(c._42, -c._41, 0);
    m_WorldMatrix = InverseOfColumns(b, a, z) * m_WorldMatrix;
  } else {
    const D3DXVECTOR3* p = pCamera->GetPosition();
    const D3DXVECTOR3 d = Normalized(p->x - m_WorldMatrix._41, p->y - m_WorldMatrix._42, p->z - m_WorldMatrix._43);
    D3DXVECTOR3 u, rt, u2;
    pCamera->GetUpVector(&u);
    D3DXVec3Cross(&rt, &d, &u);
    D3DXVec3Normalize(&rt, &rt);
    D3DXVec3Cross(&u2, &rt, &d);
    D3DXVec3Normalize(&u2, &u2);
    const D3DXMATRIX& w = m_WorldMatrix;
    // Scale and position are read before the world matrix is overwritten, as w refers to it. The
    // old rotation is dropped and the matrix is rebuilt in the order rotation, scale, translation.
    D3DXMATRIX s, t;
    D3DXMatrixScaling(&s, std::sqrt(w._11 * w._11 + w._21 * w._21 + w._31 * w._31),
                      std::sqrt(w._12 * w._12 + w._22 * w._22 + w._32 * w._32),
                      std::sqrt(w._13 * w._13 + w._23 * w._23 + w._33 * w._33));
    D3DXMatrixTranslation(&t, w._41, w._42, w._43);
    m_WorldMatrix = InverseOfColumns(rt, d, u2) * s * t;
  }
}

void Object::DrawDebugInfo() {
  CDebugInfo* pDebug = GetDebugInfo();
  // The qualified call bypasses overrides, so the position comes from the world matrix for every
  // type.
  const D3DXVECTOR3 pos = *Object::GetPosition();
  const D3DXCOLOR axisColors[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1), D3DXCOLOR(0, 0, 1, 1)};
  const D3DXVECTOR3 axes[3] = {D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 1)};
  for (int i = 0; i < 3; ++i) {
    D3DXVECTOR3 tip, dir;
    D3DXVec3TransformCoord(&tip, &axes[i], &m_WorldMatrix);
    D3DXVec3Normalize(&dir, &tip);
    pDebug->AddArrow(pos, pos + dir * 10.0f, axisColors[i]);
  }

  IDirect3DDevice9* pDevice = GetDeviceStateCache()->GetDevice();
  // Without a device the size stays 0 by 0, and the on-screen test below fails.
  D3DVIEWPORT9 vp{};
  if (pDevice) pDevice->GetViewport(&vp);
  const D3DXVECTOR3 s = DXUtil::ProjectToScreen(pos);
  const int x = int(s.x), y = int(s.y);
  const int width = int(vp.Width), height = int(vp.Height);
  if (x >= 0 && x < width && y >= 0 && y < height && s.z > 0) {
    pDebug->AddText(UINT(x), UINT(y), m_Name.c_str(), D3DXCOLOR(1, 1, 1, 1), true);
  } else if (Camera* pCamera = CurrentCamera) {
    // Pinned to the screen edge on the side where the object lies.
    const D3DXVECTOR3* c = pCamera->GetPosition();
    D3DXVECTOR3 dir = pos - *c;
    const float objectHeading = Heading(dir.x, dir.y);
    const float cameraHeading = Heading(pCamera->m_View._13, pCamera->m_View._23);
    // Adding this turn cancels the object's own heading and leaves the camera's plus half the
    // horizontal view angle. The direction thus lies at the side of the view, and only its
    // projected height is used.
    const float turn = cameraHeading - objectHeading + pCamera->m_fFieldOfView * pCamera->m_fAspect * 0.5f;
    D3DXMATRIX rz;
    D3DXMatrixRotationZ(&rz, turn);
    D3DXVec3TransformNormal(&dir, &dir, &rz);
    D3DXVec3Normalize(&dir, &dir);
    const D3DXVECTOR3 edge = DXUtil::ProjectToScreen(*c + dir * 1000.0f);
    const float ly = std::fmin(std::fmax(edge.y, 0.0f), float(height));
    // Estimates 8 pixels a character, so a name of 10 needs 80 pixels to the right of x.
    const int textWidth = int(m_Name.size()) * 8;
    float lx = float(x);
    // A point behind the camera projects mirrored, so the left half then goes to the right edge
    // and the reverse.
    if ((x + textWidth > width && s.z > 0) || (x < width / 2 && s.z < 0))
      lx = float(width - textWidth);
    else if ((x < 0 && s.z > 0) || (x >= width / 2 && s.z < 0))
      lx = 0;
    // With a height of 600 and ly at 590, a 16 pixel line would end at 606, so the alignment
    // switches to 1.
    const float ay = ly + 16 > height ? 1.0f : 0.0f;
    // A name wider than the screen makes lx negative, which must be raised to 0 before the
    // unsigned conversion.
    pDebug->AddTextAligned(UINT(std::fmax(lx, 0.0f)), UINT(ly), 0, ay, m_Name.c_str(), D3DXCOLOR(1, 0.7f, 0.7f, 1),
                           true);
  }

  const unsigned n = GetNumMatrixFrames();
  if (n >= 2) {
    D3DXMATRIX parentWorld;
    if (m_pParent)
      parentWorld = m_pParent->m_WorldMatrix;
    else
      D3DXMatrixIdentity(&parentWorld);
    // The first line joins the object to key 0, and the rest follow the path from key to key.
    D3DXVECTOR3 from = pos;
    for (unsigned i = 0; i < n; ++i) {
      // Keys are local matrices, so the parent's world matrix is needed to place them.
      const D3DXMATRIX key = (*m_pKeyMatrices)[i] * parentWorld;
      const D3DXVECTOR3 to(key._41, key._42, key._43);
      pDebug->AddLine(from, to, D3DXCOLOR(1, 1, 1, 0.5f));
      from = to;
    }
  }
}
