// Object lists: whole-name patterns from a list file, each object offered once to the filter.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CObjectList.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"

namespace {

// Checks how an object list turns name patterns into a set of selected objects. Setting a filter
// walks the scene, offers each geometry object that a pattern matches and keeps those for which
// the filter returns true; Offer does the same for one object passed in by hand. The fixture
// builds six geometry objects and a camera for each test, and its two maps let a test count the
// offers per object.
class ObjectListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Boat", "Boat01", "Boat12", "MyBoat01", "Landscape01", "Stone"}) {
      auto* g = new GeomObject(name);
      ASSERT_TRUE(scene.AddObject(g));
      objects[name] = g;
    }
    ASSERT_TRUE(scene.AddObject(new Camera("Camera01", 1.0f, 1.0f, 1.0f, 10.0f)));
  }
  Scene scene{nullptr};
  std::map<std::string, GeomObject*> objects;
  std::map<GeomObject*, int> offered;
};

TEST_F(ObjectListTest, MatchingGeometryIsOfferedOnceAndABadPatternIsSkipped) {
  CObjectList list(&scene);
  list.LoadFromFile("TestObjects.txt");
  ASSERT_GE(list.m_Patterns.size(), 5u);
  EXPECT_TRUE(list.m_Selected.empty()) << "nothing is built before a filter is set";
  list.SetFilter([this](GeomObject* g) {
    ++offered[g];
    return true;
  });
  EXPECT_EQ(list.m_Selected.size(), 3u);
  EXPECT_EQ(offered[objects["Boat01"]], 1);
  EXPECT_EQ(offered[objects["Boat12"]], 1);
  EXPECT_EQ(offered[objects["Landscape01"]], 1) << "listed twice, accepted once";
  // count is used here because operator[] would insert a zero entry for an object never offered
  // and spoil the size check below.
  EXPECT_EQ(offered.count(objects["Boat"]), 0u);
  EXPECT_EQ(offered.count(objects["MyBoat01"]), 0u) << "whole names only";
  EXPECT_EQ(offered.size(), 3u) << "a camera is not offered";
}

TEST_F(ObjectListTest, ARefusedObjectIsOfferedAgainByTheNextMatchingPattern) {
  CObjectList list(&scene);
  // The first pattern is refused (call 1), Land.* gets the object accepted (call 2), and the third
  // finds it already selected and makes no call.
  list.m_Patterns = {"Landscape01", "Land.*", "Landscape01"};
  int calls = 0;
  list.SetFilter([&calls](GeomObject*) { return ++calls >= 2; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(list.m_Selected.size(), 1u);
  CObjectList none(nullptr);
  none.m_Patterns = {".*"};
  none.SetFilter([&calls](GeomObject*) { return ++calls > 0; });
  EXPECT_EQ(calls, 2) << "no scene, nothing offered";
}

// An object that left the scene's name map (drawn by a pass of its own) is offered by its own
// name, once, and like those of the map again by a later pattern when refused.
TEST_F(ObjectListTest, AnObjectOutsideTheMapIsOfferedByItsName) {
  // Neither object is added to the scene, so the walk done by SetFilter cannot reach them and only
  // Offer can.
  GeomObject crown("Poplar_leaves01"), other("Stone_leaves01");
  CObjectList list(&scene);
  list.m_Patterns = {"Poplar_leaves0[0-9]", "Poplar.*"};
  int calls = 0;
  list.SetFilter([&calls](GeomObject*) { return ++calls >= 2; });
  EXPECT_EQ(calls, 0) << "the map holds no match";
  list.Offer(&crown);
  EXPECT_EQ(calls, 2) << "refused by the first pattern, taken by the second";
  EXPECT_EQ(list.m_Selected.count(&crown), 1u);
  list.Offer(&crown);
  list.Offer(&other);
  list.Offer(nullptr);
  EXPECT_EQ(calls, 2) << "taken once; a name no pattern matches is not offered";
}

// Patterns changed after the first offers are the ones later offers follow.
TEST_F(ObjectListTest, AnObjectIsOfferedByThePatternsAsTheyAreNow) {
  GeomObject crown("Poplar_leaves01");
  CObjectList list(&scene);
  list.m_Patterns = {"Nothing_here.*"};
  int calls = 0;
  list.SetFilter([&calls](GeomObject*) { return ++calls > 0; });
  list.Offer(&crown);
  EXPECT_EQ(calls, 0) << "no pattern matches yet";
  list.m_Patterns = {"Poplar.*"};
  // Offer has to match against m_Patterns as it stands now; anything kept from the first list
  // would leave the count at 0.
  list.Offer(&crown);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(list.m_Selected.count(&crown), 1u);
}

TEST_F(ObjectListTest, AMissingFileGivesNoPatterns) {
  CObjectList list(&scene);
  // The filter comes first and accepts everything, so an object selected by the load would show up
  // below.
  list.SetFilter([](GeomObject*) { return true; });
  list.LoadFromFile("NoSuchList.txt");
  EXPECT_TRUE(list.m_Patterns.empty());
  EXPECT_TRUE(list.m_Selected.empty());
}

}  // namespace
