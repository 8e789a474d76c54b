// The route a unit follows, read by distance: over the walk net, through custom points, a
// straight line, an arc about a centre or a short blend onto another path.
#pragma once

#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Scripting/CSpline.h"

// Pointers to these are all the header needs, so it does without their full definitions.
class CDebugInfo;
class CUnitSurface;
struct CUnitNode;

class CPath {
 public:
  enum TKind { kNone = 0, kSmooth = 1, kPolyline = 2, kLine = 3, kArc = 4 };
  struct TPolylinePoint {
    float m_fDistance;
    D3DXVECTOR3 m_Position;
  };

  CPath() = default;
  // A copy shares more than it seems to. The surface and node pointers are copied as they are, and
  // the spline inside m_Curve keeps its pieces by shared_ptr, so both paths read the same
  // tabulated pieces until one of them rebuilds its own.
  CPath(const CPath&) = default;
  CPath& operator=(const CPath&) = default;

  bool GetPosition(float* pDistance, D3DXVECTOR3* pOut);
  float GetLength();
  bool BuildPath(const D3DXVECTOR3& from, const D3DXVECTOR3& to);
  bool BuildCustomPath(const std::vector<D3DXVECTOR3>& points);
  bool BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points);
  void SetLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to);
  bool BuildRoundPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& end);
  bool BuildIntermediatePath(float distance, CPath* pNew, float* pJoin, float blend);
  void Clear();
  bool AdjustHeight(float x, float y, D3DXVECTOR3* p);
  void DrawDebug(CDebugInfo* pInfo);
  static void DrawMarker(CDebugInfo* pInfo, const D3DXVECTOR3& p, const D3DXCOLOR& colour, float size);

  CUnitSurface* m_pSurface = nullptr;
  // Borrowed pointers: the class declares no destructor, so neither the nodes nor m_pSurface are
  // freed with the path, and they have to outlive it and its copies.
  std::vector<CUnitNode*> m_Nodes;
  CBezierCurve m_Curve;
  std::vector<TPolylinePoint> m_Polyline;
  D3DXVECTOR3 m_LineEnd{0, 0, 0}, m_LineStart{0, 0, 0};
  D3DXVECTOR3 m_Position{0, 0, 0}, m_Direction{0, 0, 0};
  // Holds a TKind as a plain int, and kNone until a route is set.
  int m_nKind = kNone;
  D3DXVECTOR3 m_ArcCentre{0, 0, 0};
  float m_fArcRadius = 0;
  float m_fArcStartAngle = 0;
  float m_fArcSweep = 0;
  int m_nArcTurning = 1;
  bool m_bUseSurfaceHeights = true;
  bool m_bLoop = false;
  bool m_bThinNetPaths = true;

 private:
  void AppendPolyline(const D3DXVECTOR3& p, bool horizontal);
};
