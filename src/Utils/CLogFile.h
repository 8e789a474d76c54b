// The log kept in memory and, once opened, in a text file flushed after every write.
#pragma once

#include <cstdio>
#include <deque>
#include <string>

#include "Utils/CLog.h"

class CLogFile : public CLog {
 public:
  CLogFile();
  ~CLogFile() override;

  bool Write(const std::string& text) override;
  bool Close() override;
  std::string GetText() override;
  // -1 unlimited; n > 0 accepts n more writes, then holds back the last ten; 0 suspends.
  // Setting -1 releases the held-back messages into the log.
  virtual void SetMaxLines(int count);

  // Creates or truncates the file; the stored name is its full path.
  bool Open(const std::string& fileName);

  // The in-memory copy keeps at most this many bytes: the process may run for days, so the
  // oldest lines give way (cut at a line start) once the copy outgrows it.
  void SetMaxTextSize(size_t bytes);
  static const size_t kDefaultMaxTextSize = 1u << 20;

  // The file takes at most this many bytes of lines, whoever writes them (a script in a frame
  // loop must not fill the disk): the first line that does not fit is replaced by one saying
  // that further lines are dropped, and the file takes nothing more until the next Open.
  void SetMaxFileSize(size_t bytes);
  static const size_t kDefaultMaxFileSize = 32u << 20;

 private:
  void Append(const std::string& text);  // to memory and file; lock held
  void AppendToFile(const std::string& text);  // lock held

  FILE* m_pFile = nullptr;
  std::string m_Text;
  int m_nMaxLines = -1;
  int m_nRingCapacity = 10;
  std::deque<std::string> m_Held;
  size_t m_nMaxTextSize = kDefaultMaxTextSize;
  size_t m_nMaxFileSize = kDefaultMaxFileSize;
  size_t m_nFileSize = 0;
  bool m_bFileFull = false;
  bool m_bWriteFailed = false;
};

class CExternLog;

// The process's log. It is built before any static initialiser that includes this header runs
// and is never destroyed, so code that logs from static constructors and destructors, or from
// threads still running at exit, always finds it. Every write is flushed, so nothing is lost
// when the process ends without closing the file.
extern CLogFile& g_Log;
extern CExternLog& g_ExternLog;

namespace LogDetail {
struct Init {
  Init();
};
static const Init s_init;
}  // namespace LogDetail

// Why a start keeps the lines of the log file it finds rather than beginning it anew.
enum class LogContinuation {
  None,              // begun anew, unless another instance still writes it
  RunThatStartedIt,  // the new process of a run that restarts itself
  InstanceItEnded,   // a start that ended the instance running before it (its last lines stay)
};

// Finds where the application's log goes and opens it (see CLogFile.cpp); false when logging to
// a file is disabled or the file cannot be created. The log stays in memory either way.
// Given a continuation, the file is continued after a line saying why, not begun anew.
bool OpenApplicationLog(const std::string& appName, LogContinuation continuation = LogContinuation::None);
// The folder and file OpenApplicationLog uses; empty when "DisableLogging" is "1".
std::string GetApplicationLogPath(const std::string& appName);
