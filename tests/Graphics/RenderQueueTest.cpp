/*
 * Checks how RenderQueue orders, counts, removes and draws parts, with fake parts whose Render
 * appends a name to a list. The fixture points the global g_pDrawn at its own list for the length
 * of one test, so these parts may be rendered only while a fixture is set up. Tests hand objects
 * with pointers to local parts to a queue, then compare the recorded names, the queue's part list
 * or the update counts with the expected ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Graphics/RenderQueue.h"

namespace {

// Part::Render has no other way to reach the running test's list. It is null between tests.
std::vector<std::string>* g_pDrawn = nullptr;

struct Part final : public RenderQueueObjectPart {
  Part(const char* name, int priority, float distance) : m_Name(name) {
    m_nPriority = priority;
    m_fSortDistance = distance;
  }
  void Render() override { g_pDrawn->push_back(m_Name); }
  // Counts the call and leaves m_fSortDistance alone, so the distance given to the constructor is
  // the one sorted by.
  void UpdateSortKey() override { ++m_nUpdates; }
  std::string m_Name;
  int m_nUpdates = 0;
};

struct Object : public RenderQueueObject {
  // Not owned: the parts must outlive every use of the object by a queue.
  std::vector<Part*> m_Parts;
  unsigned GetNumParts() override { return static_cast<unsigned>(m_Parts.size()); }
  RenderQueueObjectPart* GetPart(unsigned i) override { return m_Parts[i]; }
};

class RenderQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { g_pDrawn = &m_Drawn; }
  void TearDown() override { g_pDrawn = nullptr; }
  std::vector<std::string> m_Drawn;
};

TEST_F(RenderQueueTest, EmptyQueueDrawsNothing) {
  RenderQueue queue;
  queue.Render();
  EXPECT_TRUE(m_Drawn.empty());
}

TEST_F(RenderQueueTest, PriorityFirstThenDistanceAndEveryPartUpdatedOnce) {
  Part transparentFar("tFar", 200000, -7.0f), transparentNear("tNear", 200000, -3.0f);
  Part opaqueNear("oNear", 100000, 1.0f), opaqueFar("oFar", 100000, 50.0f);
  Object a, b;
  // Each object mixes both priorities, so the expected order cannot come from the order of adding.
  // 100000 goes before 200000, and within a priority the distances rise: 1 before 50, then -7
  // before -3, which puts the far transparent part first.
  a.m_Parts = {&transparentNear, &opaqueFar};
  b.m_Parts = {&transparentFar, &opaqueNear};
  RenderQueue queue;
  queue.AddObject(&a);
  queue.AddObject(&b);
  queue.Render();
  EXPECT_EQ(m_Drawn, (std::vector<std::string>{"oNear", "oFar", "tFar", "tNear"}));
  EXPECT_EQ(transparentFar.m_nUpdates, 1);
  EXPECT_EQ(opaqueNear.m_nUpdates, 1);
}

TEST_F(RenderQueueTest, AddTwiceRemoveOnceAndRemoveUnknown) {
  Part p1("p1", 1, 0), p2("p2", 2, 0), other("x", 0, 0);
  Object a, empty, stranger;
  a.m_Parts = {&p1, &p2};
  stranger.m_Parts = {&other};
  RenderQueue queue;
  queue.AddObject(&a);
  queue.AddObject(&a);
  queue.AddObject(&empty);
  // The two parts of the object are queued once per AddObject and the empty object adds none: 2 +
  // 2 + 0 = 4.
  EXPECT_EQ(queue.GetParts().size(), 4u);
  queue.RemoveObject(&stranger);
  EXPECT_EQ(queue.GetParts().size(), 4u);
  queue.RemoveObject(&a);
  // One removal undoes one of the two adds, 4 - 2 = 2, and what is left keeps its order.
  ASSERT_EQ(queue.GetParts().size(), 2u);
  EXPECT_EQ(queue.GetParts()[0], &p1);
  EXPECT_EQ(queue.GetParts()[1], &p2);
}

// The hook between two priority classes runs once, before the first part of the later class,
// whatever the queue holds on either side of it.
TEST_F(RenderQueueTest, TheHookRunsOnceBeforeTheFirstPartAtOrAboveItsPriority) {
  struct Case {
    const char* what;
    std::vector<int> priorities;
    std::vector<std::string> drawn;
  };
  // Priorities are listed in the order of adding; each part's name is its priority, so the drawn
  // list shows the order directly. A priority equal to the hook's counts as later: 199999 is drawn
  // before the hook, 200000 after it.
  const Case cases[] = {
      {"between the classes", {200000, 100001, 100000, 200000}, {"100000", "100001", "hook", "200000", "200000"}},
      {"only earlier parts", {100000, 100002}, {"100000", "100002", "hook"}},
      {"only later parts", {200000, 300000}, {"hook", "200000", "300000"}},
      {"a part exactly at the priority", {199999, 200000}, {"199999", "hook", "200000"}},
      {"an empty queue", {}, {"hook"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (int priority : c.priorities) names.push_back(std::to_string(priority));
    std::vector<Part> parts;
    parts.reserve(c.priorities.size());
    for (size_t i = 0; i < c.priorities.size(); ++i) parts.emplace_back(names[i].c_str(), c.priorities[i], float(i));
    Object object;
    // Pointers are taken only once the vector is full, as growing it would move the parts.
    for (Part& p : parts) object.m_Parts.push_back(&p);
    RenderQueue queue;
    queue.AddObject(&object);
    m_Drawn.clear();
    queue.Render(200000, [this] { m_Drawn.push_back("hook"); });
    EXPECT_EQ(m_Drawn, c.drawn) << c.what;
    for (const Part& p : parts) EXPECT_EQ(p.m_nUpdates, 1) << c.what;
  }
  m_Drawn.clear();
  RenderQueue().Render(200000, nullptr);
  EXPECT_TRUE(m_Drawn.empty()) << "no hook";
}

// NaN distances used to make the order inconsistent, which std::sort is free to crash on.
TEST_F(RenderQueueTest, NanDistancesSortAfterNumbersAndKeepAStrictOrder) {
  const float nan = std::nanf("");
  // Odd and even i pick the priority and each third i gets NaN, so both priorities hold NaN and
  // numbers: i = 0 is NaN at 200000, i = 3 is NaN at 100000.
  std::vector<Part> parts;
  parts.reserve(200);
  for (int i = 0; i < 200; ++i)
    parts.emplace_back("p", i % 2 ? 100000 : 200000, i % 3 == 0 ? nan : static_cast<float>(100 - i));
  Object object;
  for (Part& p : parts) object.m_Parts.push_back(&p);
  for (Part* a : object.m_Parts) {
    // std::sort needs a strict order: no part goes before itself, and two parts never each go
    // before the other.
    EXPECT_FALSE(RenderQueue::ComparePartOrder(a, a));
    for (Part* b : object.m_Parts) {
      if (RenderQueue::ComparePartOrder(a, b)) {
        EXPECT_FALSE(RenderQueue::ComparePartOrder(b, a));
      }
    }
  }
  RenderQueue queue;
  queue.AddObject(&object);
  queue.Render();
  const auto& sorted = queue.GetParts();
  ASSERT_EQ(sorted.size(), parts.size());
  for (size_t i = 1; i < sorted.size(); ++i) {
    // Asked backwards, so that neighbours that compare equal pass as well.
    EXPECT_FALSE(RenderQueue::ComparePartOrder(sorted[i], sorted[i - 1])) << i;
    if (sorted[i]->m_nPriority == sorted[i - 1]->m_nPriority && std::isnan(sorted[i - 1]->m_fSortDistance)) {
      EXPECT_TRUE(std::isnan(sorted[i]->m_fSortDistance)) << "a number after a NaN at " << i;
    }
  }
}

}  // namespace
