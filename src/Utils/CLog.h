// The abstract log: printf-style messages, each line stamped with the local time.
#pragma once

#include <mutex>
#include <string>

class CLog {
 public:
  CLog();
  virtual ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // Formats (cut to 14997 characters), stamps every line the message starts and passes the
  // result to Write. A message without a final line feed leaves its line open for the next one.
  bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Appends finished text unchanged: no stamp, the open-line state is not touched.
  virtual bool Write(const std::string& text) = 0;
  virtual bool Close();
  virtual std::string GetText();
  virtual std::string GetFileName();

  static const int kMaxMessage = 14997;

 protected:
  // Builds the stamped form of text; returns whether text ends with a line feed.
  bool Stamp(const std::string& text, std::string& out) const;

  // One lock for formatting buffer, line state, text, ring and file. Recursive: Printf holds it
  // while it calls Write, and a caller's Write may come back in through a derived log.
  std::recursive_mutex m_Lock;
  bool m_bLineStart = true;
  bool m_bOpen = false;
  std::string m_FileName;

 private:
  char m_szBuffer[kMaxMessage + 3];
};
