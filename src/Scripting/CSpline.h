// Curves parameterised by arc length: a Catmull-Rom spline with per-piece length tables, and a
// chain of cubic Bezier segments resampled at even steps into such a spline.
#pragma once

#include <memory>
#include <vector>

#include "D3DX9/D3DX9Math.h"

class CSpline {
 public:
  struct TSplinePoint {
    // Distance from the first point along the spline. It is 0 until Build fills it in.
    float m_fLength;
    D3DXVECTOR3 m_Position;
  };
  struct TSplineSegment {
    float m_fStart = 0, m_fEnd = 0;
    int m_nSteps = 10;
    // The piece runs from m_P[1] to m_P[2]; the outer two only shape its tangents.
    D3DXVECTOR3 m_P[4];
    float m_fLength = 0;
    // Holds m_nSteps + 1 rising shares from 0 to 1, entry i being the share of length reached at t
    // = i / m_nSteps.
    std::vector<float> m_Table;
    D3DXVECTOR3 m_Direction{0, 0, 0};

    void Tabulate();
    D3DXVECTOR3 Evaluate(float a);
    D3DXVECTOR3 At(float t) const;
  };

  void Build();
  bool GetPoint(float s, D3DXVECTOR3* pOut);
  void AddPoint(const D3DXVECTOR3& p) {
    m_Points.push_back({0, p});
    m_bDirty = true;
  }
  void Clear() {
    m_Points.clear();
    m_Segments.clear();
    m_bDirty = true;
  }

  std::vector<TSplinePoint> m_Points;
  D3DXVECTOR3 m_Direction{0, 0, 0};
  // Copies of a spline share these pieces. Build makes new ones instead of changing the old, so
  // rebuilding one copy leaves the other intact.
  std::vector<std::shared_ptr<TSplineSegment>> m_Segments;
  bool m_bDirty = true;
};

class CBezierCurve {
 public:
  struct TSegment {
    // Ranges of neighbouring segments overlap: each starts halfway through the one before.
    float m_fStart, m_fEnd;
    D3DXVECTOR3 m_P[4];
  };

  void AddPoint(const D3DXVECTOR3& p);
  void Clear();
  bool Evaluate(float s, D3DXVECTOR3* pOut);
  void Resample();
  bool GetPoint(float s, D3DXVECTOR3* pOut);
  float GetLength();

  std::vector<D3DXVECTOR3> m_Points;
  std::vector<TSegment> m_Segments;
  // Length of the segment chain, the valid range for Evaluate but not for GetPoint.
  float m_fLength = 0;
  int m_nSteps = 20;
  CSpline m_Spline;
  bool m_bResampled = false;
  int m_nSamplesPerSegment = 3;
  D3DXVECTOR3 m_Direction{0, 0, 0};

 private:
  float MeasureSegment(const TSegment& s) const;
};
