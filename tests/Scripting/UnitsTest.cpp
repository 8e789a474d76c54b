// The walk net and its file, splines and paths, and units moving over a small generated net.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <map>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "PackBuilder.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Scripting/CPath.h"
#include "Scripting/CSpline.h"
#include "Scripting/CUnit.h"
#include "Scripting/CUnitLayer.h"
#include "Scripting/CUnitSurface.h"
#include "Scripting/UnitController.h"
#include "Scripting/UnitManager.h"
#include "Scripting/lua_Proxy.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Storage/CResourceStorage.h"
#include "Storage/IStorageFile.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"
#include "Windows/WinCrt.h"
#include "Utils/TuningControl.h"
#include "common/TestSupport.h"

namespace {

using namespace hmtest;


const uint32_t kHash[3] = {1, 2, 3};

struct Record {
  int32_t row, column;
  float height;
};

std::vector<unsigned char> NetFile(uint32_t format, uint32_t version, float width, float depth, int32_t cellsX,
                                   int32_t cellsY, const std::vector<Record>& records) {
  std::vector<unsigned char> b(52, 0);
  auto put = [&b](size_t at, const void* p) { std::memcpy(&b[at], p, 4); };
  put(0, &format);
  put(4, &version);
  for (int k = 0; k < 3; ++k) put(8 + 4 * size_t(k), &kHash[k]);
  const float zero = 0;
  put(20, &width);
  put(24, &depth);
  put(28, &zero);
  put(32, &zero);
  put(36, &zero);
  put(40, &zero);
  put(44, &cellsX);
  put(48, &cellsY);
  for (const Record& r : records) {
    unsigned char rec[20] = {};
    std::memcpy(rec, &r.row, 4);
    std::memcpy(rec + 4, &r.column, 4);
    std::memcpy(rec + 16, &r.height, 4);
    b.insert(b.end(), rec, rec + 20);
  }
  return b;
}

size_t NodeCount(CUnitNet& net) { return net.AllNodes().size(); }

std::string LogSince(size_t mark) { return g_Log.GetText().substr(mark); }

TEST(WalkNetFile, TableOfFiles) {
  const std::vector<Record> two = {{0, 0, 1.0f}, {1, 1, 2.0f}};
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool loads;
    size_t nodes;
    const char* message;
  } cases[] = {
      {"good, the last record ending the file", NetFile(0, 1, 10, 10, 2, 2, two), true, 2, nullptr},
      {"truncated header", std::vector<unsigned char>(30, 0), false, 0, "shorter than its header"},
      {"truncated last record", [&] {
         auto b = NetFile(0, 1, 10, 10, 2, 2, two);
         b.resize(b.size() - 5);
         return b;
       }(), true, 1, nullptr},
      {"other magic", NetFile(0x4D4E4855u, 1, 10, 10, 2, 2, two), false, 0, "bad surface format"},
      {"version 2", NetFile(0, 2, 10, 10, 2, 2, two), false, 0, "header version"},
      {"cells past 4096", NetFile(0, 1, 10, 10, 5000, 2, two), false, 0, "bad cell counts"},
      {"no cells", NetFile(0, 1, 10, 10, 0, 2, two), false, 0, "bad cell counts"},
      {"zero width", NetFile(0, 1, 0, 10, 2, 2, two), false, 0, "bad surface extents"},
      {"infinite depth", NetFile(0, 1, 10, INFINITY, 2, 2, two), false, 0, "bad surface extents"},
      {"duplicate slot", NetFile(0, 1, 10, 10, 2, 2, {{0, 0, 1.0f}, {0, 0, 5.0f}, {2, 2, 3.0f}}), true, 2, nullptr},
      {"records outside the grid", NetFile(0, 1, 10, 10, 2, 2, {{-1, 0, 1.0f}, {0, 3, 1.0f}, {7, 7, 1.0f}}), true, 0,
       nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUnitNet net;
    const size_t mark = g_Log.GetText().size();
    EXPECT_EQ(net.LoadFromBytes(c.bytes.data(), c.bytes.size(), kHash), c.loads);
    EXPECT_EQ(NodeCount(net), c.nodes);
    if (c.message) { EXPECT_NE(LogSince(mark).find(c.message), std::string::npos) << LogSince(mark); }
  }
  // The first record of a slot stays.
  CUnitNet net;
  auto b = NetFile(0, 1, 10, 10, 2, 2, {{0, 0, 1.0f}, {0, 0, 5.0f}});
  ASSERT_TRUE(net.LoadFromBytes(b.data(), b.size(), kHash));
  EXPECT_EQ(net.GetNode(0, 0)->m_Position.z, 1.0f);
  uint32_t other[3] = {1, 2, 4};
  const size_t mark = g_Log.GetText().size();
  EXPECT_FALSE(net.LoadFromBytes(b.data(), b.size(), other));
  EXPECT_NE(LogSince(mark).find("different from hashed"), std::string::npos);
}

// The file as the renderer finds it: through the main storage, read whole.
TEST(WalkNetFile, AFileInTheStorageLoadsWhatItHolds) {
  const std::string folder = MakeTempDir("walknet");
  const std::vector<unsigned char> bytes = NetFile(0, 1, 10, 10, 2, 2, {{0, 0, 1.5f}, {1, 1, 2.5f}, {2, 2, 3.5f}});
  WriteFile(folder + "/Surface.bin", std::string(bytes.begin(), bytes.end()));
  Storage::CDiskStorage disk;
  disk.SetPath(folder);
  Storage::GetMainStorage()->AddStorage(&disk);
  CUnitNet net;
  const size_t mark = g_Log.GetText().size();
  const bool loaded = net.Load("Surface.bin", kHash);
  Storage::GetMainStorage()->RemoveStorage(&disk);
  ASSERT_TRUE(loaded) << LogSince(mark);
  EXPECT_EQ(NodeCount(net), 3u);
  ASSERT_NE(net.GetNode(2, 2), nullptr);
  EXPECT_EQ(net.GetNode(2, 2)->m_Position.z, 3.5f);
  CUnitNet missing;
  EXPECT_FALSE(missing.Load("NoSuchSurface.bin", kHash));
}

// A flat net of 1 x 1 cells, columns 0..cols-1 and rows 0..rows-1, with holes where asked.
void FlatNet(CUnitNet* net, int cols, int rows, const std::vector<std::pair<int, int>>& holes = {}) {
  net->InitNet(0, 0, float(cols - 1), float(rows - 1), cols, rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      bool hole = false;
      for (auto& h : holes) hole = hole || (h.first == r && h.second == c);
      if (!hole) net->SetNode(0, r, c);
    }
  net->BuildLinks();
}

TEST(WalkNet, SearchesAndHeights) {
  CUnitNet row;
  FlatNet(&row, 10, 1);
  EXPECT_TRUE(row.m_Rows.empty()) << "a single row allocates nothing";
  CUnitNet net;
  FlatNet(&net, 10, 3);
  std::vector<CUnitNode*> path;
  ASSERT_TRUE(net.FindPath(net.GetNode(1, 0), net.GetNode(1, 9), &path, true));
  std::vector<float> xs;
  for (CUnitNode* n : path) xs.push_back(n->m_Position.x);
  EXPECT_EQ(xs, (std::vector<float>{0, 2, 4, 6, 8, 9}));
  EXPECT_FALSE(net.FindPath(net.GetNode(1, 1), net.GetNode(1, 1), &path, true));
  // Standing on the goal gives a one-node path.
  path.clear();
  EXPECT_TRUE(net.FindPathFromPosition(D3DXVECTOR3(3, 1, 0), net.GetNode(1, 3), &path, true));
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0], net.GetNode(1, 3));
  // A unit standing on its goal starts from the node under it.
  EXPECT_EQ(net.FindStartNode(D3DXVECTOR3(3, 1, 0), D3DXVECTOR3(3, 1, 0)), net.GetNode(1, 3));
  // No diagonal across the corner of a hole.
  CUnitNet holed;
  FlatNet(&holed, 3, 3, {{0, 1}});
  for (auto& link : holed.GetNode(1, 1)->m_Links) {
    EXPECT_NE(link.second, holed.GetNode(0, 0));
    EXPECT_NE(link.second, holed.GetNode(0, 2));
  }
  // Nearest node from far outside scans every node; from a hole, the ring finds one.
  EXPECT_EQ(net.FindNearestNode(D3DXVECTOR3(1000, 1, 0)), net.GetNode(1, 9));
  EXPECT_EQ(holed.FindNearestNode(D3DXVECTOR3(1.1f, 0.1f, 0)) != nullptr, true);
  // A net of one node far away is still found (the rings reach past the grid).
  CUnitNet lone;
  lone.InitNet(0, 0, 100, 100, 101, 101);
  lone.SetNode(0, 100, 100);
  EXPECT_EQ(lone.FindNearestNode(D3DXVECTOR3(-3, -3, 0)), lone.GetNode(100, 100));
}

TEST(WalkNet, RandomNodesReachTheWholeNet) {
  CUnitNet net;
  FlatNet(&net, 300, 200);
  ASSERT_GT(NodeCount(net), 32768u);
  bool past = false;
  for (int i = 0; i < 200 && !past; ++i) past = net.GetRandomNode()->m_Position.y > 170;
  EXPECT_TRUE(past) << "nodes past index 32767 are drawn";
  // The ring reaches its upper bound and the last row.
  CUnitNet small;
  FlatNet(&small, 11, 11);
  bool far = false;
  for (int i = 0; i < 300 && !far; ++i) {
    CUnitNode* n = small.GetRandomNodeInRing(1, 10, D3DXVECTOR3(0, 0, 0));
    ASSERT_NE(n, nullptr);
    far = n->m_Position.x == 10 || n->m_Position.y == 10;
  }
  EXPECT_TRUE(far);
}

TEST(Splines, LengthsPositionsEndsAndDegenerateInput) {
  CSpline s;
  s.AddPoint(D3DXVECTOR3(0, 0, 0));
  s.AddPoint(D3DXVECTOR3(3, 4, 0));
  D3DXVECTOR3 p;
  ASSERT_TRUE(s.GetPoint(2.5f, &p));
  EXPECT_NEAR(s.m_Points.back().m_fLength, 5.0f, 1e-3f);
  EXPECT_NEAR(p.x, 1.5f, 1e-2f);
  EXPECT_NEAR(s.m_Direction.x, 0.6f, 1e-2f);
  EXPECT_FALSE(s.GetPoint(6, &p));
  // Four equal points: a curve of length 0 whose reads stay finite.
  CBezierCurve c;
  for (int i = 0; i < 4; ++i) c.AddPoint(D3DXVECTOR3(2, 2, 2));
  EXPECT_EQ(c.GetLength(), 0.0f);
  ASSERT_TRUE(c.GetPoint(0, &p));
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  EXPECT_EQ(p, D3DXVECTOR3(2, 2, 2));
  // A fifth point adds a segment starting at half of the first one.
  CBezierCurve d;
  for (int i = 0; i < 5; ++i) d.AddPoint(D3DXVECTOR3(float(i), 0, 0));
  ASSERT_EQ(d.m_Segments.size(), 2u);
  EXPECT_FLOAT_EQ(d.m_Segments[1].m_fStart, d.m_Segments[0].m_fEnd / 2);
  EXPECT_NEAR(d.GetLength(), 4.0f, 0.05f);
}

TEST(Paths, KindsLoopsEndsAndBlends) {
  const size_t mark = g_Log.GetText().size();
  CPath one;
  EXPECT_FALSE(one.BuildCustomPath({D3DXVECTOR3(0, 0, 0)}));
  EXPECT_NE(LogSince(mark).find("not enough points, must be at least 2"), std::string::npos);
  CPath poly;
  ASSERT_TRUE(poly.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0)}));
  EXPECT_EQ(poly.m_nKind, CPath::kPolyline);
  poly.m_bLoop = true;
  float s = 25;
  D3DXVECTOR3 p;
  EXPECT_TRUE(poly.GetPosition(&s, &p));
  EXPECT_FLOAT_EQ(s, 5);
  EXPECT_FLOAT_EQ(p.x, 5);
  CPath smooth;
  ASSERT_TRUE(smooth.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(10, 5, 0),
                                      D3DXVECTOR3(10, 10, 0)}));
  EXPECT_EQ(smooth.m_nKind, CPath::kSmooth);
  s = 0;
  EXPECT_TRUE(smooth.GetPosition(&s, &p));
  EXPECT_NEAR(p.x, 0, 1e-3f);
  s = smooth.GetLength() + 1;
  EXPECT_FALSE(smooth.GetPosition(&s, &p));
  EXPECT_NEAR(p.y, 10, 1e-3f);
  // A line reads true below its length and false from there, at its end.
  CPath line;
  line.m_bUseSurfaceHeights = false;
  line.SetLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 4, 0));
  s = 3.99f;
  EXPECT_TRUE(line.GetPosition(&s, &p));
  s = 4;
  EXPECT_FALSE(line.GetPosition(&s, &p));
  EXPECT_EQ(p, D3DXVECTOR3(0, 4, 0));
  // An arc of sweep pi/2 and radius 2 reads up to just below pi.
  CPath arc;
  arc.m_nKind = CPath::kArc;
  arc.m_fArcRadius = 2;
  arc.m_fArcSweep = float(M_PI) / 2;
  s = 3.14f;
  EXPECT_TRUE(arc.GetPosition(&s, &p));
  s = 3.1416f;
  EXPECT_FALSE(arc.GetPosition(&s, &p));
  // A round path from (10, 0) to (0, 10) turns counter-clockwise through (7.07, 7.07).
  CPath round;
  round.BuildRoundPath(D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 10, 0));
  EXPECT_NEAR(round.m_Curve.m_Points[5].x, 7.07f, 0.01f);
  EXPECT_NEAR(round.m_Curve.m_Points[5].y, 7.07f, 0.01f);
  // A blend onto the end of a path that does not loop succeeds (its last sample lies on it).
  CPath old;
  old.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 10, 0)});
  CPath target;
  target.BuildCustomPath({D3DXVECTOR3(0, 20, 0), D3DXVECTOR3(0, 11, 0)});
  float join = 0;
  EXPECT_TRUE(old.BuildIntermediatePath(10.0f * 0.999f, &target, &join, 3));
  EXPECT_LE(join, target.GetLength());
  CPath straight;
  straight.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 10, 0)});
  EXPECT_TRUE(straight.BuildIntermediatePath(5, &target, &join, 0));
  EXPECT_EQ(straight.m_nKind, CPath::kLine);
  EXPECT_NEAR(straight.m_LineEnd.y, 11, 1e-3f);
  // A net path without a goal leaves no old route behind.
  CPath gone;
  gone.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 10, 0)});
  EXPECT_FALSE(gone.BuildPath(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(5, 5, 0)));
  EXPECT_EQ(gone.m_nKind, CPath::kNone);
}

// ---- units on a generated net ----

struct UnitSpec {
  const char* name;
  float half;  // half the mesh's extent: its radius
};

class UnitsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyGlobalTimer();
    g_nUseDebugTimer = 1;
    GetGlobalTimer()->SetSpeed(0.04f);
    m_Folder = MakeTempDir("units");
    m_Disk.SetPath(m_Folder);
    m_Scene.reset(new Scene(nullptr));
    Storage::CResourceStorage resources;
    for (const char* name : {"UnitUtil.lua", "Units.lua"}) {
      Storage::IStorageFile* f = resources.Open(name);
      ASSERT_NE(f, nullptr);
      std::string text(size_t(f->GetSize()), '\0');
      f->Read(&text[0], f->GetSize());
      resources.Close(f);
      m_Scripts[name] = text;
    }
    WriteFile(m_Folder + "/UnitUtil.lua", m_Scripts["UnitUtil.lua"]);
  }
  void TearDown() override {
    m_Controller.reset();
    m_Layer.reset();
    m_Scene.reset();
    DestroyGlobalTimer();
    g_nUseDebugTimer = 0;
  }
  // A ground of side 2 * extent at height 0, optionally with a square hole (a pond) of half side
  // hole about (hx, hy).
  void AddGround(float extent, float hole = 0, float hx = 0, float hy = 0) {
    ScenePack::Scene pack;
    ScenePack::GeomObject* g = pack.add_geomobject();
    SetProperties(g->mutable_object(), "Walk_surface_01", "", Translation(0, 0, 0));
    ScenePack::MeshFrame* f = g->add_meshframe();
    f->set_time(0);
    if (hole <= 0) {
      SetQuadMesh(f->add_mesh(), "", -extent, -extent, extent, extent);
    } else {
      SetQuadMesh(f->add_mesh(), "", -extent, -extent, extent, hy - hole);
      SetQuadMesh(f->add_mesh(), "", -extent, hy + hole, extent, extent);
      SetQuadMesh(f->add_mesh(), "", -extent, hy - hole, hx - hole, hy + hole);
      SetQuadMesh(f->add_mesh(), "", hx + hole, hy - hole, extent, hy + hole);
    }
    Add(new GeomObject(pack.geomobject(0), m_Scene.get()), nullptr);
  }
  void AddUnitObjects(const std::string& name, float half, float x, float y) {
    ScenePack::Scene pack;
    ScenePack::GeomObject* g = pack.add_geomobject();
    SetProperties(g->mutable_object(), name + "_mesh", "", Translation(0, 0, 0));
    ScenePack::MeshFrame* f = g->add_meshframe();
    f->set_time(0);
    SetQuadMesh(f->add_mesh(), "", -half, -half, half, half, -1);
    Object* dummy = Add(new Object(name + "_dummy"), nullptr);
    dummy->SetLocalMatrix(Translation(x, y, 0));
    Add(new GeomObject(pack.geomobject(0), m_Scene.get()), dummy);
  }
  template <class T>
  T* Add(T* p, Object* parent) {
    if (parent) parent->AddChild(p);
    m_Scene->AddObject(p);
    return p;
  }
  void UpdateScene() {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (Object* c : m_Scene->m_pRoot->m_Children) c->Update(identity);
  }
  void Start(const std::string& units) {
    UpdateScene();
    WriteFile(m_Folder + "/Units.lua", units);
    m_Mark = g_Log.GetText().size();
    m_Layer.reset(new CUnitLayer);
    m_Controller.reset(new UnitController);
    m_Controller->SetScriptStorage(&m_Disk);
    m_Controller->m_pUnitLayer = m_Layer.get();
    m_Controller->Init(m_Scene.get(), &m_Tuning, "Units.lua", "UnitSurface.bin");
    ASSERT_TRUE(m_Controller->m_bInitialized) << Log();
  }
  UnitManager* Manager() { return CUnitLayer::Manager(*m_Controller); }
  void Frame() {
    GetGlobalTimer()->Update();
    CUnitLayer::UpdateUnits(*m_Controller);
    m_Controller->GetProxy()->OnRender(m_Controller->m_pLuaState);
    UpdateScene();
  }
  CUnit* Unit(const std::string& name) { return Manager()->FindUnit(name); }
  std::string Log() const { return g_Log.GetText().substr(m_Mark); }
  // The closest approach of two units' centres over the frames, as a share of their radii.
  float ClosestShare(const std::string& a, const std::string& b, int frames) {
    float share = FLT_MAX;
    for (int i = 0; i < frames; ++i) {
      Frame();
      CUnit *p = Unit(a), *q = Unit(b);
      const float dx = p->m_Position.x - q->m_Position.x, dy = p->m_Position.y - q->m_Position.y;
      share = std::min(share, std::sqrt(dx * dx + dy * dy) / (p->m_fRadius + q->m_fRadius));
    }
    return share;
  }

  std::string m_Folder;
  Storage::CDiskStorage m_Disk;
  std::map<std::string, std::string> m_Scripts;
  std::unique_ptr<Scene> m_Scene;
  TuningControl m_Tuning;
  std::unique_ptr<CUnitLayer> m_Layer;
  std::unique_ptr<UnitController> m_Controller;
  size_t m_Mark = 0;
};

// Two walkers with targets given per name; a third optional stander.
std::string WalkersScript(const std::string& extra) {
  return "UnitSurface = 'Walk_surface_01'\nWidthCells = 40\nHeightCells = 40\n"
         "Targets = {}\n"
         "function Unit:Walker()\n"
         "  local t = Targets[self:GetName()]\n"
         "  self:SetSpeed(2)\n"
         "  if t then\n"
         "    repeat self:FollowPath(t[1], t[2], t[3]) coroutine.yield() until self:OnPosition()\n"
         "  end\n"
         "  while true do coroutine.yield() end\n"
         "end\n"
         "function Unit:Stand() while true do coroutine.yield() end end\n"
         "function lua_Proxy:Init() self:GetScene() end\n"
         "function lua_Proxy:Render() end\n"
         "function UnitManager:Init()\n" +
         extra + "end\n";
}

TEST_F(UnitsWorld, GeneratedNetCoversTheGroundAndLeavesTheHole) {
  AddGround(20, 4);
  Start(WalkersScript(""));
  CUnitSurface& s = m_Layer->m_Surface;
  ASSERT_TRUE(s.IsReady());
  D3DXVECTOR3 p;
  EXPECT_TRUE(s.GetHeight(-15, -15, &p));
  EXPECT_NEAR(p.z, 0, 1e-4f);
  EXPECT_FALSE(s.GetHeight(0, 0, &p));
  EXPECT_FALSE(s.GetNet().IsCellWalkable(D3DXVECTOR3(0, 0, 0)));
  EXPECT_TRUE(s.GetNet().IsCellWalkable(D3DXVECTOR3(10, 10, 0)));
}

TEST_F(UnitsWorld, AvoidanceCases) {
  struct Case {
    const char* name;
    D3DXVECTOR3 a, b, ta, tb;
    bool bStands;
    float minShare;
  } cases[] = {
      {"head-on", {-12, 0.3f, 0}, {12, -0.3f, 0}, {12, 0.3f, 0}, {-12, -0.3f, 0}, false, 0.09f},
      {"crossing", {-12, 0, 0}, {0, -12, 0}, {12, 0, 0}, {0, 12, 0}, false, 0.09f},
      {"blocked by one standing", {-12, 0, 0}, {0, 0, 0}, {12, 0, 0}, {0, 0, 0}, true, 0.09f},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unit names count their uses for the whole process: each case names its own.
    const std::string a = "A" + std::to_string(round), b = "B" + std::to_string(round);
    ++round;
    TearDown();
    SetUp();
    AddGround(20);
    AddUnitObjects("A", 0.5f, c.a.x, c.a.y);
    AddUnitObjects("B", 0.5f, c.b.x, c.b.y);
    const std::string init = "  local a = self:AddUnit('A_dummy', 'A_mesh', '" + a + "', 'Walker')\n" +
                             "  local b = self:AddUnit('B_dummy', 'B_mesh', '" + b + "', '" +
                             (c.bStands ? "Stand" : "Walker") + "')\n" +
                             "  a:AllowAvoidingCollisions(true) b:AllowAvoidingCollisions(true)\n" +
                             "  Targets." + a + " = {" + std::to_string(c.ta.x) + "," + std::to_string(c.ta.y) + ",0}\n" +
                             "  Targets." + b + " = {" + std::to_string(c.tb.x) + "," + std::to_string(c.tb.y) + ",0}\n";
    Start(WalkersScript(init));
    ASSERT_NE(Unit(a), nullptr);
    const float share = ClosestShare(a, b, 1500);
    EXPECT_GE(share, c.minShare);
    for (const std::string& n : {a, b}) {
      const D3DXVECTOR3& p = Unit(n)->m_Position;
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
    const D3DXVECTOR3 d = Unit(a)->m_Position - c.ta;
    EXPECT_LT(std::sqrt(d.x * d.x + d.y * d.y), 2.0f) << "A reaches its goal";
  }
}

TEST_F(UnitsWorld, CoincidentUnitsSeparateWithFinitePositions) {
  AddGround(20);
  AddUnitObjects("A", 0.5f, 0, 0);
  AddUnitObjects("B", 0.5f, 0, 0);
  Start(WalkersScript("  self:AddUnit('A_dummy', 'A_mesh', 'CA', 'Walker')\n"
                      "  self:AddUnit('B_dummy', 'B_mesh', 'CB', 'Walker')\n"
                      "  Targets.CA = {10, 0, 0} Targets.CB = {-10, 0, 0}\n"));
  for (int i = 0; i < 400; ++i) Frame();
  for (const char* n : {"CA", "CB"}) {
    const D3DXVECTOR3& p = Unit(n)->m_Position;
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << n;
  }
  const D3DXVECTOR3 d = Unit("CA")->m_Position - Unit("CB")->m_Position;
  EXPECT_GT(D3DXVec3Length(&d), 1.0f);
}

TEST_F(UnitsWorld, MovementLaws) {
  AddGround(20);
  AddUnitObjects("A", 0.5f, 0, 0);
  Start(WalkersScript("  self:AddUnit('A_dummy', 'A_mesh', 'MA', 'Stand')\n"));
  ASSERT_NE(Unit("MA"), nullptr);
  CUnit& u = *Unit("MA");
  // Yaw of a heading: 0 along -y, growing counter-clockwise; a zero heading gives pi/2.
  EXPECT_NEAR(CUnit::YawOf(D3DXVECTOR3(0, -1, 0)), 0, 1e-5f);
  EXPECT_NEAR(CUnit::YawOf(D3DXVECTOR3(1, 0, 0)), float(M_PI) / 2, 1e-5f);
  EXPECT_NEAR(CUnit::YawOf(D3DXVECTOR3(0, 0, 0)), float(M_PI) / 2, 1e-5f);
  // Automatic speed: minimum at the start, maximum in the middle.
  u.m_Path.SetLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(40, 0, 0));
  u.m_bUseAcceleration = true;
  u.m_fMinSpeed = 1, u.m_fMaxSpeed = 5;
  u.m_fPathPosition = 0;
  u.UpdateSpeed();
  EXPECT_FLOAT_EQ(u.m_fSpeed, 1);
  u.m_fPathPosition = 20;
  u.UpdateSpeed();
  EXPECT_FLOAT_EQ(u.m_fSpeed, 5);
  // A minimum of 0 still leaves the start.
  u.m_fMinSpeed = 0;
  u.m_fPathPosition = 0;
  u.UpdateSpeed();
  EXPECT_GT(u.m_fSpeed, 0);
  // Equal limits with rotation acceleration: the turn rate stays finite.
  u.m_bUseRotAcceleration = true;
  u.m_fMinSpeed = u.m_fMaxSpeed = 3;
  u.m_fDt = 0.04f;
  u.m_fYaw = 0;
  EXPECT_TRUE(std::isfinite(u.RotateTowards(1)));
  // Turning toward a point straight above keeps a finite yaw.
  u.m_bUseRotAcceleration = false;
  u.m_fYaw = 1;
  u.TurnTowards(u.m_Position + D3DXVECTOR3(0, 0, 5));
  EXPECT_TRUE(std::isfinite(u.m_fYaw));
  // Manual speed approaches the destination speed and stops there.
  u.m_bUseAcceleration = true;
  u.m_nAccelerationType = 2;
  u.m_fMinSpeed = 0, u.m_fMaxSpeed = 4, u.m_fDestSpeed = 2, u.m_fSpeed = 0;
  for (int i = 0; i < 100; ++i) u.UpdateSpeed();
  EXPECT_FLOAT_EQ(u.m_fSpeed, 2);
}

// A walker with a leg (hip, then a shin as long as the hip is high) turns about the foot it stands
// on: the foot keeps its place on the ground while the root goes round it; a foot off the ground
// leaves the turn about the root; a placement puts the root where it is placed.
TEST_F(UnitsWorld, ATurningWalkerPivotsAboutItsPlantedFoot) {
  AddGround(20);
  AddUnitObjects("W", 0.3f, 2, 3);
  Object* armature = Add(new Object("W_armature"), m_Scene->FindObject("W_dummy"));
  armature->SetLocalMatrix(Translation(0, 0, 0));
  Object* hip = Add(new Object("W_hip"), armature);
  hip->SetLocalMatrix(Translation(0.1f, 0.25f, 0.5f));
  Object* shin = Add(new Object("W_shin"), hip);
  shin->SetLocalMatrix(Translation(0, 0, -0.25f));
  Start(WalkersScript(
      "  local u = self:AddUnit('W_dummy', 'W_mesh', 'W', 'Stand')\n"
      "  u:AddSkeletalAnimation('Move', 'W_armature', 'W_mesh', 0, 30)\n"
      "  u:AddSpeedDependentAnimation('Move', 1)\n"));
  ASSERT_NE(Unit("W"), nullptr);
  CUnit& u = *Unit("W");
  auto foot = [&] {
    UpdateScene();
    u.m_pRootDummy->UpdateHierarchy();
    D3DXVECTOR3 end;
    D3DXVec3TransformCoord(&end, shin->GetLocalPosition(), &shin->m_WorldMatrix);
    return end;
  };
  auto face = [&](float yaw) {
    u.TurnAtOnce(u.m_Position + D3DXVECTOR3(std::sin(yaw), -std::cos(yaw), 0));
    return foot();
  };
  const D3DXVECTOR3 planted = face(0);
  ASSERT_NEAR(planted.z, 0, 1e-4f);
  for (int i = 1; i <= 30; ++i) {
    const D3DXVECTOR3 f = face(0.05f * float(i));
    EXPECT_NEAR(f.x, planted.x, 1e-4f) << i;
    EXPECT_NEAR(f.y, planted.y, 1e-4f) << i;
  }
  const D3DXVECTOR3 root(u.m_pRootDummy->m_LocalMatrix._41, u.m_pRootDummy->m_LocalMatrix._42, 0);
  EXPECT_GT(std::hypot(root.x - u.m_Position.x, root.y - u.m_Position.y), 0.1f) << "the root went round the foot";
  // Lifted, the foot goes round the root.
  hip->SetLocalMatrix(Translation(0.1f, 0.25f, 0.7f));
  const D3DXVECTOR3 lifted = face(1.5f);
  const D3DXMATRIX before = u.m_pRootDummy->m_LocalMatrix;
  const D3DXVECTOR3 turned = face(2.0f);
  EXPECT_GT(std::hypot(turned.x - lifted.x, turned.y - lifted.y), 0.1f);
  EXPECT_FLOAT_EQ(u.m_pRootDummy->m_LocalMatrix._41, before._41);
  EXPECT_FLOAT_EQ(u.m_pRootDummy->m_LocalMatrix._42, before._42);
  // A placement is drawn where it is.
  hip->SetLocalMatrix(Translation(0.1f, 0.25f, 0.5f));
  u.m_Position = D3DXVECTOR3(-5, -6, 0);
  face(2.5f);
  EXPECT_FLOAT_EQ(u.m_pRootDummy->m_LocalMatrix._41, -5);
  EXPECT_FLOAT_EQ(u.m_pRootDummy->m_LocalMatrix._42, -6);
}

TEST_F(UnitsWorld, DeletingUnitsFromTheirOwnCoroutines) {
  AddGround(20);
  AddUnitObjects("A", 0.5f, -5, 0);
  AddUnitObjects("B", 0.5f, 5, 0);
  const std::string script =
      "UnitSurface = 'Walk_surface_01'\nWidthCells = 20\nHeightCells = 20\n"
      "function Unit:Quit() coroutine.yield() Manager:DeleteUnit(self:GetName()) coroutine.yield() end\n"
      "function Unit:Other() coroutine.yield() Manager:DeleteUnit('A') while true do coroutine.yield() end end\n"
      "function lua_Proxy:Init() self:GetScene() end\nfunction lua_Proxy:Render() end\n"
      "function UnitManager:Init()\n"
      "  self:AddUnit('A_dummy', 'A_mesh', 'A', 'Quit')\n  self:AddUnit('B_dummy', 'B_mesh', 'B', 'Other')\n"
      "end\n";
  Start(script);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(Unit("A"), nullptr);
  ASSERT_NE(Unit("B"), nullptr);
  // The global stays and answers with an error, never touching freed memory.
  lua_State* L = m_Controller->m_pLuaState;
  ASSERT_NE(luaL_loadstring(L, "return A:GetName()"), 1);
  EXPECT_NE(lua_pcall(L, 0, 1, 0), 0);
  lua_pop(L, 1);
}

TEST_F(UnitsWorld, DeadCoroutineIsLoggedOnce) {
  AddGround(20);
  AddUnitObjects("A", 0.5f, 0, 0);
  Start(WalkersScript("  self:AddUnit('A_dummy', 'A_mesh', 'DA', 'Missing')\n"));
  for (int i = 0; i < 50; ++i) Frame();
  const std::string log = Log();
  size_t n = 0;
  for (size_t at = log.find("Error while updating units"); at != std::string::npos;
       at = log.find("Error while updating units", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << log;
}

TEST_F(UnitsWorld, ScriptFacingFaults) {
  AddGround(20);
  AddUnitObjects("A", 0.5f, 0, 0);
  AddUnitObjects("B", 0.5f, 3, 0);
  Start(WalkersScript("  self:AddUnit('A_dummy', 'A_mesh', 'FA', 'Stand')\n"
                      "  self:AddUnit('B_dummy', 'B_mesh', 'FB', 'Stand')\n"
                      "  self:AddCustomPathPoint(0, 0, 0) self:AddCustomPathPoint(5, 0, 0)\n"
                      "  self:BuildCustomPath('P', 'Points')\n"
                      "  self:AddCustomPathPoint(0, 0, 0)\n"
                      "  self:RebuildCustomPath('P', 'Points')\n"));
  // A rebuild that fails keeps the path it had.
  CPath* p = Manager()->FindCustomPath("P");
  ASSERT_NE(p, nullptr);
  EXPECT_FLOAT_EQ(p->GetLength(), 5);
  CUnit& a = *Unit("FA");
  CUnit& b = *Unit("FB");
  // A unit is never pushed off the walk surface.
  EXPECT_FALSE(b.TrySetPosition(D3DXVECTOR3(500, 500, 0)));
  EXPECT_NEAR(b.m_Position.x, 3, 1e-4f);
  // A push of a unit already beside the line of travel stays finite.
  a.m_bPushLowerPriority = true;
  a.m_nPriority = 10;
  a.m_Heading = D3DXVECTOR3(0, 1, 0);
  b.m_Position = D3DXVECTOR3(3, 0.1f, 0);
  a.PushFromPath(b);
  EXPECT_TRUE(std::isfinite(b.m_Position.x) && std::isfinite(b.m_Position.y));
  // A plain dummy is left alone; the geometry under it is hidden and shown.
  a.ShowUnit(false);
  EXPECT_FALSE(a.m_pMesh->IsVisible());
  a.ShowUnit(true);
  EXPECT_TRUE(a.m_pMesh->IsVisible());
  // A destination off the net: on position for the script, logged once however often asked.
  lua_State* L = m_Controller->m_pLuaState;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(luaL_dostring(L, "FA:FollowPath(900, 900, 0) assert(FA:OnPosition())"), 0) << lua_tostring(L, -1);
    Frame();
  }
  const std::string log = Log();
  size_t n = 0;
  for (size_t at = log.find("no path over the walk surface"); at != std::string::npos;
       at = log.find("no path over the walk surface", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << log;
}

TEST_F(UnitsWorld, RepeatedAddUnitClonesWithPostfixes) {
  AddGround(20);
  AddUnitObjects("Rabbit", 0.2f, 0, 0);
  Start(WalkersScript("  for i = 1, 3 do self:AddUnit('Rabbit_dummy', 'Rabbit_mesh', '_Rabbit', 'Stand') end\n"));
  EXPECT_NE(Unit("_Rabbit"), nullptr);
  EXPECT_NE(Unit("_Rabbit_mesh_01"), nullptr);
  ASSERT_NE(Unit("_Rabbit_mesh_02"), nullptr);
  EXPECT_EQ(Unit("_Rabbit_mesh_02")->m_pRootDummy->GetName(), "Rabbit_dummy_02");
  EXPECT_NE(m_Scene->GetGeomObject("Rabbit_mesh_02"), nullptr);
  // Priorities follow creation, in list order.
  int last = 0;
  for (CUnit* u : Manager()->m_Units) {
    EXPECT_GT(u->m_nPriority, last);
    last = u->m_nPriority;
  }
}

TEST_F(UnitsWorld, CloneKeepsTheCullingBoxOfItsScale) {
  AddGround(20);
  AddUnitObjects("Hare", 0.5f, 0, 0);
  Start(WalkersScript("  self:AddUnit('Hare_dummy', 'Hare_mesh', 'Hare', 'Stand')\n"
                      "  Hare:SetBoundingBoxScale(3)\n"
                      "  assert(self:Clone('Hare', '_2', 'Stand'))\n"));
  CUnit* pSource = Unit("Hare");
  CUnit* pClone = Unit("Hare_2");
  ASSERT_NE(pSource, nullptr);
  ASSERT_NE(pClone, nullptr) << Log();
  EXPECT_EQ(pClone->m_fBoundingBoxScale, 3.0f);
  ASSERT_EQ(pClone->m_BoxCorners.size(), 8u);
  // A box of side 1 scaled 3 spans 3 about its centre.
  EXPECT_FLOAT_EQ(pClone->m_BoxCorners[6].x - pClone->m_BoxCorners[0].x, 3.0f);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(pClone->m_BoxCorners[i].x, pSource->m_BoxCorners[i].x) << i;
    EXPECT_FLOAT_EQ(pClone->m_BoxCorners[i].y, pSource->m_BoxCorners[i].y) << i;
  }
}

// The product scene's own unit script over a garden with the pack's names: ten minutes of
// scene time on the debug clock.
TEST_F(UnitsWorld, SoakOfTheSceneUnits) {
  crt_srand(1);  // the walks follow the random sequence: the same one whatever ran before
  AddGround(30, 5, 6, 9);  // a pond beside the bench
  const UnitSpec people[] = {{"Son", 0.3f}, {"Daughter", 0.25f}, {"Father_sit", 0.35f}, {"Mother_sit", 0.35f},
                             {"Father_hug", 0.35f}, {"Mother_hug", 0.35f}, {"Dog_sit", 0.4f}, {"Dog_eat", 0.4f},
                             {"Rabbit_01", 0.15f}};
  float x = -8;
  for (const UnitSpec& s : people) {
    AddUnitObjects(s.name, s.half, x, std::string(s.name).find("hug") != std::string::npos ? 3.0f : 0.0f);
    if (std::string(s.name).find("_sit") == std::string::npos) x += 2;
  }
  Start(m_Scripts["Units.lua"]);
  ASSERT_GE(Manager()->m_Units.size(), 12u) << Log();
  const size_t logAtStart = g_Log.GetText().size();
  CUnitSurface& surface = m_Layer->m_Surface;
  int overlaps = 0;
  const size_t units = Manager()->m_Units.size();
  int luaKbAtOneMinute = 0;
  std::map<std::string, float> walked;
  std::map<std::string, D3DXVECTOR3> last;
  for (CUnit* u : Manager()->m_Units) last[u->m_Name] = u->m_Position;
  for (int frame = 0; frame < 15000; ++frame) {  // 600 s at 25 frames a second
    Frame();
    for (CUnit* u : Manager()->m_Units) {
      const D3DXVECTOR3 d = u->m_Position - last[u->m_Name];
      walked[u->m_Name] += D3DXVec3Length(&d);
      last[u->m_Name] = u->m_Position;
    }
    if (frame == 1500) {
      lua_gc(m_Controller->m_pLuaState, LUA_GCCOLLECT, 0);
      luaKbAtOneMinute = lua_gc(m_Controller->m_pLuaState, LUA_GCCOUNT, 0);
    }
    if (frame % 25 != 0) continue;
    const auto& units = Manager()->m_Units;
    for (CUnit* u : units) {
      D3DXVECTOR3 p = u->m_Position;
      // On the surface: inside a whole cell, or (at an edge) within the two cell sizes of a node.
      bool on = surface.GetHeight(p.x, p.y, &p);
      if (!on) {
        CUnitNode* n = surface.GetNet().FindNearestNode(p);
        const D3DXVECTOR3 d = n ? n->m_Position - p : D3DXVECTOR3(FLT_MAX, 0, 0);
        on = D3DXVec3Length(&d) <= surface.GetNet().m_fCellSizeX + surface.GetNet().m_fCellSizeY;
      }
      ASSERT_TRUE(on) << u->m_Name << " left the surface at frame " << frame << ": " << p.x << ", " << p.y;
      for (CUnit* v : units) {
        if (v <= u || u->m_fRadius <= 0 || v->m_fRadius <= 0) continue;
        if (!u->m_bPositionFromSurface && !v->m_bPositionFromSurface) continue;  // both placed by the pack
        const float dx = p.x - v->m_Position.x, dy = p.y - v->m_Position.y;
        if (std::sqrt(dx * dx + dy * dy) < 0.1f * (u->m_fRadius + v->m_fRadius)) ++overlaps;
      }
    }
  }
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(Manager()->m_Units.size(), units);
  // The children and the rabbits get about; the parents and the dog stay put.
  EXPECT_GT(walked["Son"], 60.0f);
  EXPECT_GT(walked["Daughter"], 60.0f);
  EXPECT_GT(walked["Rabbit"], 30.0f);
  EXPECT_EQ(walked["Father_sit"], 0.0f);
  EXPECT_EQ(walked["Dog_sit"], 0.0f);
  // The walkers face where they go: the pack's models look along their local +y.
  CUnit* son = Unit("Son");
  ASSERT_NE(son, nullptr);
  const D3DXMATRIX& m = son->m_pRootDummy->m_LocalMatrix;
  EXPECT_GT(m._21 * son->m_Heading.x + m._22 * son->m_Heading.y, 0.5f);
  lua_gc(m_Controller->m_pLuaState, LUA_GCCOLLECT, 0);
  EXPECT_LT(lua_gc(m_Controller->m_pLuaState, LUA_GCCOUNT, 0), luaKbAtOneMinute + 64) << "the scripts' memory grows";
  const std::string log = g_Log.GetText().substr(logAtStart);
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 100) << log.substr(0, 3000);
  EXPECT_EQ(Log().find("Error"), std::string::npos) << Log().substr(0, 3000);
}

}  // namespace
