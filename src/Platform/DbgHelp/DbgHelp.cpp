// The minidump writer and the crash-time process start. Everything that runs at crash time uses
// only async-signal-safe system calls on buffers prepared before the crash.
#include "DbgHelp/DbgHelp.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "Windows/ChildDescriptors.h"
#include "Windows/CommandLine.h"
#include "Windows/RuntimeRoot.h"

extern char** environ;

namespace {

// ---- prepared before the crash ----------------------------------------------------------------
char s_szDumpPath[4096];
// The file copied at the crash, its copy, and the buffer the copy goes through.
char s_szCopyFrom[4096];
char s_szCopyTo[4096];
char s_CopyBuffer[64 * 1024];
bool s_bDumpPrepared = false;
struct utsname s_Uname;
int s_nProcessors = 1;
// The crash process: argv pointers into one block.
std::vector<char>* s_pArgBlock = nullptr;
// Null until PrepareCrashProcess succeeds; ended by a null pointer as execve needs, with the other
// entries pointing into the block above.
std::vector<char*>* s_pArgv = nullptr;

// ---- crash-time scratch (static: nothing is allocated in a signal handler) ---------------------
char s_Maps[1 << 19];
constexpr int kMaxModules = 512;
constexpr int kMaxThreads = 256;
// Names are not NUL-terminated: they point at text inside s_Maps, so that buffer must stay
// unchanged until the dump has written them.
struct Module {
  uint64_t base, end;
  const char* name;  // into s_Maps
  int nameLength;
};
Module s_Modules[kMaxModules];
uint32_t s_Threads[kMaxThreads];
char s_Dirents[1 << 14];

// Minidump records (little-endian, packed as the format defines them).
#pragma pack(push, 4)
struct MdLocation {
  uint32_t DataSize, Rva;
};
struct MdHeader {
  uint32_t Signature, Version, NumberOfStreams, StreamDirectoryRva, CheckSum, TimeDateStamp;
  uint64_t Flags;
};
struct MdDirectory {
  uint32_t StreamType;
  MdLocation Location;
};
struct MdMemory {
  uint64_t StartOfMemoryRange;
  MdLocation Memory;
};
struct MdThread {
  uint32_t ThreadId, SuspendCount, PriorityClass, Priority;
  uint64_t Teb;
  MdMemory Stack;
  MdLocation ThreadContext;
};
// The 4-byte packing matters here: 8 + 16 + 52 + 16 + 16 = 108 bytes, while natural alignment
// would move Reserved0 from offset 92 to 96 and make it 112.
struct MdModule {
  uint64_t BaseOfImage;
  uint32_t SizeOfImage, CheckSum, TimeDateStamp, ModuleNameRva;
  uint32_t VersionInfo[13];
  MdLocation CvRecord, MiscRecord;
  uint64_t Reserved0, Reserved1;
};
struct MdException {
  uint32_t ThreadId, Alignment;
  uint32_t ExceptionCode, ExceptionFlags;
  uint64_t ExceptionRecord, ExceptionAddress;
  uint32_t NumberParameters, UnusedAlignment;
  uint64_t ExceptionInformation[15];
  MdLocation ThreadContext;
};
struct MdSystemInfo {
  uint16_t ProcessorArchitecture, ProcessorLevel, ProcessorRevision;
  uint8_t NumberOfProcessors, ProductType;
  uint32_t MajorVersion, MinorVersion, BuildNumber, PlatformId, CSDVersionRva;
  uint16_t SuiteMask, Reserved2;
  uint32_t Cpu[6];
};
// The x86-64 thread context of the format (CONTEXT_AMD64).
struct MdContextAmd64 {
  uint64_t PHome[6];
  uint32_t ContextFlags, MxCsr;
  uint16_t SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  uint32_t EFlags;
  uint64_t Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  uint64_t Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi, R8, R9, R10, R11, R12, R13, R14, R15, Rip;
  uint8_t FltSave[512];
  uint8_t VectorRegister[26 * 16];
  uint64_t VectorControl, DebugControl, LastBranchToRip, LastBranchFromRip, LastExceptionToRip,
      LastExceptionFromRip;
};
#pragma pack(pop)
static_assert(sizeof(MdHeader) == 32, "header");
static_assert(sizeof(MdThread) == 48, "thread");
static_assert(sizeof(MdModule) == 108, "module");
static_assert(sizeof(MdException) == 168, "exception");
static_assert(sizeof(MdSystemInfo) == 56, "system info");
static_assert(sizeof(MdContextAmd64) == 1232, "context");

enum : uint32_t {
  kThreadList = 3,
  kModuleList = 4,
  kMemoryList = 5,
  kExceptionStream = 6,
  kSystemInfo = 7,
};

MdContextAmd64 s_Context;

// Sequential writer over one descriptor that knows its offset.
struct Out {
  int fd;
  uint32_t pos;
  // Once false, further writes do nothing, so the dump can run through all its steps and check for
  // failure once at the end.
  bool ok;
  void Write(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (ok && n > 0) {
      // The raw call: the dump copies live stack memory, which a checking build's write() would
      // refuse to read.
      const ssize_t w = static_cast<ssize_t>(syscall(SYS_write, fd, c, n));
      // A short write goes round the loop for the rest. Memory the kernel cannot read makes the
      // call fail here instead of raising a second fault in the handler.
      if (w <= 0) {
        ok = false;
        return;
      }
      c += w;
      n -= static_cast<size_t>(w);
      pos += static_cast<uint32_t>(w);
    }
  }
  // Seeking past the end leaves a gap that reads as zeros, which is how the padding between
  // aligned parts comes about.
  void Seek(uint32_t at) {
    if (lseek(fd, at, SEEK_SET) != static_cast<off_t>(at)) ok = false;
    pos = at;
  }
};

// Leaves p on the first character that is not a hex digit: "1a0-3f0" gives 0x1A0 with p on the
// dash. Without a digit it returns 0 and p stays put.
uint64_t ParseHex(const char*& p, const char* end) {
  uint64_t v = 0;
  for (; p < end; ++p) {
    const char c = *p;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

size_t ReadAll(const char* path, char* buf, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t n = 0;
  // Procfs may hand out a file in several pieces, hence the loop. One byte is kept for the NUL;
  // longer files are cut.
  while (n + 1 < size) {
    const ssize_t r = read(fd, buf + n, size - 1 - n);
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  close(fd);
  buf[n] = 0;
  return n;
}

// File-backed mappings grouped into modules: consecutive lines of one path; the first (offset 0)
// gives the base.
int ReadModules(uint64_t* pStackEnd, uint64_t sp) {
  const size_t n = ReadAll("/proc/self/maps", s_Maps, sizeof(s_Maps));
  int count = 0;
  const char* p = s_Maps;
  const char* end = s_Maps + n;
  while (p < end) {
    const char* eol = p;
    while (eol < end && *eol != '\n') ++eol;
    const char* q = p;
    const uint64_t start = ParseHex(q, eol);
    if (q < eol && *q == '-') ++q;
    const uint64_t stop = ParseHex(q, eol);
    if (sp >= start && sp < stop) *pStackEnd = stop;
    // perms, offset, dev, inode, then the path.
    int field = 0;
    const char* path = nullptr;
    uint64_t offset = 0;
    while (q < eol) {
      while (q < eol && *q == ' ') ++q;
      if (q >= eol) break;
      // The address range is already consumed, so perms is field 1, the offset 2 and the path 5,
      // which runs to the end of the line.
      ++field;
      if (field == 5) {
        path = q;
        break;
      }
      if (field == 2) {
        offset = ParseHex(q, eol);
      }
      while (q < eol && *q != ' ') ++q;
    }
    // Anonymous mappings have no path and entries such as [stack] do not begin with a slash, so
    // neither becomes a module.
    if (path && *path == '/') {
      const int length = static_cast<int>(eol - path);
      // A nonzero offset in the last module's file extends it: 0x1000-0x2000 at offset 0, then
      // 0x2000-0x5000 at offset 0x1000, give one module 0x1000-0x5000. Offset 0 starts a new
      // module until the table is full.
      Module* last = count > 0 ? &s_Modules[count - 1] : nullptr;
      if (last && last->nameLength == length && std::memcmp(last->name, path, static_cast<size_t>(length)) == 0 &&
          offset != 0) {
        if (stop > last->end) last->end = stop;
      } else if (offset == 0 && count < kMaxModules) {
        s_Modules[count++] = Module{start, stop, path, length};
      }
    }
    p = eol + 1;
  }
  return count;
}

int ReadThreads(uint32_t crashing) {
  int count = 0;
  // The crashing thread must be entry 0: MiniDumpWriteDump attaches the stack and the registers to
  // that index. It is also the whole list if the directory cannot be opened.
  s_Threads[count++] = crashing;
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return count;
  for (;;) {
    // The raw call fills the static buffer, whereas opendir would allocate memory.
    const long n = syscall(SYS_getdents64, fd, s_Dirents, sizeof(s_Dirents));
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(s_Dirents + off);
      // Step on before the name is examined, as the continue below for "." and ".." would
      // otherwise read the same entry for ever.
      off += d->d_reclen;
      uint32_t tid = 0;
      const char* c = d->d_name;
      if (*c < '0' || *c > '9') continue;
      for (; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + static_cast<uint32_t>(*c - '0');
      if (tid != crashing && count < kMaxThreads) s_Threads[count++] = tid;
    }
  }
  close(fd);
  return count;
}

// A MINIDUMP_STRING: byte length, then UTF-16 code units (bytes taken one by one) and a NUL.
void WriteString(Out& out, const char* text, int length) {
  // The stored length leaves out the final NUL. "ab" takes 4 + 2 * 2 + 2 = 10 bytes, the same sum
  // MiniDumpWriteDump uses to place what follows, so the two must change together.
  const uint32_t bytes = static_cast<uint32_t>(length) * 2;
  out.Write(&bytes, 4);
  uint16_t unit[64];
  int done = 0;
  while (done < length) {
    int k = 0;
    // The cast stops sign extension: byte 0xC3 becomes 0x00C3, not 0xFFC3.
    for (; k < 64 && done < length; ++k, ++done) unit[k] = static_cast<unsigned char>(text[done]);
    out.Write(unit, static_cast<size_t>(k) * 2);
  }
  const uint16_t zero = 0;
  out.Write(&zero, 2);
}

// Turns the Windows code back into a Linux signal number for the exception stream. Codes without a
// case of their own, access violations among them, count as SIGSEGV.
int SignalOf(DWORD code) {
  switch (code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION: return SIGILL;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return SIGFPE;
    case EXCEPTION_IN_PAGE_ERROR: return SIGBUS;
    default: return SIGSEGV;
  }
}

void FillContext(const ucontext_t* uc) {
  std::memset(&s_Context, 0, sizeof(s_Context));
  s_Context.ContextFlags = 0x0010000Fu;  // AMD64: control, integer, segments, floating point
  // With no context the registers stay zero; the zero Rsp then makes the dump leave out the stack
  // bytes.
  if (!uc) return;
  const greg_t* g = uc->uc_mcontext.gregs;
  s_Context.Rax = static_cast<uint64_t>(g[REG_RAX]);
  s_Context.Rcx = static_cast<uint64_t>(g[REG_RCX]);
  s_Context.Rdx = static_cast<uint64_t>(g[REG_RDX]);
  s_Context.Rbx = static_cast<uint64_t>(g[REG_RBX]);
  s_Context.Rsp = static_cast<uint64_t>(g[REG_RSP]);
  s_Context.Rbp = static_cast<uint64_t>(g[REG_RBP]);
  s_Context.Rsi = static_cast<uint64_t>(g[REG_RSI]);
  s_Context.Rdi = static_cast<uint64_t>(g[REG_RDI]);
  s_Context.R8 = static_cast<uint64_t>(g[REG_R8]);
  s_Context.R9 = static_cast<uint64_t>(g[REG_R9]);
  s_Context.R10 = static_cast<uint64_t>(g[REG_R10]);
  s_Context.R11 = static_cast<uint64_t>(g[REG_R11]);
  s_Context.R12 = static_cast<uint64_t>(g[REG_R12]);
  s_Context.R13 = static_cast<uint64_t>(g[REG_R13]);
  s_Context.R14 = static_cast<uint64_t>(g[REG_R14]);
  s_Context.R15 = static_cast<uint64_t>(g[REG_R15]);
  s_Context.Rip = static_cast<uint64_t>(g[REG_RIP]);
  s_Context.EFlags = static_cast<uint32_t>(g[REG_EFL]);
  // One 64-bit slot holds the selectors in 16-bit steps, CS lowest, then GS, then FS:
  // 0x002B000000000033 gives CS 0x33 and GS and FS 0.
  const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  s_Context.SegCs = static_cast<uint16_t>(csgsfs & 0xFFFF);
  s_Context.SegGs = static_cast<uint16_t>((csgsfs >> 16) & 0xFFFF);
  s_Context.SegFs = static_cast<uint16_t>((csgsfs >> 32) & 0xFFFF);
  if (uc->uc_mcontext.fpregs) {
    std::memcpy(s_Context.FltSave, uc->uc_mcontext.fpregs, sizeof(s_Context.FltSave));
    s_Context.MxCsr = uc->uc_mcontext.fpregs->mxcsr;
  }
}

uint32_t Align(uint32_t v) { return (v + 7u) & ~7u; }

// The folders above a crash file's own are made ahead; its own only at the crash (mkdir is
// async-signal-safe), so that a run that does not crash leaves no folder behind.
bool PrepareFolderOf(const std::string& path) {
  // For "/a/b/c.dmp" the last slash is at 4 and the one above at 2, so only "/a" is made here and
  // "/a/b" is left to MakeFolderOf. With no folder above its own there is nothing to do.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const size_t above = path.rfind('/', slash - 1);
  return above == std::string::npos || above == 0 || Platform::EnsureDir(path.substr(0, above));
}

void MakeFolderOf(const char* path) {
  char folder[4096];
  size_t n = 0, slash = 0;
  for (; path[n] && n + 1 < sizeof(folder); ++n) {
    folder[n] = path[n];
    if (path[n] == '/') slash = n;
  }
  if (slash == 0) return;
  folder[slash] = '\0';
  // The result is not checked: an existing folder is fine, and any other failure shows when the
  // caller opens its file.
  mkdir(folder, 0700);
}

}  // namespace

// Call this before a crash can happen: it does string work that a signal handler must not. A
// refused path leaves the earlier setting in place.
BOOL MiniDumpSetCrashFile(LPCSTR lpPath) {
  if (!lpPath || !*lpPath) return FALSE;
  const std::string path = Platform::ToNativePath(lpPath);
  if (path.size() >= sizeof(s_szDumpPath)) return FALSE;
  if (!PrepareFolderOf(path)) return FALSE;
  std::memcpy(s_szDumpPath, path.c_str(), path.size() + 1);
  uname(&s_Uname);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  s_nProcessors = n > 0 ? static_cast<int>(n) : 1;
  s_bDumpPrepared = true;
  return TRUE;
}

BOOL MiniDumpSetCrashFileCopy(LPCSTR lpFile, LPCSTR lpCopy) {
  if (!lpFile || !*lpFile || !lpCopy || !*lpCopy) return FALSE;
  const std::string from = Platform::ToNativePath(lpFile), to = Platform::ToNativePath(lpCopy);
  if (from.size() >= sizeof(s_szCopyFrom) || to.size() >= sizeof(s_szCopyTo)) return FALSE;
  if (!PrepareFolderOf(to)) return FALSE;
  std::memcpy(s_szCopyFrom, from.c_str(), from.size() + 1);
  std::memcpy(s_szCopyTo, to.c_str(), to.size() + 1);
  return TRUE;
}

namespace {
// The log's name, kept ahead of the crash: the file is opened only at the crash, so that the run
// holds no second descriptor of its log (open and write are async-signal-safe).
char s_szCrashLog[4096];

// A negative fd writes nothing, so callers need not test their open first. Interrupted writes are
// repeated; other errors end the output silently.
void WriteAllTo(int fd, const char* text, size_t size) {
  while (fd >= 0 && size > 0) {
    const ssize_t n = write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}
}  // namespace

BOOL MiniDumpSetCrashLog(LPCSTR lpFile) {
  if (!lpFile || !*lpFile) return FALSE;
  const std::string path = Platform::ToNativePath(lpFile);
  if (path.size() >= sizeof(s_szCrashLog)) return FALSE;
  std::memcpy(s_szCrashLog, path.c_str(), path.size() + 1);
  return TRUE;
}

void MiniDumpWriteCrashLine(const char* text, size_t size) {
  WriteAllTo(STDERR_FILENO, text, size);
  if (!s_szCrashLog[0]) return;
  // Without O_CREAT only a log that already exists is written. O_APPEND puts the line after what
  // it holds, and O_NONBLOCK keeps the open from hanging on a FIFO without a reader.
  const int fd = open(s_szCrashLog, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  WriteAllTo(fd, text, size);
  if (fd >= 0) close(fd);
}

BOOL MiniDumpCopyCrashFile() {
  if (!s_szCopyFrom[0] || !s_szCopyTo[0]) return FALSE;
  MakeFolderOf(s_szCopyTo);
  // O_EXCL below fails if the name exists, so an earlier copy must go first; it is gone even if
  // the source then cannot be opened.
  unlink(s_szCopyTo);
  const int in = open(s_szCopyFrom, O_RDONLY | O_CLOEXEC);
  if (in < 0) return FALSE;
  const int out = open(s_szCopyTo, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return FALSE;
  }
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, s_CopyBuffer, sizeof(s_CopyBuffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // After a short write of 4096 from 65536 bytes, the next round offers the remaining 61440. A
    // write of 0 counts as failure, as the loop would otherwise not end.
    for (ssize_t done = 0; done < n && ok;) {
      const ssize_t w = write(out, s_CopyBuffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(s_szCopyTo);
  return ok ? TRUE : FALSE;
}

// Works only for the MINIDUMP_CRASH_FILE marker and writes to the prepared path. It collects
// registers, modules and threads, computes each part's offset, and only then writes, because the
// directory near the start names the offsets of later parts.
BOOL MiniDumpWriteDump(HANDLE, DWORD, HANDLE hFile, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                       PVOID UserStreamParam, PVOID CallbackParam) {
  if (hFile != MINIDUMP_CRASH_FILE || !s_bDumpPrepared || UserStreamParam || CallbackParam) return FALSE;
  MakeFolderOf(s_szDumpPath);
  // A link planted at the name is not followed; the file is the user's alone.
  const int fd = open(s_szDumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FALSE;
  // The mode given to open applies only to a newly created file, so a dump left from before gets
  // its rights set here.
  fchmod(fd, 0600);

  const EXCEPTION_POINTERS* ep = ExceptionParam ? ExceptionParam->ExceptionPointers : nullptr;
  const ucontext_t* uc = ep ? static_cast<const ucontext_t*>(ep->ContextRecord) : nullptr;
  const uint32_t crashing = ExceptionParam ? ExceptionParam->ThreadId : static_cast<uint32_t>(syscall(SYS_gettid));
  FillContext(uc);

  uint64_t stackEnd = 0;
  const uint64_t sp = s_Context.Rsp;
  const int modules = ReadModules(&stackEnd, sp);
  const int threads = ReadThreads(crashing);
  // The crashing thread's stack from below its red zone to the end of its mapping, at most 256 KiB.
  uint64_t stackStart = sp >= 128 ? sp - 128 : 0;
  // If no mapping holds sp, or sp is unknown, the range becomes empty and the subtraction below
  // cannot wrap.
  if (stackEnd <= stackStart || sp == 0) stackEnd = stackStart;
  // The cut drops the outermost frames: with sp 0x10080 and a mapping that ends at 0x90000, the
  // range is 0x10000 to 0x50000.
  if (stackEnd - stackStart > (256u << 10)) stackEnd = stackStart + (256u << 10);
  const uint32_t stackSize = static_cast<uint32_t>(stackEnd - stackStart);

  // Layout: header, directory, system info (+ its string), exception, context, thread list,
  // module list (+ names), memory list, stack bytes.
  const uint32_t kStreams = 5;
  const uint32_t dirRva = sizeof(MdHeader);
  // The offsets chain: the directory is at 32, the system info at 32 + 5 * 12 = 92, its string at
  // 92 + 56 = 148. A version text of 10 characters ends at 174, so the exception goes to 176.
  const uint32_t sysRva = dirRva + kStreams * sizeof(MdDirectory);
  const int csdLength = static_cast<int>(strnlen(s_Uname.version, sizeof(s_Uname.version)));
  const uint32_t csdRva = sysRva + sizeof(MdSystemInfo);
  const uint32_t excRva = Align(csdRva + 4 + static_cast<uint32_t>(csdLength) * 2 + 2);
  const uint32_t ctxRva = Align(excRva + sizeof(MdException));
  const uint32_t threadRva = Align(ctxRva + sizeof(MdContextAmd64));
  const uint32_t threadSize = 4 + static_cast<uint32_t>(threads) * sizeof(MdThread);
  const uint32_t moduleRva = Align(threadRva + threadSize);
  const uint32_t moduleSize = 4 + static_cast<uint32_t>(modules) * sizeof(MdModule);
  uint32_t namesSize = 0;
  for (int i = 0; i < modules; ++i) namesSize += 4 + static_cast<uint32_t>(s_Modules[i].nameLength) * 2 + 2;
  const uint32_t memoryRva = Align(moduleRva + moduleSize + namesSize);
  const uint32_t memorySize = 4 + sizeof(MdMemory);
  const uint32_t stackRva = Align(memoryRva + memorySize);

  Out out{fd, 0, true};
  MdHeader header;
  std::memset(&header, 0, sizeof(header));
  header.Signature = 0x504D444Du;  // "MDMP"
  header.Version = 0xA793u;
  header.NumberOfStreams = kStreams;
  header.StreamDirectoryRva = dirRva;
  header.TimeDateStamp = static_cast<uint32_t>(time(nullptr));
  out.Write(&header, sizeof(header));
  // Sizes of the system info and module list leave out their strings, which are reached through
  // their own offsets.
  const MdDirectory dir[kStreams] = {
      {kSystemInfo, {sizeof(MdSystemInfo), sysRva}},
      {kExceptionStream, {sizeof(MdException), excRva}},
      {kThreadList, {threadSize, threadRva}},
      {kModuleList, {moduleSize, moduleRva}},
      {kMemoryList, {memorySize, memoryRva}},
  };
  out.Write(dir, sizeof(dir));

  MdSystemInfo si;
  std::memset(&si, 0, sizeof(si));
  si.ProcessorArchitecture = 9;  // AMD64
  // Capped, not truncated: 300 processors would otherwise show as 44.
  si.NumberOfProcessors = static_cast<uint8_t>(s_nProcessors > 255 ? 255 : s_nProcessors);
  si.PlatformId = 0x8201;  // Linux
  si.CSDVersionRva = csdRva;
  {
    // Takes up to three numbers separated by dots: "6.8.0-45" gives 6, 8 and 0 and stops at the
    // dash. Parts that are absent stay 0.
    const char* r = s_Uname.release;
    uint32_t* parts[3] = {&si.MajorVersion, &si.MinorVersion, &si.BuildNumber};
    for (int k = 0; k < 3 && *r; ++k) {
      for (; *r >= '0' && *r <= '9'; ++r) *parts[k] = *parts[k] * 10 + static_cast<uint32_t>(*r - '0');
      if (*r == '.') ++r;
      else break;
    }
  }
  out.Write(&si, sizeof(si));
  WriteString(out, s_Uname.version, csdLength);

  MdException ex;
  std::memset(&ex, 0, sizeof(ex));
  ex.ThreadId = crashing;
  // The signal number goes in as the code, and the Windows code is kept as the first parameter.
  // Without a record both stay 0.
  if (ep && ep->ExceptionRecord) {
    ex.ExceptionCode = static_cast<uint32_t>(SignalOf(ep->ExceptionRecord->ExceptionCode));
    ex.ExceptionAddress = reinterpret_cast<uint64_t>(ep->ExceptionRecord->ExceptionAddress);
    ex.NumberParameters = 1;
    ex.ExceptionInformation[0] = ep->ExceptionRecord->ExceptionCode;
  }
  ex.ThreadContext = {sizeof(MdContextAmd64), ctxRva};
  out.Seek(excRva);
  out.Write(&ex, sizeof(ex));
  out.Seek(ctxRva);
  out.Write(&s_Context, sizeof(s_Context));

  out.Seek(threadRva);
  const uint32_t threadCount = static_cast<uint32_t>(threads);
  out.Write(&threadCount, 4);
  for (int i = 0; i < threads; ++i) {
    MdThread t;
    std::memset(&t, 0, sizeof(t));
    t.ThreadId = s_Threads[i];
    if (i == 0) {
      t.Stack = {stackStart, {stackSize, stackRva}};
      t.ThreadContext = {sizeof(MdContextAmd64), ctxRva};
    }
    out.Write(&t, sizeof(t));
  }

  out.Seek(moduleRva);
  const uint32_t moduleCount = static_cast<uint32_t>(modules);
  out.Write(&moduleCount, 4);
  // The names follow the array directly, without padding. Each offset moves on by the size of the
  // name before it, so the loop that writes the names must keep this order.
  uint32_t nameRva = moduleRva + moduleSize;
  for (int i = 0; i < modules; ++i) {
    MdModule m;
    std::memset(&m, 0, sizeof(m));
    m.BaseOfImage = s_Modules[i].base;
    m.SizeOfImage = static_cast<uint32_t>(s_Modules[i].end - s_Modules[i].base);
    m.ModuleNameRva = nameRva;
    nameRva += 4 + static_cast<uint32_t>(s_Modules[i].nameLength) * 2 + 2;
    out.Write(&m, sizeof(m));
  }
  for (int i = 0; i < modules; ++i) WriteString(out, s_Modules[i].name, s_Modules[i].nameLength);

  out.Seek(memoryRva);
  const uint32_t rangeCount = 1;
  out.Write(&rangeCount, 4);
  // The same location as in the first thread's entry: the stack bytes are stored once and found
  // both ways.
  const MdMemory range = {stackStart, {stackSize, stackRva}};
  out.Write(&range, sizeof(range));
  out.Seek(stackRva);
  if (stackSize) out.Write(reinterpret_cast<const void*>(stackStart), stackSize);

  const bool ok = out.ok;
  close(fd);
  return ok ? TRUE : FALSE;
}

BOOL PrepareCrashProcess(LPCSTR lpCommandLine) {
  if (!lpCommandLine) return FALSE;
  std::vector<std::string> args = Platform::SplitCommandLine(lpCommandLine);
  if (args.empty()) return FALSE;
  args[0] = Platform::ToNativePath(args[0]);
  auto* block = new std::vector<char>();
  // Offsets, not pointers, because the block may move as it grows. "/bin/a x" gives offsets 0 and
  // 7 in a block of 9 bytes.
  std::vector<size_t> offsets;
  for (const std::string& a : args) {
    offsets.push_back(block->size());
    block->insert(block->end(), a.begin(), a.end());
    block->push_back('\0');
  }
  auto* argv = new std::vector<char*>();
  for (size_t o : offsets) argv->push_back(block->data() + o);
  argv->push_back(nullptr);
  // The previous set stays allocated: a crash handler may be reading it.
  s_pArgBlock = block;
  // Set last, because a non-null value tells IsCrashProcessPrepared and StartCrashProcessAndExit
  // that the array is ready.
  s_pArgv = argv;
  return TRUE;
}

BOOL IsCrashProcessPrepared() { return s_pArgv != nullptr; }

// Does not return: the crashed process leaves through _exit, which skips exit handlers and
// destructors that could trip over damaged state, and it does not wait for the new process.
void StartCrashProcessAndExit(UINT uExitCode) {
  std::vector<char*>* argv = s_pArgv;
  if (argv) {
    // A raw clone runs no fork handlers, which could take locks the crashed thread holds.
    const long pid = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    // The child has its own copy of the memory, so the arguments are still readable. A failed
    // clone gives a negative pid and the process just exits.
    if (pid == 0) {
      // The new process must not inherit the crashed one's blocked signals or its handlers' mask.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      Platform::CloseOnExecAboveStandardStreams();
      // No PATH search is made, so the first argument must be a path. The call returns only on
      // failure, which ends the child with 127.
      execve((*argv)[0], argv->data(), environ);
      _exit(127);
    }
  }
  _exit(static_cast<int>(uExitCode));
}
