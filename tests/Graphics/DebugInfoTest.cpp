// The debug overlay: its font search, immediate text on the device, and its world-space shapes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include "FontBuilder.h"
#include "Graphics/CDebugInfo.h"
#include "Graphics/CDeviceStateCache.h"
#include "common/HeadlessDevice.h"
#include "Utils/CLogFile.h"
#include "common/TestSupport.h"

namespace {

// Runs the overlay's constructor in a working directory of the test's choosing.
class InDirectory {
 public:
  // The working directory belongs to the whole process, so the old one is remembered here and
  // restored by the destructor. If it cannot be read, "/" stands in for it.
  explicit InDirectory(const std::string& dir) {
    char buf[4096];
    m_Old = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(m_Old.c_str()), 0); }

 private:
  std::string m_Old;
};

// Counts matches by restarting the search one character after each hit, so overlapping matches
// count too: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DebugOverlay : public hmtest::HeadlessDeviceTest {
 protected:
  // Builds an overlay in a fresh directory that holds the tiny test font under the given name, or
  // no font at all when the name is empty. The file has to be there before the constructor runs,
  // because that is when fonts are looked up. The return value is built before cd is destroyed, so
  // the constructor still sees the temporary directory.
  std::unique_ptr<CDebugInfo> Make(const std::string& fontFile) {
    const std::string dir = hmtest::MakeTempDir("debuginfo");
    if (!fontFile.empty()) hmtest::WriteFile(dir + "/" + fontFile, hmtest::TinyFont().Bytes());
    InDirectory cd(dir);
    return std::make_unique<CDebugInfo>();
  }
  // Pixels lie row by row, so y is scaled by the buffer width. The mask drops the top byte,
  // leaving red, green and blue to compare.
  DWORD At(const std::vector<DWORD>& px, int x, int y) { return px[y * kWidth + x] & 0x00FFFFFF; }
};

TEST_F(DebugOverlay, WithoutFontFilesItLogsOnceAndDrawsNothing) {
  // The log is shared by the process, so the search starts at its present end and skips messages
  // from earlier overlays.
  const size_t before = g_Log.GetText().size();
  std::unique_ptr<CDebugInfo> info = Make("");
  EXPECT_EQ(Count(g_Log.GetText().substr(before), "CDebugInfo: FAILED to find any fonts\n"), 1u);
  ClearBackBuffer(0xFF000000);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  // The last argument asks for immediate drawing, which has to be harmless when no font was
  // loaded.
  info->AddText(10, 10, "AV", D3DXCOLOR(1, 1, 1, 1), true);
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  for (DWORD c : ReadBackBuffer()) ASSERT_EQ(c & 0xFFFFFF, 0u);
}

TEST_F(DebugOverlay, FindsTheSmallFontElseTheWesternOne) {
  for (const char* file : {"SmallFont.fnt", "NewFont.fnt"}) {
    SCOPED_TRACE(file);
    const size_t before = g_Log.GetText().size();
    std::unique_ptr<CDebugInfo> info = Make(file);
    EXPECT_EQ(g_Log.GetText().find("FAILED to find any fonts", before), std::string::npos);
    EXPECT_TRUE(info->GetFont().GetGlyphs()['A'].m_bDefined);
    EXPECT_EQ(info->AddText(0, 0, "AV", D3DXCOLOR(1, 1, 1, 1)), 17);
    // Without the immediate flag the text is queued as one item, so no scene is needed here.
    EXPECT_EQ(info->GetQueuedText().GetItems().size(), 1u);
  }
}

TEST_F(DebugOverlay, EachImmediateTextDrawsOnlyItself) {
  std::unique_ptr<CDebugInfo> info = Make("SmallFont.fnt");
  ClearBackBuffer(0xFF000000);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  info->AddText(10, 10, "A", D3DXCOLOR(1, 0, 0, 1), true);
  // Wiping the first letter between the two calls is what makes the check work: if the second call
  // still held the first text, it would paint it again on the clean buffer.
  ClearBackBuffer(0xFF000000);
  info->AddText(40, 40, "A", D3DXCOLOR(0, 1, 0, 1), true);
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  const std::vector<DWORD> px = ReadBackBuffer();
  // Both samples lie 5 right of and 8 below their text's position, on the letter's body: (10, 10)
  // gives (15, 18) and (40, 40) gives (45, 48).
  EXPECT_EQ(At(px, 15, 18), 0u) << "the first text was drawn again";
  EXPECT_EQ(At(px, 45, 48), 0x00FF00u);
  EXPECT_EQ(info->GetImmediateText().GetItems().size(), 1u);
  EXPECT_TRUE(info->GetQueuedText().GetItems().empty());
}

TEST_F(DebugOverlay, AnEmptyImmediateTextChangesNothing) {
  std::unique_ptr<CDebugInfo> info = Make("SmallFont.fnt");
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // Gives both states known values, so that a change made by either empty text would show in the
  // reads after the scene.
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  pCache->SetRenderState(D3DRS_LIGHTING, TRUE);
  ClearBackBuffer(0xFF000000);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  info->AddText(10, 10, "", D3DXCOLOR(1, 1, 1, 1), true);
  info->AddTextAligned(10, 10, 0.5f, 0.5f, "", D3DXCOLOR(1, 1, 1, 1), true);
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  EXPECT_EQ(pCache->GetRenderState(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE));
  EXPECT_EQ(pCache->GetRenderState(D3DRS_LIGHTING), static_cast<DWORD>(TRUE));
  EXPECT_EQ(info->GetImmediateText().GetQuadCount(), 0u);
  for (DWORD c : ReadBackBuffer()) ASSERT_EQ(c & 0xFFFFFF, 0u);
}

TEST_F(DebugOverlay, ConsoleLayoutAndFrameClear) {
  std::unique_ptr<CDebugInfo> info = Make("SmallFont.fnt");
  info->SetConsoleLayout(500, 7, 10);
  EXPECT_EQ(info->GetConsoleX(), 500);
  EXPECT_EQ(info->GetCurrentConsoleY(), 7);
  // Moves the console line away from its start, so that the return to 7 after ClearFrame is a real
  // change.
  info->SetCurrentConsoleY(57);
  info->AddText(0, 0, "A", D3DXCOLOR(1, 1, 1, 1));
  info->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1), D3DXCOLOR(1, 1, 1, 1));
  info->AddTriangle(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0), D3DXCOLOR(1, 1, 1, 1));
  info->ClearFrame();
  EXPECT_EQ(info->GetCurrentConsoleY(), 7);
  EXPECT_TRUE(info->GetQueuedText().GetItems().empty());
  EXPECT_TRUE(info->GetLineVertices().empty());
  EXPECT_TRUE(info->GetLineIndices().empty());
  EXPECT_TRUE(info->GetTriangleVertices().empty());
}

// ---- world-space shapes (no device needed)

class DebugShapes : public ::testing::Test {
 protected:
  void SetUp() override { m_pInfo = std::make_unique<CDebugInfo>(); }
  std::unique_ptr<CDebugInfo> m_pInfo;
};

TEST_F(DebugShapes, LinesAndTrianglesKeepVerticesIndicesAndClampedColours) {
  m_pInfo->AddLine(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(4, 5, 6), D3DXCOLOR(2.0f, 0.5f, -1.0f, 1.0f));
  m_pInfo->AddTriangle(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0), D3DXCOLOR(0, 0, 1, 1));
  ASSERT_EQ(m_pInfo->GetLineVertices().size(), 2u);
  EXPECT_EQ(m_pInfo->GetLineIndices(), (std::vector<DWORD>{0, 1}));
  // Colour channels are clamped to 0..1 before packing as ARGB: red 2.0 becomes FF, green 0.5
  // becomes 80 (127.5 rounded up), blue -1.0 becomes 00, and alpha 1.0 is FF.
  EXPECT_EQ(m_pInfo->GetLineVertices()[0].m_Color, 0xFFFF8000u);
  EXPECT_EQ(m_pInfo->GetLineVertices()[1].m_Position, D3DXVECTOR3(4, 5, 6));
  EXPECT_EQ(m_pInfo->GetTriangleIndices(), (std::vector<DWORD>{0, 1, 2}));
  EXPECT_EQ(m_pInfo->GetTriangleVertices()[2].m_Color, 0xFF0000FFu);
}

TEST_F(DebugShapes, MarkerIsASquareWithTwoApexes) {
  m_pInfo->AddMarker(2, D3DXVECTOR3(0, 0, 0), D3DXCOLOR(1, 1, 1, 1));
  const std::vector<CDebugInfo::DebugVertex>& v = m_pInfo->GetLineVertices();
  // Twelve lines with two vertices each: 0 to 7 are the square's edges, 8 to 15 run from the upper
  // apex to the corners, and 16 to 23 from the lower apex. The modulo closes the square by joining
  // corner 3 to corner 0.
  ASSERT_EQ(v.size(), 24u);
  const D3DXVECTOR3 corners[4] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[2 * i].m_Position, corners[i]);
    EXPECT_EQ(v[2 * i + 1].m_Position, corners[(i + 1) % 4]);
    EXPECT_EQ(v[8 + 2 * i].m_Position, D3DXVECTOR3(0, 0, 1.5f));
    EXPECT_EQ(v[8 + 2 * i + 1].m_Position, corners[i]);
    EXPECT_EQ(v[16 + 2 * i].m_Position, D3DXVECTOR3(0, 0, -1.5f));
    EXPECT_EQ(v[16 + 2 * i + 1].m_Position, corners[i]);
  }
}

// Every axis, -z included, gives a closed ring of 40 lines at the radius, across the axis.
TEST_F(DebugShapes, CirclesLieAcrossTheirAxisAtTheRadius) {
  // A centre away from the origin shows up a circle that forgets to add it.
  const D3DXVECTOR3 centre(1, 2, 3);
  for (const D3DXVECTOR3& axis : {D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, 0, -1), D3DXVECTOR3(1, 0, 0),
                                  D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(-1, 0, 0)}) {
    SCOPED_TRACE(testing::Message() << axis.x << "," << axis.y << "," << axis.z);
    CDebugInfo info;
    info.AddCircle(2, centre, axis, D3DXCOLOR(1, 1, 1, 1));
    const std::vector<CDebugInfo::DebugVertex>& v = info.GetLineVertices();
    ASSERT_EQ(v.size(), 80u);
    for (const CDebugInfo::DebugVertex& p : v) {
      const D3DXVECTOR3 r = p.m_Position - centre;
      EXPECT_NEAR(D3DXVec3Length(&r), 2.0f, 1e-4f);
      // A zero dot product with the axis puts the point in the plane through the centre at right
      // angles to it.
      EXPECT_NEAR(D3DXVec3Dot(&r, &axis), 0.0f, 1e-4f);
    }
    // Odd vertices end a line and the next even one starts the following line, so vertex 1 must
    // equal vertex 2, 3 must equal 4, and so on. The last end and the first start have no such
    // pair and are compared below with a tolerance.
    for (size_t i = 1; i + 1 < v.size(); i += 2) EXPECT_EQ(v[i].m_Position, v[i + 1].m_Position);
    const D3DXVECTOR3 gap = v.back().m_Position - v.front().m_Position;
    EXPECT_LT(D3DXVec3Length(&gap), 1e-4f) << "the ring does not close";
    const D3DXVECTOR3 quarter = v[20].m_Position - v[0].m_Position;
    EXPECT_NEAR(D3DXVec3Length(&quarter), 2.0f * std::sqrt(2.0f), 1e-3f);
  }
}

TEST_F(DebugShapes, ArrowsInEveryDirectionHaveSolidHeadsAndShafts) {
  // Targets along the coordinate axes matter most, since side vectors built with a cross product
  // collapse to zero when the arrow is parallel to the helper axis. The last target is a slanted
  // one.
  for (const D3DXVECTOR3& to : {D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(0, 5, 0), D3DXVECTOR3(0, 0, 5),
                                D3DXVECTOR3(0, 0, -5), D3DXVECTOR3(1, 1, -4)}) {
    SCOPED_TRACE(testing::Message() << to.x << "," << to.y << "," << to.z);
    CDebugInfo info;
    info.AddArrow(D3DXVECTOR3(0, 0, 0), to, D3DXCOLOR(1, 1, 1, 1));
    const std::vector<CDebugInfo::DebugVertex>& v = info.GetTriangleVertices();
    ASSERT_EQ(v.size(), 18u);
    for (size_t t = 0; t < 6; ++t) {
      const D3DXVECTOR3 e1 = v[3 * t + 1].m_Position - v[3 * t].m_Position;
      const D3DXVECTOR3 e2 = v[3 * t + 2].m_Position - v[3 * t].m_Position;
      D3DXVECTOR3 n;
      // The cross product of two edges is twice the triangle's area in length, so a value near
      // zero means that its corners coincide or lie on one line.
      D3DXVec3Cross(&n, &e1, &e2);
      EXPECT_GT(D3DXVec3Length(&n), 0.01f) << "triangle " << t << " is degenerate";
    }
    // The head's tip is one unit beyond the target.
    D3DXVECTOR3 d = to;
    D3DXVec3Normalize(&d, &d);
    // Vertex 2 is the tip. For the target (5, 0, 0) the unit direction is (1, 0, 0), so the tip
    // must be at (6, 0, 0).
    const D3DXVECTOR3 tip = v[2].m_Position - (to + d);
    EXPECT_LT(D3DXVec3Length(&tip), 1e-5f);
  }
}

}  // namespace
