// The flight of one butterfly: a random chain of Hermite segments that enters a vertical
// cylinder at its rim, wanders inside a height band around the centre, avoids forbidden boxes
// and ends with the first point outside the rim; flown at a constant arc-length speed.
#pragma once

#include <vector>

#include "D3DX9/D3DX9Math.h"

class CButterflyPath {
 public:
  struct TBox {
    D3DXVECTOR3 m_Min, m_Max;
  };
  struct TPose {
    D3DXVECTOR3 m_Position;
    D3DXVECTOR3 m_Direction;  // unit length
  };

  // Most points before the path starts again, and attempts per new point.
  static constexpr size_t kMaxPoints = 500;
  static constexpr int kSegmentAttempts = 10;
  // Steps of a new segment tested against the forbidden boxes (both ends included).
  static constexpr int kBoxSamples = 10;
  // Segment additions before the generation gives up and flies a straight chord (a height band
  // of 0 accepts almost no new point).
  static constexpr int kMaxSegmentCalls = 4000;
  // The start point lies this far inside the rim: a smaller radius has no inside.
  static constexpr float kRimInset = 0.01f;

  CButterflyPath(float speed, float tangentLength, float stepLength);

  // A point just inside the rim at a random angle and height in the band.
  D3DXVECTOR3 RandomStartPoint();
  // Builds the whole path; a cylinder without room for a random path gets a straight chord
  // from the rim across the centre to just outside the opposite rim.
  void Generate();
  bool AddSegment();
  // Position and direction at t seconds since the start; with the flag, asking beyond the end
  // sets the finished flag.
  TPose Evaluate(float t, bool flag);
  // Position on the path, oriented along the flight, banked into turns.
  D3DXMATRIX GetMatrix(float t);

  // The last cumulative length over the speed (the path is generated first).
  float GetDuration();
  bool IsFinished() const { return m_bFinished; }
  // Whether the last generation fell back to the straight chord.
  bool IsChord() const { return m_bChord; }

  std::vector<D3DXVECTOR3> m_Points;
  std::vector<D3DXVECTOR3> m_Tangents;
  std::vector<float> m_Lengths;
  D3DXVECTOR3 m_AreaCentre{0, 0, 0};
  float m_fAreaRadius = 0;
  float m_fAreaHeight = 0;
  std::vector<TBox> m_ForbiddenBoxes;
  float m_fSpeed;
  float m_fTangentLength;
  float m_fStepLength;
  float m_fLastRoll = 0;
  bool m_bFinished = false;
  float m_fCachedStart = 0, m_fCachedEnd = 0;
  int m_nCachedSegment = 0;

 private:
  void Restart();
  void MakeChord();
  // The length of the Hermite segment from (a, ta) to (b, tb), summed over 100 samples.
  static float SegmentLength(const D3DXVECTOR3& a, const D3DXVECTOR3& ta, const D3DXVECTOR3& b, const D3DXVECTOR3& tb);
  D3DXVECTOR3 PositionAt(float t, bool flag);
  bool UsableCylinder() const;

  D3DXMATRIX m_LastBasis;
  bool m_bChord = false;
};
