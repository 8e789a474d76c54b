// The tuning tree: nodes, leaf descriptions, value records, lookup and creation by name.
#include "Utils/TuningControl.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

// ---------------------------------------------------------------------------------------------
// TuningControl

TuningControl::TuningControl() : m_Root(true) {
  // Both helpers are made in the body, when m_Root is already constructed; as members they are
  // declared before it.
  m_pLoader.reset(new CStructLoader(this));
  m_pResolver.reset(new CNameResolver(&m_Root));
}

// Members are destroyed in reverse order of declaration, which would end m_Root before the
// resolver that points to it. Resetting the helpers here makes them go first.
TuningControl::~TuningControl() {
  m_pLoader.reset();
  m_pResolver.reset();
  m_Aliases.clear();
  m_Links1.clear();
  m_Links2.clear();
  m_Links3.clear();
  m_Links4.clear();
  m_Links5.clear();
  m_CursorPath.clear();
}

// An unknown name gets a new leaf with the value 0, and a deleted leaf comes back to life. The
// result is the address of the live value, so callers see later changes through it without asking
// again.
float* TuningControl::Get(const std::string& name) {
  CLeaf* pLeaf = GetLeaf(name);
  pLeaf->m_Info.m_bDeleted = false;
  CValue& first = pLeaf->m_Values.front();
  first.m_bBound = true;
  return &first.m_fCurrent;
}

// The default counts only when the name has no leaf yet. A deleted leaf still has its value: with
// 2 stored, a default of 5 is ignored and the 2 is returned.
float* TuningControl::Get(const std::string& name, float fDefault) {
  if (!HasValue(name)) {
    CLeaf* pLeaf = GetLeaf(name);
    pLeaf->m_Info.m_bDeleted = false;
    CValue& first = pLeaf->m_Values.front();
    first.m_bBound = true;
    first.m_fCurrent = fDefault;
  }
  return Get(name);
}

// The lookup must come before Insert, which would overwrite the values of an existing leaf. The
// result is not null, since SplitName gives at least one part even for an empty name.
TuningControl::CLeaf* TuningControl::GetLeaf(const std::string& name) {
  // A copy, because the resolver reuses its own list at the next Split or Find.
  Path parts = m_pResolver->Split(name);
  if (CLeaf* pLeaf = CBranch::FindLeafByPath(&m_Root, parts)) return pLeaf;
  return Insert(parts, CLeafInfo(), std::vector<float>(1, 0.0f));
}

bool TuningControl::HasValue(const std::string& name) { return m_pResolver->Find(name) != nullptr; }

// The last part names the leaf, the parts before it the branches, which are made when missing:
// "a.b.c" needs branches a and b and puts leaf c into b. An existing leaf is kept as an object and
// gets the new description and values. A branch and a leaf may share a name, as they live in
// separate lists.
TuningControl::CLeaf* TuningControl::Insert(const Path& path, const CLeafInfo& info, const std::vector<float>& values) {
  if (path.empty()) return nullptr;
  CBranch* pBranch = &m_Root;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    CBranch* pChild = pBranch->FindBranch(path[i]);
    if (!pChild) {
      pBranch->m_Children.emplace_back(path[i], std::unique_ptr<CBranch>(new CBranch(false)));
      pChild = pBranch->m_Children.back().second.get();
    }
    pBranch = pChild;
  }
  if (CLeaf* pLeaf = pBranch->FindLeaf(path.back())) {
    pLeaf->SetData(info, values);
    return pLeaf;
  }
  pBranch->m_Leaves.emplace_back(path.back(), std::unique_ptr<CLeaf>(new CLeaf()));
  CLeaf* pLeaf = pBranch->m_Leaves.back().second.get();
  pLeaf->SetData(info, values);
  return pLeaf;
}

// Gives one part more than there are dots: "a..b" becomes "a", "" and "b", and an empty name
// becomes one empty part.
TuningControl::Path TuningControl::SplitName(const std::string& name) {
  Path parts;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) {
      parts.push_back(name.substr(start));
      return parts;
    }
    parts.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
}

// The reverse of SplitName; empty parts come back as neighbouring dots.
std::string TuningControl::JoinName(const Path& parts) {
  std::string name;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) name += '.';
    name += parts[i];
  }
  return name;
}

// The editor's commit. The panel of the renderer gets no keys, so the developer tools and the
// tests are its callers.
bool TuningControl::SetValue(const std::string& name, int nSubIndex, float fValue) {
  CLeaf* pLeaf = m_pResolver->Find(name);
  if (!pLeaf) return false;
  CValue* pValue = pLeaf->GetValue(nSubIndex);
  if (!pValue) return false;
  // ToString prefers the edit text, so it has to go or the new value would stay hidden behind it.
  pValue->m_EditText.clear();
  pValue->Set(fValue);
  UpdateParameterLinks(name);
  if (m_pChangeHandler) {
    // Read back after clamping and after the links have run, so the handler is told the stored
    // value: setting 12 under a maximum of 10 reports 10.
    float fNew = pValue->m_fCurrent;
    m_pChangeHandler->OnValueChanged(name, fNew);
  }
  return true;
}

// Text and paths are both lowered before the search. The casts to unsigned char are needed because
// std::tolower is undefined for negative values, which a plain char can hold.
void TuningControl::SetFilter(const std::string& text) {
  std::string needle = text;
  for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto passes = [&needle](const std::string& path) {
    if (needle.empty()) return true;
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(needle) != std::string::npos;
  };
  m_Root.ApplyFilter(passes, std::string());
  // With an empty text every leaf passes, so the walk above has just marked the branches as
  // opened. Passing the root's own state back in removes those marks without folding or unfolding
  // the root.
  if (needle.empty()) m_Root.SetOpen(m_Root.m_bOpen);  // clears every opened-by-filter flag
  MoveCursor(0);
}

// ---------------------------------------------------------------------------------------------
// Name resolver

const TuningControl::Path& TuningControl::CNameResolver::Split(const std::string& name) {
  // The returned reference shows m_Parts and holds this name only until the next Split or Find.
  m_Parts = SplitName(name);
  return m_Parts;
}

TuningControl::CLeaf* TuningControl::CNameResolver::Find(const std::string& name) {
  return CBranch::FindLeafByPath(m_pRoot, Split(name));
}

// ---------------------------------------------------------------------------------------------
// Node lookup and data

TuningControl::CBranch* TuningControl::CBranch::FindBranch(const std::string& name) const {
  for (const auto& child : m_Children)
    if (child.first == name) return child.second.get();
  return nullptr;
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeaf(const std::string& name) const {
  for (const auto& leaf : m_Leaves)
    if (leaf.first == name) return leaf.second.get();
  return nullptr;
}

// Null when a branch on the way is missing, and also when the last part names only a branch.
TuningControl::CLeaf* TuningControl::CBranch::FindLeafByPath(const CBranch* pBranch, const Path& parts) {
  if (!pBranch || parts.empty()) return nullptr;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    pBranch = pBranch->FindBranch(parts[i]);
    if (!pBranch) return nullptr;
  }
  return pBranch->FindLeaf(parts.back());
}

void TuningControl::CLeaf::SetData(const CLeafInfo& info, const std::vector<float>& values) {
  // The description is stored before the records are built: each record keeps a pointer to m_Info
  // and looks for its label while being constructed.
  m_Info = info;
  // Whole numbers have no decimal places, so negative exponents rise to 0; the default of -5
  // digits thus becomes 0, while a positive exponent stays.
  if (m_Info.m_nValueType == TYPE_INT) {
    if (m_Info.m_nStepExponent < 0) m_Info.m_nStepExponent = 0;
    if (m_Info.m_nDigits < 0) m_Info.m_nDigits = 0;
  } else if (m_Info.m_nValueType == TYPE_BOOL) {
    m_Info.m_nStepExponent = 0;
    m_Info.m_nDigits = 0;
  }
  // A leaf always has a first value: callers hold its address.
  const std::vector<float> one(1, 0.0f);
  const std::vector<float>& v = values.empty() ? one : values;
  // Existing records are overwritten, missing ones appended and surplus ones erased. Three values
  // over two records reuse both and add a third; one value over three keeps only the first record,
  // so addresses of later records can end here.
  auto it = m_Values.begin();
  for (float f : v) {
    if (it != m_Values.end()) {
      *it = CValue(f, &m_Info);
      ++it;
    } else {
      m_Values.emplace_back(f, &m_Info);
    }
  }
  m_Values.erase(it, m_Values.end());
}

// Compares with the value at the record's construction; Set changes only the current value, so
// setting the old value again makes the leaf unmodified.
bool TuningControl::CLeaf::IsModified() const {
  for (const CValue& value : m_Values)
    if (value.m_fCurrent != value.m_fLoaded) return true;
  return false;
}

// The list has no random access, so the index is counted down to 0 along the way; a negative index
// or one past the end gives null.
TuningControl::CValue* TuningControl::CLeaf::GetValue(int nIndex) {
  if (nIndex < 0) return nullptr;
  for (CValue& value : m_Values)
    if (nIndex-- == 0) return &value;
  return nullptr;
}

// Deleted leaves are counted too.
bool TuningControl::CBranch::IsModified() const {
  for (const auto& child : m_Children)
    if (child.second->IsModified()) return true;
  for (const auto& leaf : m_Leaves)
    if (leaf.second->IsModified()) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Value record

TuningControl::CValue::CValue(float fValue, const CLeafInfo* pInfo, bool bLabelsAllowed)
    : m_fLoaded(fValue), m_fCurrent(fValue), m_pInfo(pInfo), m_bLabelsAllowed(bLabelsAllowed) {
  // Decided once, at construction: a value that matches a label is shown by label from then on,
  // and Set does not change that.
  m_bShownAsLabel = m_bLabelsAllowed && FindLabel() >= 0;
}

void TuningControl::CValue::Set(float x) {
  m_fCurrent = x;
  if (m_pInfo->m_bHasMinimum) m_fCurrent = std::max(m_pInfo->m_fMinimum, m_fCurrent);
  if (m_pInfo->m_bHasMaximum) m_fCurrent = std::min(m_pInfo->m_fMaximum, m_fCurrent);
  if (m_pInfo->m_nValueType == TYPE_BOOL) m_fCurrent = std::fabs(m_fCurrent) > 1e-10f ? 1.0f : 0.0f;
}

// A label matches within half a unit of the last digit shown: with 0 digits the reach is 0.5, so
// label 2 takes 2.4 but not 2.5; with -5 it is 0.000005. The first match wins.
int TuningControl::CValue::FindLabel() const {
  const double halfStep = 0.5 * std::pow(10.0, m_pInfo->m_nDigits);
  for (size_t i = 0; i < m_pInfo->m_Labels.size(); ++i) {
    if (std::fabs(static_cast<double>(m_pInfo->m_Labels[i].m_fValue) - static_cast<double>(m_fCurrent)) < halfStep)
      return static_cast<int>(i);
  }
  return -1;
}

// Text being edited comes first, then the label, then the number. A value shown by label that has
// since moved away from every label reads "--Undefined--".
std::string TuningControl::CValue::ToString() const {
  if (!m_EditText.empty()) return m_EditText;
  if (m_bShownAsLabel) {
    int index = FindLabel();
    return index >= 0 ? m_pInfo->m_Labels[index].m_Name : std::string("--Undefined--");
  }
  char buffer[128];
  switch (m_pInfo->m_nValueType) {
    case TYPE_INT: {
      // Truncation toward zero; out-of-range values stop at the ends of int.
      int n;
      // These cases are taken out before the cast, which is undefined for them. The upper test
      // uses 2147483648 because a float cannot hold INT_MAX exactly.
      if (std::isnan(m_fCurrent)) n = 0;
      else if (m_fCurrent >= 2147483648.0f) n = INT_MAX;
      else if (m_fCurrent <= -2147483648.0f) n = INT_MIN;
      else n = static_cast<int>(m_fCurrent);
      std::snprintf(buffer, sizeof(buffer), "%i", n);
      return buffer;
    }
    case TYPE_BOOL:
      return std::fabs(m_fCurrent) <= 1e-10f ? "false" : "true";
    default:
      // The largest float has 39 digits before the point, so with sign and ten decimals it fits
      // the buffer well.
      std::snprintf(buffer, sizeof(buffer), "%.10f", static_cast<double>(m_fCurrent));
      return buffer;
  }
}

// ---------------------------------------------------------------------------------------------
// Node operations, in the order of the node interface

void TuningControl::CNode::SetOpen(bool bOpen) { m_bOpen = bOpen; }

bool TuningControl::CNode::IsOpen() const { return m_bOpen; }

TuningControl::CBranch::CBranch(bool bRoot) : m_bRoot(bRoot) {}

int TuningControl::CBranch::GetType() const { return NODE_BRANCH; }

// The filter marks below must go too: IsOpen is true while one of them remains, so closing the
// branch would otherwise have no effect.
void TuningControl::CBranch::SetOpen(bool bOpen) {
  m_bOpen = bOpen;
  ClearOpenedByFilter();
}

void TuningControl::CBranch::ClearOpenedByFilter() {
  m_bOpenedByFilter = false;
  for (auto& child : m_Children) child.second->ClearOpenedByFilter();
}

// A mark anywhere below is enough, so the state set by hand survives in m_bOpen while a filter
// holds the branch open.
bool TuningControl::CBranch::IsOpen() const { return m_bOpen || AnyOpenedByFilter(); }

bool TuningControl::CBranch::AnyOpenedByFilter() const {
  if (m_bOpenedByFilter) return true;
  for (const auto& child : m_Children)
    if (child.second->AnyOpenedByFilter()) return true;
  return false;
}

// Derived from the contents, not stored: reviving one leaf through Get revives all branches above
// it. A branch without contents counts as deleted, but the root does not.
bool TuningControl::CBranch::IsDeleted() const {
  if (m_bRoot) return false;
  for (const auto& child : m_Children)
    if (!child.second->IsDeleted()) return false;
  for (const auto& leaf : m_Leaves)
    if (!leaf.second->IsDeleted()) return false;
  return true;
}

bool TuningControl::CBranch::IsVisible() const {
  if (m_bRoot) return true;
  for (const auto& child : m_Children)
    if (child.second->IsVisible()) return true;
  for (const auto& leaf : m_Leaves)
    if (leaf.second->IsVisible()) return true;
  return false;
}

// Only marks the leaves. The nodes stay in the tree, so addresses handed out by Get remain valid.
void TuningControl::CBranch::Delete() {
  for (auto& child : m_Children) child.second->Delete();
  for (auto& leaf : m_Leaves) leaf.second->Delete();
}

void TuningControl::CBranch::SetFiltered(bool bPasses) {
  for (auto& child : m_Children) child.second->SetFiltered(bPasses);
  for (auto& leaf : m_Leaves) leaf.second->SetFiltered(bPasses);
}

// Each child and leaf is visited even after a hit, since every leaf needs its own flag updated.
// The path grows by one part per level, so child b under "a" is tested as "a.b".
bool TuningControl::CBranch::ApplyFilter(const std::function<bool(const std::string&)>& passes,
                                         const std::string& path) {
  bool any = false;
  for (auto& child : m_Children) {
    std::string childPath = path.empty() ? child.first : path + "." + child.first;
    if (child.second->ApplyFilter(passes, childPath)) any = true;
  }
  for (auto& leaf : m_Leaves) {
    std::string leafPath = path.empty() ? leaf.first : path + "." + leaf.first;
    bool pass = passes(leafPath);
    leaf.second->SetFiltered(pass);
    // A deleted leaf gets its flag but does not unfold the branches above it, as it would not be
    // shown there.
    if (pass && !leaf.second->IsDeleted()) any = true;
  }
  m_bOpenedByFilter = any;
  return any;
}

TuningControl::CLeaf::CLeaf() {}

int TuningControl::CLeaf::GetType() const { return NODE_LEAF; }

bool TuningControl::CLeaf::IsDeleted() const { return m_Info.m_bDeleted; }

// The two conditions are kept apart, so a leaf revived by Get still obeys the current filter.
bool TuningControl::CLeaf::IsVisible() const { return !m_Info.m_bDeleted && m_bPassesFilter; }

void TuningControl::CLeaf::Delete() { m_Info.m_bDeleted = true; }

void TuningControl::CLeaf::SetFiltered(bool bPasses) { m_bPassesFilter = bPasses; }
