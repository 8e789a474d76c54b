// The ground the units walk on: a regular grid of nodes over one scene object, each node at the
// object's height, linked to its neighbours, with the searches the units and paths ask of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "D3DX9/D3DX9Math.h"

class GeomObject;

struct CUnitNode {
  D3DXVECTOR3 m_Position;
  int m_nWave = 0;
  std::vector<std::pair<float, CUnitNode*>> m_Links;
  float m_fWork;
};

class CUnitNet;

struct NodeCollection {
  CUnitNet* m_pNet;
  std::string m_Name;
  std::vector<CUnitNode*> m_Nodes;
};

class CUnitNet {
 public:
  // The file's header and record sizes and the largest grid it may describe.
  static constexpr size_t kHeaderSize = 52;
  static constexpr size_t kRecordSize = 20;
  static constexpr int kMaxCells = 4096;

  CUnitNet() = default;
  ~CUnitNet();
  CUnitNet(const CUnitNet&) = delete;
  CUnitNet& operator=(const CUnitNet&) = delete;

  void InitNet(float originX, float originY, float width, float depth, int columns, int rows);
  void SetNode(float height, int row, int column);
  bool Load(const std::string& fileName, const uint32_t hash[3]);
  // The file's bytes as Load reads them; a file that fails any check leaves the net empty.
  bool LoadFromBytes(const unsigned char* pData, size_t size, const uint32_t hash[3]);
  void BuildLinks();
  CUnitNode* GetNode(int row, int column) const;
  CUnitNode* GetRandomNode();
  CUnitNode* GetRandomNodeInRing(float lowerBound, float upperBound, const D3DXVECTOR3& centre);
  CUnitNode* FindNearestNode(const D3DXVECTOR3& position);
  CUnitNode* FindStartNode(const D3DXVECTOR3& position, const D3DXVECTOR3& target);
  bool IsCellWalkable(const D3DXVECTOR3& position) const;
  bool FindPath(CUnitNode* pStart, CUnitNode* pGoal, std::vector<CUnitNode*>* pPath, bool thin);
  bool FindPathFromPosition(const D3DXVECTOR3& position, CUnitNode* pGoal, std::vector<CUnitNode*>* pPath, bool thin);
  NodeCollection* FindCollection(const std::string& name);
  NodeCollection* AddCollection(const std::string& name);
  void Clear();

  // The row and column of a position's cell (truncated toward zero).
  void CellOf(float x, float y, int* pRow, int* pColumn) const;
  const std::vector<CUnitNode*>& AllNodes();

  std::vector<std::vector<CUnitNode*>> m_Rows;
  bool m_bAllNodesBuilt = false;
  std::vector<CUnitNode*> m_AllNodes;
  float m_fWidth = 0, m_fDepth = 0;
  float m_fCellSizeY = 0, m_fCellSizeX = 0;
  float m_fOriginX = 0, m_fOriginY = 0;
  int m_nCellsY = 0, m_nCellsX = 0;
  float m_fLowestHeight = 3.4028235e38f, m_fHighestHeight = -3.4028235e38f;
  std::vector<CUnitNode*> m_Wave[2];
  bool m_bFound = false;
  std::vector<NodeCollection*> m_Collections;
};

// A uniform index in 0 .. count - 1 from the shared 15-bit generator (two draws past 32768).
size_t RandomIndex(size_t count);

class CUnitSurface {
 public:
  CUnitSurface() = default;
  ~CUnitSurface();
  CUnitSurface(const CUnitSurface&) = delete;
  CUnitSurface& operator=(const CUnitSurface&) = delete;

  bool Generate(GeomObject* pObject, int cellsX, int cellsY);
  bool LoadForObject(const std::string& fileName, GeomObject* pObject);
  bool GetHeight(float x, float y, D3DXVECTOR3* pOut);
  CUnitNode* FindNodeNear(float x, float y);
  void RemoveObstacleNodes();
  bool IsReady() const { return m_bReady; }
  CUnitNet& GetNet() { return m_Net; }

  // The three hash words of an object's first mesh (the start words without one).
  static void HashObject(GeomObject* pObject, uint32_t hash[3]);

  GeomObject* m_pSourceObject = nullptr;
  bool m_bReady = false;
  std::vector<GeomObject*> m_Obstacles;
  CUnitNet m_Net;

 private:
  void Finish();
};
