// The registry's file-backed tree: the in-memory model, the store file format and its locking.
// Platform-internal; product code uses the Reg* functions of WinRegistry.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {
namespace Registry {

// Where registry warnings go (a corrupt or unwritable store): the platform's warnings
// (PlatformWarnings.h), which a program's log takes over once it exists.
using WarningSink = void (*)(const char* line);
void SetWarningSink(WarningSink sink);
void Warn(const std::string& line);

struct Value {
  std::string name;  // case preserved; "" is the default value
  uint32_t type = 0;
  std::string data;  // raw bytes exactly as set
};

struct Key {
  std::string name;          // case preserved
  uint64_t lastWrite = 0;    // FILETIME: any change of the key's values or its list of subkeys
  uint64_t valueStamp = 0;   // bumped by every value set or delete (equal data included)
  std::vector<std::unique_ptr<Key>> children;  // sorted by folded name, as Windows enumerates
  std::vector<Value> values;                   // in creation order, as Windows enumerates

  Key* Child(const std::string& name) const;
  Key* AddChild(const std::string& name);    // the child must not exist yet
  bool RemoveChild(const std::string& name);
  Value* FindValue(const std::string& name);
};

enum RootIndex { kClassesRoot = 0, kCurrentUser, kLocalMachine, kUsers, kRootCount };
const char* RootName(int root);

// ASCII case folding, as key and value names compare.
std::string Fold(const std::string& s);
bool NameEquals(const std::string& a, const std::string& b);

struct Tree {
  Key roots[kRootCount];
  Tree();
  Tree Clone() const;
  // Key at the path components under a root; null when missing.
  Key* Find(int root, const std::vector<std::string>& path);
};

// A FILETIME-based stamp later than every earlier one of this process and of `after`.
uint64_t NextStamp(uint64_t after);

// The file format. Text, one record per line, a version header and a CRC-32 trailer:
//   HOLLOWMERE-REGISTRY 1
//   K <root>\<path> <lastWrite hex> <valueStamp hex>     (keys in pre-order, parents first)
//   V <type> :<name> :<data>                             (values of the key above)
//   CRC <crc32 of every byte before this line, hex>
// Paths, names and data are percent-encoded: bytes outside '!'..'~' and '%' become %XX, and so
// does a backslash inside a key name.
std::string Serialize(const Tree& tree);
// The header and record lines followed by their checksum line.
std::string WithChecksumLine(const std::string& lines);
// A file that is not whole (no header, no or a wrong checksum) fails with a reason and leaves
// `out` unspecified. Inside a whole file a bad record is skipped (a key with its values) and
// described in `skipped`; every record that reads well is kept. With `editedByHand`, a wrong
// checksum is no failure: the records are read as they are (blank lines and trailing white space
// are nothing, escapes may be in lower case, records may follow the checksum line) and
// *editedByHand says whether the file differs from what its checksum line covers. Linear in the
// text.
bool Parse(const std::string& text, Tree& out, std::string& error, std::vector<std::string>* skipped = nullptr,
           bool* editedByHand = nullptr);
// What can be read of a file that Parse refuses: every whole record line, whatever line 1 holds (a
// byte-order mark, white space, another version's header or none; checksum lines and a cut-off
// last line left out). True when nothing can have been lost: every line read and the file ending
// in a checksum line; else `skipped` says what was lost.
bool Salvage(const std::string& text, Tree& out, std::vector<std::string>* skipped = nullptr);

// The store as the process sees it: a cached tree refreshed from the file when another
// process replaced it. All functions take the caller's lock on StoreMutex().
class Store {
 public:
  Store();
  // Brings the cached tree up to date under a shared file lock (cheap when unchanged).
  void Refresh();
  // Runs a change under the exclusive file lock on a freshly read tree; when `change`
  // returns true the tree is written back atomically. Returns the Win32 result of the change,
  // or the reason it could not be stored (the cached tree then stays as the file has it):
  // ERROR_DISK_FULL, ERROR_WRITE_PROTECT (read-only file system), ERROR_ACCESS_DENIED, else
  // ERROR_CANTWRITE.
  // `change` sets its Win32 result and returns whether it changed the tree.
  long Modify(const std::function<bool(Tree&, long&)>& change);
  Tree& tree() { return m_tree; }
  const std::string& path() const { return m_path; }
  // Increments whenever the cached tree changed (read from the file or written by us).
  uint64_t generation() const { return m_generation; }
  // The warnings of stores set aside (by any program) since the last call, one a line, each given
  // once; empty when there are none.
  std::string TakeSetAsideNotices();
  // True while the tree may lack settings of the user: the store cannot be read (the process runs
  // from defaults without writing it) or was read in part, or records of it were lost (by any
  // program) since the last ForgetLoss.
  bool MayHaveLostSettings();
  // The program has taken what the lost records may have held at its safe side.
  void ForgetLoss();
  // "<folder>: <reason>" of the last change that could not be stored.
  const std::string& writeFailure() const { return m_writeReason; }

 private:
  struct Identity {
    bool exists = false;
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Identity& o) const {
      return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs;
    }
  };
  bool LockFile(int op);
  void UnlockFile();
  Identity StatStore() const;
  // Reads the file into the tree; on corruption (exclusive lock held) sets it aside.
  enum class Load { kOk, kCorrupt };
  Load LoadLocked(bool exclusive);
  Load RunFromDefaultsUnwritten(const Identity& id, const std::string& reason);
  void AddSetAsideNotice(const std::string& line);
  void RecordLoss(const std::string& reason);
  void KeepCopyOfSkipped(const std::string& text, const std::vector<std::string>& skipped);
  std::string CopyHolding(const std::string& text) const;
  void SetTree(Tree&& t);
  bool WriteLocked(const Tree& tree);

  std::string m_dir, m_path, m_lockPath;
  int m_lockFd = -1;
  long m_lockPid = 0;
  Tree m_tree;
  Identity m_identity;
  bool m_loaded = false;
  bool m_readOnly = false;  // the corrupt file could not be set aside: never overwrite it
  bool m_partial = false;   // the tree is not the whole store (unreadable, or read in part)
  bool m_lost = false;      // this process lost records of the store
  std::string m_readOnlyReason;
  std::string m_ownNotices;  // why this process runs without the store, for its dialog
  Identity m_badIdentity;   // the corrupt (or partly unreadable) file already reported
  Identity m_editedIdentity;  // the hand-edited file already reported
  bool m_writeFailing = false;
  long m_writeError = 0;  // Win32 code of the last failed write
  std::string m_writeReason;
  uint64_t m_generation = 0;
};

Store& TheStore();
std::mutex& StoreMutex();

// Test seam: while set (non-zero), every Reg* call fails with this Win32 code.
void SetFailure(long code);
long Failure();

}  // namespace Registry
}  // namespace Platform
