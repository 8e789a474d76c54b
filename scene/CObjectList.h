// Geometry objects of a scene chosen by whole-name regular expressions from a text file, each
// offered once to a filter that decides whether it is taken.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Utils/NamePattern.h"

class GeomObject;
class Scene;

class CObjectList {
 public:
  typedef std::function<bool(GeomObject*)> TFilter;

  explicit CObjectList(Scene* pScene);
  virtual ~CObjectList() = default;

  // Reads one pattern a line (a missing file gives none); builds when a filter is set.
  virtual void LoadFromFile(const std::string& fileName);
  void SetFilter(const TFilter& filter);
  // Offers the objects that the patterns match and the filter did not take yet. A pattern that
  // is not a regular expression is logged and skipped.
  void Build();
  // Offers one object that the scene's name map no longer holds (one drawn by its own pass) by
  // its own name, as Build offers those of the map.
  void Offer(GeomObject* pObject);

  Scene* m_pScene;
  TFilter m_Filter;
  std::vector<std::string> m_Patterns;
  std::unordered_set<GeomObject*> m_Selected;

 private:
  // m_Patterns compiled, those that are no regular expression left out (their log lines in
  // m_Refusals); made again when the patterns differ from the ones they were compiled from.
  const std::vector<NamePattern::Pattern>& Compiled();
  std::vector<std::string> m_CompiledFrom;
  std::vector<NamePattern::Pattern> m_Compiled;
  std::vector<std::string> m_Refusals;
  bool m_bCompiled = false;
};
