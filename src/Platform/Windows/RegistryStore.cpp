#include "Windows/RegistryStore.h"
#include "Windows/RegistryNotices.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

#include "Windows/PlatformWarnings.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/WinTypes.h"

namespace Platform {
namespace Registry {

// ---------------------------------------------------------------------------------------------
// Warnings and the failure seam

static std::atomic<long> g_failure{0};

void SetWarningSink(WarningSink sink) { Platform::SetWarningSink(sink); }
void Warn(const std::string& line) { Platform::Warn(line); }

// The Win32 code of a failed write, so that a caller can tell a full disk from missing rights.
static long WriteErrorCode(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_CANTWRITE;
  }
}
void SetFailure(long code) { g_failure.store(code); }
long Failure() { return g_failure.load(); }

// ---------------------------------------------------------------------------------------------
// Model

static char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Fold(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = FoldChar(c);
  return r;
}

bool NameEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

static bool FoldLess(const std::string& a, const std::string& b) { return Fold(a) < Fold(b); }

Key* Key::Child(const std::string& n) const {
  const std::string folded = Fold(n);
  auto pos = std::lower_bound(children.begin(), children.end(), folded,
                              [](const std::unique_ptr<Key>& c, const std::string& x) { return Fold(c->name) < x; });
  return pos != children.end() && NameEquals((*pos)->name, n) ? pos->get() : nullptr;
}

Key* Key::AddChild(const std::string& n) {
  auto k = std::make_unique<Key>();
  k->name = n;
  auto pos = std::lower_bound(children.begin(), children.end(), n,
                              [](const std::unique_ptr<Key>& c, const std::string& x) { return FoldLess(c->name, x); });
  return children.insert(pos, std::move(k))->get();
}

bool Key::RemoveChild(const std::string& n) {
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (NameEquals((*it)->name, n)) {
      children.erase(it);
      return true;
    }
  }
  return false;
}

Value* Key::FindValue(const std::string& n) {
  for (auto& v : values) {
    if (NameEquals(v.name, n)) return &v;
  }
  return nullptr;
}

static const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                                   "HKEY_USERS"};

const char* RootName(int root) { return root >= 0 && root < kRootCount ? kRootNames[root] : ""; }

Tree::Tree() {
  for (int i = 0; i < kRootCount; ++i) roots[i].name = kRootNames[i];
}

static void CloneKey(const Key& from, Key& to) {
  to.name = from.name;
  to.lastWrite = from.lastWrite;
  to.valueStamp = from.valueStamp;
  to.values = from.values;
  to.children.clear();
  to.children.reserve(from.children.size());
  for (const auto& c : from.children) {
    auto k = std::make_unique<Key>();
    CloneKey(*c, *k);
    to.children.push_back(std::move(k));
  }
}

Tree Tree::Clone() const {
  Tree t;
  for (int i = 0; i < kRootCount; ++i) CloneKey(roots[i], t.roots[i]);
  return t;
}

Key* Tree::Find(int root, const std::vector<std::string>& path) {
  if (root < 0 || root >= kRootCount) return nullptr;
  Key* k = &roots[root];
  for (const auto& part : path) {
    k = k->Child(part);
    if (!k) return nullptr;
  }
  return k;
}

uint64_t NextStamp(uint64_t after) {
  // FILETIME: 100 ns units since 1601-01-01.
  static std::atomic<uint64_t> last{0};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  uint64_t now = static_cast<uint64_t>(ns / 100) + 116444736000000000ull;
  uint64_t prev = last.load();
  uint64_t next;
  do {
    next = std::max({now, prev + 1, after + 1});
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

// ---------------------------------------------------------------------------------------------
// Format

static const char kHeader[] = "HOLLOWMERE-REGISTRY 1";

static uint32_t Crc32(const char* data, size_t n) {
  static uint32_t table[256];
  static bool init = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)init;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// A key name's backslash would read back as a path separator: key names escape it too.
static void Encode(const std::string& s, std::string& out, bool keyName = false) {
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7E || c == '%' || (keyName && c == '\\')) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hand-written escape may be in lower case.
static int EscapeDigit(char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 10 : HexDigit(c); }

static bool Decode(const std::string& s, size_t from, std::string& out) {
  out.clear();
  for (size_t i = from; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = EscapeDigit(s[i + 1]), lo = EscapeDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c < 0x21 || c > 0x7E) {
      return false;
    } else {
      out += static_cast<char>(c);
    }
  }
  return true;
}

static std::string Hex64(uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof(b), "%016llX", static_cast<unsigned long long>(v));
  return b;
}

static bool ParseHex(const std::string& s, size_t digits, uint64_t& v) {
  if (s.size() != digits) return false;
  v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return true;
}

static void SerializeKey(const Key& k, const std::string& path, std::string& out) {
  out += "K ";
  out += path;
  out += ' ';
  out += Hex64(k.lastWrite);
  out += ' ';
  out += Hex64(k.valueStamp);
  out += '\n';
  for (const auto& v : k.values) {
    out += "V ";
    out += std::to_string(v.type);
    out += " :";
    Encode(v.name, out);
    out += " :";
    Encode(v.data, out);
    out += '\n';
  }
  for (const auto& c : k.children) {
    std::string p = path + "\\";
    Encode(c->name, p, true);
    SerializeKey(*c, p, out);
  }
}

std::string Serialize(const Tree& tree) {
  std::string out = kHeader;
  out += '\n';
  for (int i = 0; i < kRootCount; ++i) SerializeKey(tree.roots[i], kRootNames[i], out);
  return WithChecksumLine(out);
}

std::string WithChecksumLine(const std::string& lines) {
  char crc[32];
  std::snprintf(crc, sizeof(crc), "CRC %08X\n", Crc32(lines.data(), lines.size()));
  return lines + crc;
}

static std::vector<std::string> SplitSpaces(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t sp = line.find(' ', start);
    parts.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return parts;
}

namespace {
struct Line {
  int number;
  std::string text;
};
}  // namespace

// A hand edit's trailing white space (a CR of CR LF included) is nothing.
static std::string TrimRight(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r')) --n;
  return s.substr(0, n);
}

// Line 1 as an editor may save it: after a UTF-8 byte-order mark, in white space.
static std::string HeaderText(const std::string& line) {
  size_t from = line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
  return TrimRight(line.substr(from));
}

static bool IsChecksumLine(const std::string& line, uint64_t& crc) {
  return line.size() == 12 && line.compare(0, 4, "CRC ") == 0 && ParseHex(line.substr(4), 8, crc);
}

// The records after the header line. A bad record costs itself (a key also its values), never
// the records that read well.
static void ParseRecords(const std::vector<Line>& lines, Tree& out, std::vector<std::string>* skipped) {
  bool seenRoot[kRootCount] = {};
  Key* current = nullptr;
  std::unordered_set<std::string> currentValues;  // folded names: a key's values come together
  bool skippingKey = false;  // the values of a skipped key go with it
  for (const Line& l : lines) {
    const std::string& line = l.text;
    auto skip = [&](const char* why) {
      if (skipped) skipped->push_back("line " + std::to_string(l.number) + ": " + why);
    };
    std::vector<std::string> t = SplitSpaces(line);
    if (t[0] == "K") {
      current = nullptr;
      currentValues.clear();
      skippingKey = true;
      if (t.size() != 4) {
        skip("malformed key record");
        continue;
      }
      uint64_t lw = 0, vs = 0;
      if (!ParseHex(t[2], 16, lw) || !ParseHex(t[3], 16, vs)) {
        skip("malformed key stamps");
        continue;
      }
      std::vector<std::string> parts;
      size_t s = 0;
      for (;;) {
        size_t b = t[1].find('\\', s);
        parts.push_back(t[1].substr(s, b == std::string::npos ? std::string::npos : b - s));
        if (b == std::string::npos) break;
        s = b + 1;
      }
      int root = -1;
      for (int i = 0; i < kRootCount; ++i) {
        if (parts[0] == kRootNames[i]) root = i;
      }
      if (root < 0) {
        skip("unknown root key");
        continue;
      }
      Key* k = &out.roots[root];
      if (parts.size() == 1) {
        if (seenRoot[root]) {
          skip("root key twice");
          continue;
        }
        seenRoot[root] = true;
      } else {
        const char* why = nullptr;
        for (size_t i = 1; i + 1 < parts.size() && !why; ++i) {
          std::string name;
          if (!Decode(parts[i], 0, name)) {
            why = "malformed key name";
          } else if (!(k = k->Child(name))) {
            why = "key before its parent";
          }
        }
        std::string name;
        if (!why && (!Decode(parts.back(), 0, name) || name.empty())) why = "malformed key name";
        if (!why && k->Child(name)) why = "key twice";
        if (why) {
          skip(why);
          continue;
        }
        k = k->AddChild(name);  // in enumeration order wherever the file had it
      }
      k->lastWrite = lw;
      k->valueStamp = vs;
      current = k;
      skippingKey = false;
    } else if (t[0] == "V") {
      if (!current) {
        if (!skippingKey) skip("value before any key");
        continue;
      }
      if (t.size() != 4 || t[2].empty() || t[2][0] != ':' || t[3].empty() || t[3][0] != ':') {
        skip("malformed value record");
        continue;
      }
      if (t[1].empty() || t[1].size() > 10 || t[1].find_first_not_of("0123456789") != std::string::npos ||
          std::stoull(t[1]) > 0xFFFFFFFFull) {
        skip("malformed value type");
        continue;
      }
      Value v;
      v.type = static_cast<uint32_t>(std::stoull(t[1]));
      if (!Decode(t[2], 1, v.name) || !Decode(t[3], 1, v.data)) {
        skip("malformed value text");
        continue;
      }
      if (!currentValues.insert(Fold(v.name)).second) {
        skip("value twice");
        continue;
      }
      current->values.push_back(std::move(v));
    } else {
      skip("unknown record");
    }
  }
}

// The text's lines with their numbers (from 1) and where each starts; `partial` is what follows
// the last line feed.
static void SplitLines(const std::string& text, std::vector<Line>& lines, std::vector<size_t>& starts,
                       std::string& partial) {
  size_t pos = 0;
  int number = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    lines.push_back(Line{++number, text.substr(pos, nl - pos)});
    starts.push_back(pos);
    pos = nl + 1;
  }
  partial = text.substr(pos);
}

bool Parse(const std::string& text, Tree& out, std::string& error, std::vector<std::string>* skipped,
           bool* editedByHand) {
  out = Tree();
  std::vector<Line> lines;
  std::vector<size_t> starts;
  std::string partial;
  SplitLines(text, lines, starts, partial);
  const bool byHand = editedByHand != nullptr;
  if (byHand) {
    for (Line& l : lines) l.text = TrimRight(l.text);
    // An editor may leave the last line without its line feed: a whole checksum line still counts.
    uint64_t crc = 0;
    if (!partial.empty() && IsChecksumLine(TrimRight(partial), crc)) {
      lines.push_back(Line{static_cast<int>(lines.size()) + 1, TrimRight(partial)});
      starts.push_back(text.size() - partial.size());
      partial.clear();
    }
  }
  if (text.empty() || !partial.empty()) {
    error = "truncated";
    return false;
  }
  // The checksum line: the last line, or with a hand edit the last one of blank lines or records
  // after it.
  size_t crcAt = lines.size() - 1;
  uint64_t crc = 0;
  bool after = false;  // records after the checksum line
  if (byHand) {
    size_t last = lines.size();
    while (last > 0 && lines[last - 1].text.empty()) --last;
    crcAt = lines.size();
    for (size_t i = last; i-- > 0;) {
      if (IsChecksumLine(lines[i].text, crc)) {
        crcAt = i;
        break;
      }
    }
    after = crcAt != lines.size() && crcAt + 1 < last;
  }
  if (crcAt >= lines.size() || !IsChecksumLine(lines[crcAt].text, crc)) {
    error = "no checksum line";
    return false;
  }
  const bool matches = static_cast<uint32_t>(crc) == Crc32(text.data(), starts[crcAt]);
  if (byHand) *editedByHand = !matches || after;
  if (!byHand && !matches) {
    error = "checksum mismatch";
    return false;
  }
  if ((byHand ? HeaderText(lines[0].text) : lines[0].text) != kHeader) {
    error = crcAt == 0 ? "no header" : "line 1: not a registry store of version 1";
    return false;
  }
  std::vector<Line> records;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (i == crcAt || (byHand && lines[i].text.empty())) continue;
    records.push_back(std::move(lines[i]));
  }
  ParseRecords(records, out, skipped);
  return true;
}

bool Salvage(const std::string& text, Tree& out, std::vector<std::string>* skipped) {
  out = Tree();
  std::vector<Line> lines;
  std::vector<size_t> starts;
  std::string partial;  // a cut-off last line: its data may be cut too
  SplitLines(text, lines, starts, partial);
  std::vector<Line> records;
  std::vector<std::string> lost;
  uint64_t crc = 0;
  bool endsInChecksum = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = i == 0 ? HeaderText(lines[i].text) : TrimRight(lines[i].text);
    if (line.empty()) continue;
    endsInChecksum = IsChecksumLine(line, crc);
    // Any version's header, or none: the records are read all the same.
    if (endsInChecksum || (i == 0 && line.compare(0, 19, "HOLLOWMERE-REGISTRY") == 0)) continue;
    records.push_back(Line{lines[i].number, std::move(line)});
  }
  ParseRecords(records, out, &lost);
  if (IsChecksumLine(TrimRight(partial), crc)) {
    endsInChecksum = true;
  } else if (!TrimRight(partial).empty()) {
    lost.push_back("line " + std::to_string(lines.size() + 1) + ": cut off");
    endsInChecksum = false;
  }
  const bool whole = lost.empty() && endsInChecksum;
  if (!endsInChecksum) lost.push_back("the end of the file is missing");
  if (skipped) skipped->insert(skipped->end(), lost.begin(), lost.end());
  return whole;
}

// ---------------------------------------------------------------------------------------------
// Store

static const char kFileName[] = "registry.dat";

Store::Store() {
  m_dir = ConfigDir();
  m_path = m_dir + "/" + kFileName;
  m_lockPath = m_dir + "/registry.lock";
}

bool Store::LockFile(int op) {
  // flock belongs to the open file description: a forked child must not share the parent's.
  if (m_lockFd >= 0 && m_lockPid != static_cast<long>(getpid())) {
    close(m_lockFd);
    m_lockFd = -1;
  }
  if (m_lockFd < 0) {
    EnsureDir(m_dir);
    m_lockFd = open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) m_lockFd = open(m_lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_lockFd < 0) return false;
    m_lockPid = static_cast<long>(getpid());
  }
  while (flock(m_lockFd, op) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void Store::UnlockFile() {
  if (m_lockFd >= 0) flock(m_lockFd, LOCK_UN);
}

Store::Identity Store::StatStore() const {
  Identity id;
  struct stat st;
  if (stat(m_path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = static_cast<uint64_t>(st.st_dev);
    id.ino = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  } else if (errno != ENOENT) {
    id.exists = true;  // there is something we cannot look at: LoadLocked reports it
  }
  return id;
}

void Store::SetTree(Tree&& t) {
  m_tree = std::move(t);
  ++m_generation;
}

static const int kNotRegularFile = -1;  // no errno says it

// Opened without blocking: a FIFO (or a device) in the store's place is refused, not waited on.
static bool ReadAll(const std::string& path, std::string& text, struct stat& st, int& err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    err = errno;
    return false;
  }
  if (fstat(fd, &st) != 0) {
    err = errno;
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  text.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

static std::string ReadError(int err) {
  return err == kNotRegularFile ? std::string("cannot read it: not a regular file")
                        : std::string("cannot read it: ") + std::strerror(err);
}

static std::string Timestamp() {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char b[32];
  strftime(b, sizeof(b), "%Y%m%d-%H%M%S", &tmv);
  return b;
}

// rename that never replaces an existing file.
static bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

static bool WriteFully(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

// A copy already kept of exactly this text (every program that reads the store keeps none more).
std::string Store::CopyHolding(const std::string& text) const {
  DIR* d = opendir(m_dir.c_str());
  if (!d) return std::string();
  std::string found;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "registry.corrupt-", 17) != 0) continue;
    const std::string path = m_dir + "/" + e->d_name;
    struct stat st;
    std::string kept;
    int err = 0;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == text.size() &&
        ReadAll(path, kept, st, err) && kept == text) {
      found = path;
      break;
    }
  }
  closedir(d);
  return found;
}

// The next write drops the records that were skipped: the user's file is kept beside the store.
void Store::KeepCopyOfSkipped(const std::string& text, const std::vector<std::string>& skipped) {
  std::string aside = CopyHolding(text);
  bool kept = !aside.empty();
  if (!kept) {
    aside = m_dir + "/registry.corrupt-" + Timestamp();
    int fd = -1;
    for (int n = 0; n < 100 && fd < 0; ++n) {
      std::string candidate = n == 0 ? aside : aside + "-" + std::to_string(n);
      fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) aside = candidate;
      if (fd < 0 && errno != EEXIST) break;
    }
    kept = fd >= 0 && WriteFully(fd, text);
    if (fd >= 0) close(fd);
  }
  // The first few reasons name the fault; the copy kept holds every record.
  const size_t kNamed = 10;
  std::string why;
  for (size_t i = 0; i < skipped.size() && i < kNamed; ++i) why += (why.empty() ? "" : "; ") + skipped[i];
  if (skipped.size() > kNamed) why += "; and " + std::to_string(skipped.size() - kNamed) + " more";
  Warn("Warning: registry store " + m_path + " has unreadable records (" + why + "); " +
       (kept ? "kept a copy as " + aside : std::string("could not keep a copy: ") + std::strerror(errno)) +
       " and read the rest");
}

// "owned by <user> (uid N), mode 0NNN" of a file, for a message about rights.
static std::string Ownership(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  std::string owner = "uid " + std::to_string(st.st_uid);
  char buf[4096];
  struct passwd pw, *found = nullptr;
  if (getpwuid_r(st.st_uid, &pw, buf, sizeof(buf), &found) == 0 && found) owner = std::string(pw.pw_name) + " (" + owner + ")";
  char mode[8];
  std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owned by " + owner + ", mode " + mode;
}

// Beside the store while records of it were lost, until a program has taken what they may have
// held at its safe side (ForgetLoss).
static const char kLossName[] = "registry.lost";

void Store::RecordLoss(const std::string& reason) {
  m_lost = true;
  const std::string path = m_dir + "/" + kLossName;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteFully(fd, reason + "\n")) fdatasync(fd);
  close(fd);
}

bool Store::MayHaveLostSettings() {
  if (m_partial || m_lost) return true;
  struct stat st;
  return lstat((m_dir + "/" + kLossName).c_str(), &st) == 0 || errno != ENOENT;
}

void Store::ForgetLoss() {
  m_lost = false;
  unlink((m_dir + "/" + kLossName).c_str());
}

// Where a set-aside store is told to the user's next settings dialog.
static const char kNoticeName[] = "registry.set-aside";

void Store::AddSetAsideNotice(const std::string& line) {
  const std::string path = m_dir + "/" + kNoticeName;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) WriteFully(fd, line + "\n");
  close(fd);
}

std::string Store::TakeSetAsideNotices() {
  std::string own;
  own.swap(m_ownNotices);  // what kept this process from the store: never written anywhere
  const std::string path = m_dir + "/" + kNoticeName;
  const std::string taken = path + ".taken";
  // Renamed first: of two dialogs opening at once only one tells it.
  if (rename(path.c_str(), taken.c_str()) != 0) return own;
  std::string text;
  struct stat st;
  int err = 0;
  ReadAll(taken, text, st, err);
  unlink(taken.c_str());
  return own + text;
}

// How long a store that reads badly is watched for a writer still at work before it is set aside:
// reads that agree for kSettledMs, and a file last changed kQuietMs ago or more (a writer stalled
// between its truncation and its write on a busy machine leaves a young file unchanged a while).
static const int kRereadPauseMs = 20;
static const int kSettledMs = 300;
static const int kQuietMs = 2000;
static const int kMaxRereads = 250;

// Milliseconds since the file was last changed, by the system clock (negative for a future time).
static int64_t AgeMs(int64_t mtimeNs) {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - mtimeNs) / 1000000;
}

// A store that cannot be read whole: the defaults, nothing written, the opt-out taken as lost.
Store::Load Store::RunFromDefaultsUnwritten(const Identity& id, const std::string& reason) {
  m_readOnlyReason = reason;
  m_identity = id;
  m_readOnly = true;
  m_partial = true;
  m_loaded = true;
  SetTree(Tree());
  return Load::kOk;
}

Store::Load Store::LoadLocked(bool exclusive) {
  Identity id = StatStore();
  std::string text, error;
  Tree t;
  if (!id.exists) {
    m_identity = id;
    m_loaded = true;
    m_readOnly = false;
    SetTree(Tree());
    return Load::kOk;
  }
  bool ok = false, gone = false, readable = false;
  int readErr = 0;
  std::vector<std::string> skipped;
  bool edited = false;
  auto readAndParse = [&] {
    struct stat st;
    int err = 0;
    skipped.clear();
    edited = false;
    readable = ReadAll(m_path, text, st, err);
    readErr = err;
    if (!readable) {
      gone = err == ENOENT;  // replaced between stat and open: only possible without the lock
      ok = false;
      text.clear();
      error = ReadError(err);
      return;
    }
    id.exists = true;
    id.dev = static_cast<uint64_t>(st.st_dev);
    id.ino = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    ok = Parse(text, t, error, &skipped, &edited);
  };
  readAndParse();
  // An editor saving the file in place (truncate, then write) leaves it short for a moment, longer
  // while the system writes the old blocks out: a store is only set aside once two reads agree,
  // the file unchanged in between (an editor saving again truncates it again), for a while, and
  // not changed in the last kQuietMs.
  // The editor takes no lock of ours, so the wait holds none: the other programs read and write
  // the store meanwhile (one of them may set the file aside or write it whole). A file time in the
  // future (a clock set back, a file from another machine) says nothing of the last change: then
  // the file must stay unchanged for kQuietMs while it is watched.
  const auto settled = std::chrono::milliseconds(kSettledMs), quiet = std::chrono::milliseconds(kQuietMs);
  auto since = std::chrono::steady_clock::now();
  for (int n = 0; exclusive && !ok && !gone && readable && n < kMaxRereads; ++n) {
    const std::string before = text;
    const Identity seen = id;
    struct timespec pause = {0, kRereadPauseMs * 1000000L};
    UnlockFile();
    nanosleep(&pause, nullptr);
    // Without the lock nothing is set aside or written: defaults, read-only, until a later try.
    if (!LockFile(LOCK_EX)) return RunFromDefaultsUnwritten(id, m_lockPath + ": " + std::strerror(errno));
    readAndParse();
    if (ok || !readable) break;
    const auto unchanged = std::chrono::steady_clock::now() - since;
    const int64_t age = AgeMs(id.mtimeNs);
    if (!(text == before && id == seen)) {
      since = std::chrono::steady_clock::now();
    } else if (unchanged >= settled && (age >= kQuietMs || (age < 0 && unchanged >= quiet))) {
      break;
    }
  }
  if (gone) {
    // Set aside by another program while this one waited: what stands there now is the store.
    if (exclusive) return LoadLocked(true);
    m_loaded = false;
    return Load::kOk;
  }
  if (!readable && (readErr == EACCES || readErr == EPERM)) {
    // Another user's file (one a run as root left), or one the user locked: never replaced.
    if (!(id == m_badIdentity)) {
      const std::string line = "Warning: registry store " + m_path + " cannot be read (" + std::strerror(readErr) +
                               "; " + Ownership(m_path) + "); running from defaults without writing it";
      WarnUser(line);
      m_ownNotices += line + "\n";
    }
    m_badIdentity = id;
    return RunFromDefaultsUnwritten(id, m_path + ": " + std::strerror(readErr) + " (" + Ownership(m_path) + ")");
  }
  m_partial = false;
  if (ok) {
    if (edited && !(id == m_editedIdentity))
      Warn("Warning: registry store " + m_path + " was edited by hand (its checksum no longer matches); read it as it is");
    if (edited) m_editedIdentity = id;
    if (!skipped.empty() && !(id == m_badIdentity)) {
      RecordLoss(skipped.front());
      KeepCopyOfSkipped(text, skipped);
    }
    if (!skipped.empty()) m_badIdentity = id;
    m_identity = id;
    m_loaded = true;
    m_readOnly = false;
    SetTree(std::move(t));
    return Load::kOk;
  }
  if (!exclusive) return Load::kCorrupt;

  // Keep the user's file: move it aside, and go on with every record that can be read from it,
  // so that no setting the user made (the opt-out of usage statistics above all) is lost.
  Tree salvaged;
  skipped.clear();
  const bool whole = Salvage(text, salvaged, &skipped);
  size_t values = 0;
  std::function<void(const Key&)> count = [&](const Key& k) {
    values += k.values.size();
    for (const auto& c : k.children) count(*c);
  };
  for (const auto& r : salvaged.roots) count(r);
  std::string aside = m_dir + "/registry.corrupt-" + Timestamp();
  bool moved = false;
  int moveErr = 0;
  // A file the user may not write is not theirs to move.
  if (access(m_path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    moveErr = errno;
  } else if (!whole) {
    // What was lost may have held a setting whose loss matters: told before the store is rewritten.
    RecordLoss(skipped.empty() ? error : skipped.front());
  }
  for (int n = 0; n < 100 && !moved && moveErr == 0; ++n) {
    std::string candidate = n == 0 ? aside : aside + "-" + std::to_string(n);
    if (RenameNoReplace(m_path, candidate)) {
      moved = true;
      aside = candidate;
    } else {
      moveErr = errno;
      if (moveErr != EEXIST) break;
    }
  }
  if (moved) {
    const std::string line = "Warning: registry store " + m_path + " is unreadable (" + error + "); kept it as " +
                             aside +
                             (values ? " and read the " + std::to_string(values) + " values that could be read from it"
                                     : std::string(" and started from defaults"));
    Warn(line);
    AddSetAsideNotice(line);
    m_identity = StatStore();
    m_readOnly = false;
    m_loaded = true;
    // The values read go back into the store at once: every other program starts from them too.
    if (values && WriteLocked(salvaged)) {
      SetTree(std::move(salvaged));
    } else {
      SetTree(values ? std::move(salvaged) : Tree());
    }
    return Load::kOk;
  }
  if (!(id == m_badIdentity)) {
    const std::string line = "Warning: registry store " + m_path + " is unreadable (" + error +
                             ") and could not be set aside (" + std::strerror(moveErr) + "; " + Ownership(m_path) +
                             "); running from " + (values ? "what could be read from it" : "defaults") +
                             " without writing it";
    Warn(line);
    m_ownNotices += line + "\n";
  }
  m_readOnlyReason = m_path + ": unreadable, and it could not be set aside";
  m_partial = !whole;
  m_badIdentity = id;
  m_identity = id;
  m_readOnly = true;
  m_loaded = true;
  SetTree(std::move(salvaged));
  return Load::kOk;
}

void Store::Refresh() {
  bool locked = LockFile(LOCK_SH);
  Identity id = StatStore();
  if (m_loaded && id == m_identity) {
    if (locked) UnlockFile();
    return;
  }
  Load r = LoadLocked(false);
  if (locked) UnlockFile();
  if (r == Load::kCorrupt) {
    bool ex = LockFile(LOCK_EX);
    LoadLocked(true);
    if (ex) UnlockFile();
  }
}

bool Store::WriteLocked(const Tree& tree) {
  // rename() would replace a file the user may not write (another user's): refused as write() is.
  if (access(m_path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    const int err = errno;
    m_writeReason = m_path + ": " + std::strerror(err) + " (" + Ownership(m_path) + ")";
    if (!m_writeFailing) Warn("Warning: cannot write registry store " + m_writeReason);
    m_writeFailing = true;
    m_writeError = WriteErrorCode(err);
    return false;
  }
  std::string text = Serialize(tree);
  std::string tmp = m_path + ".tmp";  // only the holder of the exclusive lock writes it
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  int err = ok ? 0 : errno;
  struct stat st {};
  if (ok && (!WriteFully(fd, text) || fsync(fd) != 0 || fstat(fd, &st) != 0)) {
    ok = false;
    err = errno;
  }
  if (fd >= 0) close(fd);
  if (ok && rename(tmp.c_str(), m_path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    m_writeReason = m_dir + ": " + std::strerror(err);
    if (err == EACCES || err == EPERM) m_writeReason += " (" + Ownership(m_dir) + ")";
    if (!m_writeFailing) Warn("Warning: cannot write registry store " + m_path + ": " + std::strerror(err));
    m_writeFailing = true;
    m_writeError = WriteErrorCode(err);
    return false;
  }
  m_writeFailing = false;
  int dfd = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  m_identity.exists = true;
  m_identity.dev = static_cast<uint64_t>(st.st_dev);
  m_identity.ino = static_cast<uint64_t>(st.st_ino);
  m_identity.size = static_cast<uint64_t>(st.st_size);
  m_identity.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

long Store::Modify(const std::function<bool(Tree&, long&)>& change) {
  if (!LockFile(LOCK_EX)) {
    const int err = errno;
    // No lock, no safe write; the change still sees the current file.
    Refresh();
    Tree work = m_tree.Clone();
    long rc = 0;
    if (!change(work, rc)) return rc;
    m_writeReason = m_dir + ": " + std::strerror(err);
    if (!m_writeFailing) Warn("Warning: cannot lock registry store " + m_lockPath + ": " + std::strerror(err));
    m_writeFailing = true;
    return WriteErrorCode(err);
  }
  Identity id = StatStore();
  // A store that could not be set aside earlier gets another try before every change.
  if (!m_loaded || m_readOnly || !(id == m_identity)) LoadLocked(true);
  Tree work = m_tree.Clone();
  long rc = 0;
  bool changed = change(work, rc);
  if (changed) {
    if (m_readOnly) {
      rc = ERROR_CANTWRITE;
      m_writeReason = m_readOnlyReason;
    } else if (!WriteLocked(work)) {
      rc = m_writeError;
    } else {
      SetTree(std::move(work));
    }
  }
  UnlockFile();
  return rc;
}

Store& TheStore() {
  // Never destroyed: the notification thread may still use it while the process exits.
  static Store* store = new Store();
  return *store;
}

std::mutex& StoreMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

}  // namespace Registry
}  // namespace Platform

namespace Platform {

std::string TakeRegistrySetAsideNotices() {
  std::lock_guard<std::mutex> lock(Registry::StoreMutex());
  Registry::TheStore().Refresh();  // a store set aside at this very start is told too
  return Registry::TheStore().TakeSetAsideNotices();
}

bool RegistryMayHaveLostSettings() {
  std::lock_guard<std::mutex> lock(Registry::StoreMutex());
  Registry::TheStore().Refresh();
  return Registry::TheStore().MayHaveLostSettings();
}

void ForgetRegistryLoss() {
  std::lock_guard<std::mutex> lock(Registry::StoreMutex());
  Registry::TheStore().ForgetLoss();
}

std::string RegistryWriteFailure() {
  std::lock_guard<std::mutex> lock(Registry::StoreMutex());
  return Registry::TheStore().writeFailure();
}

}  // namespace Platform
