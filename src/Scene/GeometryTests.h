// Plain geometry shared by the scene graph: triangle against unit cube (the meshes' triangle
// trees), ray against box (ray tests), sphere against placed box (light reach) and the yaw and
// pitch of a direction.
#pragma once

#include "D3DX9/D3DX9Math.h"

// 0 when the triangle meets the cube [-0.5, 0.5]^3 (faces included), 1 when it does not.
int IntersectTriangleUnitCube(D3DXVECTOR3 a, D3DXVECTOR3 b, D3DXVECTOR3 c);
// True when the ray origin + t * direction meets the box for some t >= 0.
bool IntersectRayBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                     const D3DXVECTOR3& boxMax);
// True when the sphere (world centre, radius measured along world z) meets the box that the
// world matrix places in space; false when either distance is not a number.
bool IntersectSphereBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                        const D3DXMATRIX& world, const D3DXVECTOR3& centre);
// Yaw about z (0 along +x, pi along -x) and pitch (-asin z) of a unit direction; a null output
// is skipped, an undefined angle is 0.
void DirectionToAngles(const D3DXVECTOR3& direction, float* pYaw, float* pPitch);
