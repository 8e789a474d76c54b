/*
 * Selects a scene's geometry by matching names against patterns and asking a filter about each
 * match. Loading patterns or setting a filter triggers a build, so either may come first.
 * Selections only grow: a rebuild adds objects but drops none, even under a new filter.
 */
#include "CObjectList.h"

#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/CLogFile.h"
#include "Utils/NamePattern.h"
#include "Utils/SystemHelpers.h"

CObjectList::CObjectList(Scene* pScene) : m_pScene(pScene), m_Selected(8) { m_Selected.max_load_factor(1.0f); }

void CObjectList::LoadFromFile(const std::string& fileName) {
  LoadStringsFile(fileName, m_Patterns);
  if (m_Filter) Build();
}

void CObjectList::SetFilter(const TFilter& filter) {
  m_Filter = filter;
  Build();
}

const std::vector<NamePattern::Pattern>& CObjectList::Compiled() {
  // Compares the whole pattern list, so a direct change to the public m_Patterns is noticed at the
  // next use.
  if (m_bCompiled && m_CompiledFrom == m_Patterns) return m_Compiled;
  m_Compiled.clear();
  m_Refusals.clear();
  for (const std::string& pattern : m_Patterns) {
    NamePattern::Pattern expression;
    std::string why;
    if (NamePattern::Compile(pattern, false, &expression, &why))
      m_Compiled.push_back(std::move(expression));
    else
      m_Refusals.push_back("Error: invalid object name pattern " + NamePattern::Refusal(pattern, why) + " skipped.\n");
  }
  m_CompiledFrom = m_Patterns;
  m_bCompiled = true;
  return m_Compiled;
}

void CObjectList::Build() {
  if (!m_pScene) return;
  const std::vector<NamePattern::Pattern>& compiled = Compiled();
  for (const std::string& refusal : m_Refusals) g_Log.Printf("%s", refusal.c_str());
  for (const NamePattern::Pattern& expression : compiled) {
    for (auto& entry : m_pScene->m_Objects) {
      Object* pObject = entry.second;
      if (!pObject || pObject->GetType() != 0 || !NamePattern::Matches(entry.first, expression)) continue;
      GeomObject* pGeom = static_cast<GeomObject*>(pObject);
      // Objects already taken are not shown to the filter again, so its side effects happen once
      // for each. A refused object is asked about again for each further pattern it matches and at
      // each later build.
      if (m_Selected.count(pGeom)) continue;
      if (m_Filter && m_Filter(pGeom)) m_Selected.insert(pGeom);
    }
  }
}

void CObjectList::Offer(GeomObject* pObject) {
  if (!pObject || !m_Filter || m_Selected.count(pObject)) return;
  const std::string name = pObject->Object::GetName();
  for (const NamePattern::Pattern& expression : Compiled()) {
    // A refusal by the filter does not end the search: a later matching pattern asks again, as in
    // Build.
    if (!NamePattern::Matches(name, expression) || !m_Filter(pObject)) continue;
    m_Selected.insert(pObject);
    return;
  }
}
