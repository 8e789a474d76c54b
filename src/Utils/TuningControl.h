// The tuning tree: float values under dotted names, the tuning file, parameter links and
// aliases, and the line model of the developer panel that shows the tree.
#pragma once

#include <array>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Utils/TuningPanelStyle.h"

class TuningControl {
 public:
  class CNode;
  class CBranch;
  class CLeaf;
  class CLeafInfo;
  class CValue;
  class CChangeHandler;
  class CStructLoader;
  class CNameResolver;
  class CTextOutput;
  struct CLabel;
  struct CLineRecord;

  // A dotted name split at every "."; empty parts stay.
  typedef std::vector<std::string> Path;

  enum { TYPE_FLOAT = 0, TYPE_INT = 1, TYPE_BOOL = 2 };
  enum { NODE_BRANCH = 0, NODE_LEAF = 1 };

  struct CLabel {
    std::string m_Name;
    float m_fValue = 0.0f;
  };

  class CLeafInfo {
   public:
    int m_nStepExponent = 0;
    int m_nDigits = -5;
    float m_fMaximum = 0.0f;
    bool m_bHasMaximum = false;
    float m_fMinimum = 0.0f;
    bool m_bHasMinimum = false;
    std::vector<CLabel> m_Labels;
    int m_nValueType = TYPE_FLOAT;
    bool m_bArray = false;
    bool m_bDeleted = false;
  };

  class CValue {
   public:
    CValue(float fValue, const CLeafInfo* pInfo, bool bLabelsAllowed = true);

    void Set(float x);
    int FindLabel() const;
    std::string ToString() const;

    float m_fLoaded;
    float m_fCurrent;
    bool m_bBound = false;
    const CLeafInfo* m_pInfo;
    bool m_bShownAsLabel = false;
    bool m_bLabelsAllowed;
    std::string m_EditText;
  };

  struct CLineRecord {
    CNode* m_pNode = nullptr;
    int m_nSubIndex = 0;
    std::string m_Path;
  };

  // Where the panel's drawing pieces put their texts and rectangles: the overlay's text cache
  // and its font. AddText returns the width of the text in whole pixels.
  class CTextOutput {
   public:
    virtual ~CTextOutput() = default;
    virtual int AddText(const std::string& text, int x, int y, const TuningColour& colour, float scale) = 0;
    virtual int GetLineHeight() const = 0;
    virtual void DrawRect(int x0, int y0, int x1, int y1, const TuningColour& colour) = 0;
  };

  class CNode {
   public:
    CNode() = default;
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;
    virtual ~CNode() = default;

    virtual int GetType() const = 0;
    virtual void SetOpen(bool bOpen);
    virtual bool IsOpen() const;
    virtual int GetLineCount() const = 0;
    virtual CLineRecord GetLine(int nLine, const std::string& path) = 0;
    virtual bool IsDeleted() const = 0;
    virtual bool IsVisible() const = 0;
    virtual void Delete() = 0;
    virtual void SetFiltered(bool bPasses) = 0;
    // The panel's drawing of those of the node's lines that fall into the shown window, the
    // node's first line being nLine.
    virtual void Draw(CTextOutput& font, const TuningPanelStyle& style, int nLine, int nDepth,
                      const std::string& name, int nCursorLine, bool bDetails) = 0;

    bool m_bOpen = false;
    bool m_bHighlighted = false;
  };

  class CBranch : public CNode {
   public:
    explicit CBranch(bool bRoot = false);

    int GetType() const override;
    void SetOpen(bool bOpen) override;
    bool IsOpen() const override;
    int GetLineCount() const override;
    CLineRecord GetLine(int nLine, const std::string& path) override;
    bool IsDeleted() const override;
    bool IsVisible() const override;
    void Delete() override;
    void SetFiltered(bool bPasses) override;
    void Draw(CTextOutput& font, const TuningPanelStyle& style, int nLine, int nDepth, const std::string& name,
              int nCursorLine, bool bDetails) override;

    CBranch* FindBranch(const std::string& name) const;
    CLeaf* FindLeaf(const std::string& name) const;
    static CLeaf* FindLeafByPath(const CBranch* pBranch, const Path& parts);
    // Whether any value below differs from the value it was loaded or created with.
    bool IsModified() const;

    void OpenAlongPath(const Path& parts, size_t first = 0);
    int LineOfPath(const Path& parts, int nSubIndex, size_t first = 0) const;
    void ClearHighlight();

    // Filter walk: marks leaves by the predicate over their dotted path and unfolds the
    // branches that hold a passing leaf; returns whether anything below passes.
    bool ApplyFilter(const std::function<bool(const std::string&)>& passes, const std::string& path);

    std::list<std::pair<std::string, std::unique_ptr<CBranch>>> m_Children;
    std::list<std::pair<std::string, std::unique_ptr<CLeaf>>> m_Leaves;
    bool m_bRoot;
    bool m_bOpenedByFilter = false;

   private:
    bool AnyOpenedByFilter() const;
    void ClearOpenedByFilter();
  };

  class CLeaf : public CNode {
   public:
    CLeaf();

    int GetType() const override;
    int GetLineCount() const override;
    CLineRecord GetLine(int nLine, const std::string& path) override;
    bool IsDeleted() const override;
    bool IsVisible() const override;
    void Delete() override;
    void SetFiltered(bool bPasses) override;
    void Draw(CTextOutput& font, const TuningPanelStyle& style, int nLine, int nDepth, const std::string& name,
              int nCursorLine, bool bDetails) override;

    // Records are updated in place, so the address of the first value that Get handed out
    // stays valid and live for the life of the tree.
    void SetData(const CLeafInfo& info, const std::vector<float>& values);
    bool IsModified() const;
    // The value record at an index, or none.
    CValue* GetValue(int nIndex);

    // Part of the panel's drawing: "(step [min - max])" after a leaf's value.
    int DrawDetails(CTextOutput& font, const TuningPanelStyle& style, int x, int y,
                    const TuningColour& colour, bool bDetails) const;

    bool m_bPassesFilter = true;
    CLeafInfo m_Info;
    std::list<CValue> m_Values;
    int m_nSelectedSubIndex = 0;
  };

  class CChangeHandler {
   public:
    virtual ~CChangeHandler() = default;
    virtual void OnValueChanged(const std::string& name, float& value) = 0;
  };

  typedef std::function<void(float)> LinkFunction1;
  typedef std::function<void(float, float)> LinkFunction2;
  typedef std::function<void(float, float, float)> LinkFunction3;
  typedef std::function<void(float, float, float, float)> LinkFunction4;
  typedef std::function<void(float, float, float, float, float)> LinkFunction5;

  template <typename F, size_t N>
  struct CLink {
    F m_Function;
    std::array<std::string, N> m_Names;
  };

  TuningControl();
  TuningControl(const TuningControl&) = delete;
  TuningControl& operator=(const TuningControl&) = delete;
  virtual ~TuningControl();

  // Fills the tree from the program's tuning-file resource; true when every line was accepted.
  bool LoadControlFile();
  // Reads tuning-file text, the part of LoadControlFile after the resource is read. A rejected
  // line is logged with its line number and reading goes on with the next line.
  bool LoadControlText(const std::string& text);

  float* Get(const std::string& name);
  float* Get(const std::string& name, float fDefault);
  CLeaf* GetLeaf(const std::string& name);
  bool HasValue(const std::string& name);
  CLeaf* Insert(const Path& path, const CLeafInfo& info, const std::vector<float>& values);

  void AddParameterLink(const std::string& n1, LinkFunction1 fn);
  void AddParameterLink(const std::string& n1, const std::string& n2, LinkFunction2 fn);
  void AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3, LinkFunction3 fn);
  void AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                        const std::string& n4, LinkFunction4 fn);
  void AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                        const std::string& n4, const std::string& n5, LinkFunction5 fn);
  // Drops every link that reads the value, so that a set-up run again replaces its links.
  void RemoveParameterLinks(const std::string& name);
  void UpdateAllParameterLinks();
  void UpdateParameterLinks(const std::string& name);
  void AddAlias(const std::string& expression, const std::string& replacement);
  std::string ResolveAlias(const std::string& name) const;

  void MoveCursor(int nStep);
  void SelectPath(const Path& parts, int nSubIndex);

  // The drawing pieces of the panel's lines.
  static TuningColour AddHighlightColour(const TuningColour& base, const TuningColour& added, bool bHighlighted);
  static int DrawLine(CTextOutput& font, const TuningPanelStyle& style, int nLine, int nDepth,
                      const std::string& first, const std::string& second, const TuningColour& colour,
                      int nCursorLine);
  // The panel's header line: the cursor path, two line heights above the topmost list line.
  void Draw(CTextOutput& font, const TuningPanelStyle& style);
  // The header, then the whole open tree from the root, as the frame draws the panel.
  void DrawPanel(CTextOutput& font, const TuningPanelStyle& style);

  // The developer editor's commit of a value: clamps it as the leaf describes, runs the links
  // of the name and tells the change handler. False when there is no such value.
  bool SetValue(const std::string& name, int nSubIndex, float fValue);
  void SetChangeHandler(CChangeHandler* pHandler) { m_pChangeHandler = pHandler; }
  // Shows only leaves whose dotted path contains the text (ignoring case) and unfolds the
  // branches above them; an empty text shows everything again.
  void SetFilter(const std::string& text);
  // Writes the tree in the tuning-file form to folder/fileName, keeping the five previous
  // copies as fileName.bak1 (newest) to fileName.bak5. The program never reads them back.
  bool SaveControlFile(const std::string& folder, const std::string& fileName) const;
  // The tree in the tuning-file form; false when some leaf cannot be written in it.
  bool WriteControlText(std::string& text) const;

  CBranch& GetRoot() { return m_Root; }
  const CBranch& GetRoot() const { return m_Root; }
  CNode* GetCursorNode() const { return m_pCursorNode; }
  int GetCursorSubIndex() const { return m_nCursorSubIndex; }
  const std::string& GetCursorPath() const { return m_CursorPath; }
  int GetCursorLine() const { return m_nCursorLine; }
  bool GetDetails() const { return m_bDetails; }
  void SetDetails(bool bDetails) { m_bDetails = bDetails; }

  static Path SplitName(const std::string& name);
  static std::string JoinName(const Path& parts);

 private:
  float ReadLinkValue(const std::string& name);

  std::unique_ptr<CStructLoader> m_pLoader;
  std::unique_ptr<CNameResolver> m_pResolver;
  CBranch m_Root;
  CNode* m_pCursorNode = nullptr;
  int m_nCursorSubIndex = 0;
  std::string m_CursorPath;
  int m_nCursorLine = 0;
  bool m_bDetails = true;
  std::multimap<std::string, CLink<LinkFunction1, 1>> m_Links1;
  std::multimap<std::string, CLink<LinkFunction2, 2>> m_Links2;
  std::multimap<std::string, CLink<LinkFunction3, 3>> m_Links3;
  std::multimap<std::string, CLink<LinkFunction4, 4>> m_Links4;
  std::multimap<std::string, CLink<LinkFunction5, 5>> m_Links5;
  std::vector<std::pair<std::regex, std::string>> m_Aliases;
  CChangeHandler* m_pChangeHandler = nullptr;

  template <typename F, size_t N>
  void EnterLink(std::multimap<std::string, CLink<F, N>>& table, const std::array<std::string, N>& names, F fn);
  template <typename F, size_t N>
  void RunLink(const CLink<F, N>& link);
};

// Splits dotted names into parts for the tree.
class TuningControl::CNameResolver {
 public:
  explicit CNameResolver(CBranch* pRoot) : m_pRoot(pRoot) {}
  const Path& Split(const std::string& name);
  CLeaf* Find(const std::string& name);

  CBranch* m_pRoot;
  Path m_Parts;
};

// The tuning-file line parser and its state.
class TuningControl::CStructLoader {
 public:
  explicit CStructLoader(TuningControl* pOwner);

  // Reads one line; false when no line kind accepts it.
  bool ParseLine(const std::string& line);
  void Reset();

  CBranch* m_pRoot;
  int m_nMode = 2;
  CLeafInfo m_Info;
  std::vector<float> m_Values;
  Path m_NameParts;
  std::string m_LabelName;
  Path m_CursorPath;
  // Line number of the line being read, for messages.
  unsigned m_nLine = 1;
  // A number on the line does not fit a float: the line is rejected.
  bool m_bOutOfRange = false;
  std::string m_OutOfRangeText;

  // Actions of the grammar.
  void OnDeleted();
  void OnNamePart(const std::string& part);
  void OnArray();
  void OnValue(const std::string& text);
  void OnInf();
  void OnStep(const std::string& text);
  void OnMinimum(const std::string& text);
  void OnMaximum(const std::string& text);
  void OnType(const std::string& identifier);
  void OnDigits(int nDigits);
  void OnLabelName(const std::string& name);
  void OnLabelValue(const std::string& text);
  void OnOpenStart();

 private:
  bool ReadNumber(const std::string& text, float& value);
  void Commit();
  void OpenNamed();

  TuningControl* m_pOwner;
};
