// The scene's foliage set-up: the groups of "Leaves.txt" (grass, leaves, bushes, pot plants),
// their Leaves objects with the wave and wind values of each group's tuning branch, and the
// back-to-front draw of all of them after the scene's own objects.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LeavesManager.h"

class GeomObject;
class Scene;
class TuningControl;

struct TLeafGroup {
  std::string m_Name;
  std::vector<GeomObject*> m_Objects;  // not owned
};

// The flags the loading steps test, from the settings GraphicsQuality and ShowPeople.
struct TQualityFlags {
  bool m_bTextureSize = false;
  bool m_bLeafQuality = false;
  bool m_bShowPeople = false;
  bool m_bDepthShadows = false;
};
// Creates "DepthShadows.Enable" with 1 when shadows are possible and the tree lacks it.
TQualityFlags ReadQualitySettings(int graphicsQuality, int showPeople, TuningControl* pTuning);

class LeafGroups {
 public:
  // Groups of the list's lines: "[Name]" (three characters or more) opens a group, any other
  // non-empty line is an expression that adds the scene's matching geometry objects. Groups
  // without objects are not kept.
  static std::vector<TLeafGroup> ParseLeafList(const std::vector<std::string>& lines, Scene* pScene);

  // Reads the list file and, at leaf quality, makes the Leaves objects; at low quality the
  // listed objects only lose their alpha blending.
  void InitLeaves(Scene* pScene, TuningControl* pTuning, bool leafQuality, const std::string& listFile = "Leaves.txt");
  // The links of the group's tuning branch "Leaves.<group>".
  static void BindLeavesTuning(TuningControl* pTuning, Leaves* pLeaves, const std::string& group);
  // Every leaves object, farthest from the camera first, alpha blended and alpha tested.
  void RenderLeavesSorted();

  std::vector<TLeafGroup> m_Groups;
  std::unique_ptr<LeavesManager> m_pManager;
};
