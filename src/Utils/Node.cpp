#include "Utils/Node.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Utils/CLogFile.h"
#include "Utils/SettingRanges.h"
#include "Utils/SystemHelpers.h"

namespace {

const DWORD kMaxName = 2048;
const DWORD kMaxData = 2048;
// Longer values of unknown names are no settings; their data is never read.
const DWORD kMaxProbedData = 64 * 1024;

void SplitPath(const std::string& path, std::string& first, std::string& rest) {
  size_t slash = path.find('/');
  if (slash == std::string::npos) {
    first = path;
    rest.clear();
  } else {
    first = path.substr(0, slash);
    rest = path.substr(slash + 1);
  }
}

// Only blanks may follow the number of a stored value ("75abc" and "080" are no numbers).
bool OnlyBlanksFrom(const char* end) {
  while (*end == ' ') ++end;
  return *end == '\0';
}

bool ParseInt(const std::string& text, int& out, bool whole = false) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &end, 0);  // the base rules of "%i"
  if (end == s || (whole && !OnlyBlanksFrom(end))) return false;
  if (errno == ERANGE || v > INT_MAX) v = v < 0 ? INT_MIN : INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  out = static_cast<int>(v);
  return true;
}

bool ParseFloat(const std::string& text, float& out, bool whole = false) {
  const char* s = text.c_str();
  char* end = nullptr;
  float v = std::strtof(s, &end);
  if (end == s || (whole && !OnlyBlanksFrom(end))) return false;
  out = v;
  return true;
}

// A stored value as a log line shows it: its text (long ones cut), or what it is when it is no text.
std::string ShownValue(DWORD type, const std::string& text, size_t size) {
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
    return std::to_string(size) + " bytes of " + (type == REG_DWORD ? "REG_DWORD" : type == REG_QWORD ? "REG_QWORD" : "binary") +
           " data";
  if (text.size() > 64) return text.substr(0, 64) + "...";
  return text;
}

// Whether a value this tree does not take would have been a setting: a known setting's name, or
// data that starts as a typed value does ("9: 75", "2:5"). Other values under the key are the
// product's plain strings (the playlist, paths), which are not settings of the tree.
bool MeantAsSetting(const std::string& name, const std::string& text) {
  return SettingRangeOf(name) != nullptr || (text.size() >= 2 && text[0] >= '0' && text[0] <= '9' && text[1] == ':');
}

// A refused value, in the words of the range check's warnings.
void WarnRefused(const std::string& name, const std::string& shown, const char* reason) {
  g_Log.Printf("Warning: Setting \"%s\" (%s) %s; ignored.\n", name.c_str(), shown.c_str(), reason);
}

struct KeyHolder {
  HKEY key = nullptr;
  ~KeyHolder() {
    if (key) RegCloseKey(key);
  }
};

}  // namespace

Node::Entry::Entry() = default;

Node::Entry::Entry(int value) : m_fValue(static_cast<float>(value)), m_iValue(value), m_iType(TYPE_INT) {}

Node::Entry::Entry(const std::string& value) : m_sValue(value), m_iType(TYPE_STRING) {
  if (!ParseFloat(value, m_fValue)) m_fValue = 0.0f;
  if (!ParseInt(value, m_iValue)) m_iValue = 0;
}

Node::Entry::Entry(float value) : m_fValue(value), m_iType(TYPE_FLOAT) {
  if (value >= static_cast<float>(INT_MIN) && value < static_cast<float>(INT_MAX)) m_iValue = static_cast<int>(value);
}

Node::Entry Node::Entry::Subtree(bool b64Bit) {
  Entry e;
  e.m_iType = TYPE_SUBTREE;
  e.m_pSubtree.reset(new Node());
  e.m_pSubtree->m_b64Bit = b64Bit;
  return e;
}

Node::Entry::Entry(const Entry& other)
    : m_pSubtree(other.m_pSubtree ? new Node(*other.m_pSubtree) : nullptr),
      m_fValue(other.m_fValue),
      m_iValue(other.m_iValue),
      m_sValue(other.m_sValue),
      m_iType(other.m_iType) {}

Node::Entry& Node::Entry::operator=(const Entry& other) {
  if (this != &other) {
    Entry copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Node::Entry::Entry(Entry&&) noexcept = default;
Node::Entry& Node::Entry::operator=(Entry&&) noexcept = default;
Node::Entry::~Entry() = default;

std::string Node::Entry::GetString() const { return m_iType == TYPE_STRING ? m_sValue : std::string(); }

Node::Node() : m_b64Bit(IsWow64()) {}
Node::Node(const Node& other) = default;
Node& Node::operator=(const Node& other) = default;
Node::~Node() = default;

Node::Entry& Node::GetEntry(const std::string& path) {
  std::string first, rest;
  SplitPath(path, first, rest);
  auto it = m_Entries.find(first);
  if (it == m_Entries.end()) {
    if (rest.empty()) return m_Entries[first];
    Entry& e = m_Entries[first] = Entry::Subtree(IsWow64());
    return e.m_pSubtree->GetEntry(rest);
  }
  if (rest.empty()) return it->second;
  if (it->second.m_iType != TYPE_SUBTREE || !it->second.m_pSubtree) throw KeyNotFound();
  return it->second.m_pSubtree->GetEntry(rest);
}

Node::Entry& Node::GetEntryOr(const std::string& path, const std::string& fallback) {
  Entry& e = GetEntry(path);
  if (e.m_iType == TYPE_UNDEFINED) return GetEntry(fallback);
  return e;
}

bool Node::Exists(const std::string& path, int type) const {
  std::string first, rest;
  SplitPath(path, first, rest);
  auto it = m_Entries.find(first);
  if (it == m_Entries.end()) return false;
  if (!rest.empty()) {
    if (it->second.m_iType != TYPE_SUBTREE || !it->second.m_pSubtree) return false;
    return it->second.m_pSubtree->Exists(rest, type);
  }
  return it->second.m_iType == type;
}

bool Node::LoadKey(HKEY root, const std::string& subKey) {
  REGSAM sam = KEY_READ | (m_b64Bit ? KEY_WOW64_64KEY : 0);
  KeyHolder key;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, sam, &key.key) != ERROR_SUCCESS) {
    key.key = nullptr;
    return false;
  }
  DWORD values = 0;
  if (RegQueryInfoKeyA(key.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return false;

  std::vector<char> name(kMaxName + 1);
  for (DWORD i = 0;; ++i) {
    DWORD len = kMaxName + 1;
    LONG r = RegEnumKeyExA(key.key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || len > kMaxName) {
      g_Log.Printf("Warning: Skipping an unreadable settings key under \"%s\".\n", subKey.c_str());
      if (r == ERROR_MORE_DATA) continue;
      break;
    }
    std::string child(name.data(), len);
    Entry& e = m_Entries[child];
    if (e.m_iType != TYPE_SUBTREE || !e.m_pSubtree) e = Entry::Subtree(m_b64Bit);
    if (!e.m_pSubtree->LoadKey(key.key, child)) return false;
  }

  std::vector<char> data(kMaxData + 1);
  for (DWORD i = 0; i < values; ++i) {
    DWORD nameLen = kMaxName + 1;
    DWORD dataLen = kMaxData;
    DWORD type = 0;
    LONG r = RegEnumValueA(key.key, i, name.data(), &nameLen, nullptr, &type,
                           reinterpret_cast<LPBYTE>(data.data()), &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r == ERROR_MORE_DATA && nameLen <= kMaxName && dataLen > kMaxData) {
      // Too long for the tree: ignored, and said when it was meant as a setting. A known name
      // tells without the data; else its first two characters do, read only from a value of a
      // size a plain string of the product has (the store reads values whole).
      const std::string valueName(name.data(), nameLen);
      std::string start;
      if (!SettingRangeOf(valueName) && dataLen <= kMaxProbedData) {
        std::vector<char> whole(dataLen);
        DWORD wholeName = kMaxName + 1, wholeLen = dataLen;
        if (RegEnumValueA(key.key, i, name.data(), &wholeName, nullptr, nullptr, reinterpret_cast<LPBYTE>(whole.data()),
                          &wholeLen) == ERROR_SUCCESS)
          start.assign(whole.data(), std::min<size_t>(wholeLen, 2));
      }
      if (MeantAsSetting(valueName, start)) {
        char reason[64];
        std::snprintf(reason, sizeof(reason), "is longer than the %u bytes a setting may hold", kMaxData);
        WarnRefused(valueName, std::to_string(dataLen) + " bytes", reason);
      }
      continue;
    }
    if (r != ERROR_SUCCESS || nameLen > kMaxName || dataLen > kMaxData) {
      g_Log.Printf("Warning: Skipping an unreadable settings value under \"%s\".\n", subKey.c_str());
      continue;
    }
    LoadValue(std::string(name.data(), nameLen), data.data(), dataLen, type);
  }
  return true;
}

void Node::LoadValue(const std::string& name, const char* data, size_t size, DWORD storedType) {
  // The data need not end with a zero; only its stored bytes count.
  std::string text(data, size);
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  if (text.size() < 3 || text[1] != ':' || text[2] != ' ' || text[0] < '1' || text[0] > '3') {
    if (MeantAsSetting(name, text))
      WarnRefused(name, ShownValue(storedType, text, size), "has no type \"1: \", \"2: \" or \"3: \"");
    return;
  }
  int type = text[0] - '0';
  std::string value = text.substr(3);
  size_t tab = value.find('\t');
  if (tab != std::string::npos) value.resize(tab);

  auto it = m_Entries.find(name);
  if (it != m_Entries.end() && it->second.m_iType == TYPE_SUBTREE) {
    // A value may not replace a subtree: paths through it would throw from then on.
    g_Log.Printf("Warning: Setting \"%s\" names a key; its value is ignored.\n", name.c_str());
    return;
  }
  switch (type) {
    case TYPE_FLOAT: {
      float f;
      if (!ParseFloat(value, f, true)) break;
      m_Entries[name] = Entry(f);
      return;
    }
    case TYPE_INT: {
      int n;
      if (!ParseInt(value, n, true)) break;
      // "%i" also reads hexadecimal and octal; the program writes decimal, so another form was
      // typed by hand and is said as it is read.
      if (std::to_string(n) != value.substr(0, value.find_last_not_of(' ') + 1))
        g_Log.Printf("Warning: Setting \"%s\" (%s) is read as %i.\n", name.c_str(), value.c_str(), n);
      m_Entries[name] = Entry(n);
      return;
    }
    default:
      m_Entries[name] = Entry(value);
      return;
  }
  g_Log.Printf("Warning: Can't parse setting \"%s\" (\"%s\"); keeping its previous value.\n", name.c_str(),
               text.c_str());
}

bool Node::SaveKey(HKEY root, const std::string& subKey, LONG* pError) const {
  REGSAM sam = KEY_READ | KEY_WRITE | (m_b64Bit ? KEY_WOW64_64KEY : 0);
  KeyHolder key;
  const LONG created = RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr,
                                       &key.key, nullptr);
  if (created != ERROR_SUCCESS) {
    key.key = nullptr;
    if (pError && *pError == ERROR_SUCCESS) *pError = created;
    return false;
  }
  bool ok = true;
  for (const auto& kv : m_Entries) {
    const Entry& e = kv.second;
    std::string text;
    char buf[512];
    switch (e.m_iType) {
      case TYPE_SUBTREE:
        if (e.m_pSubtree && !e.m_pSubtree->SaveKey(key.key, kv.first, pError)) ok = false;
        continue;
      case TYPE_FLOAT: {
        // "%f" is the stored form; a value it cannot carry (tiny or very precise) is written
        // with enough digits to read back the same float.
        std::snprintf(buf, sizeof(buf), "%u: %f", 1u, static_cast<double>(e.m_fValue));
        float back = 0;
        if (!ParseFloat(buf + 3, back) || back != e.m_fValue)
          std::snprintf(buf, sizeof(buf), "%u: %.9g", 1u, static_cast<double>(e.m_fValue));
        text = buf;
        break;
      }
      case TYPE_INT:
        std::snprintf(buf, sizeof(buf), "%u: %i", 2u, e.m_iValue);
        text = buf;
        break;
      case TYPE_STRING:
        text = "3: " + e.m_sValue;
        break;
      default:
        continue;
    }
    const LONG set = RegSetValueExA(key.key, kv.first.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
    if (set != ERROR_SUCCESS) {
      ok = false;
      if (pError && *pError == ERROR_SUCCESS) *pError = set;
    }
  }
  RegFlushKey(key.key);
  return ok;
}
