/*
 * Formats messages into one buffer under the lock, stamps them with the local time and hands them
 * to the derived class's Write. Whether a message ended its line is carried over to the next
 * Printf, which begins with a stamp only if it did.
 */
#include "Utils/CLog.h"

#include <cstdarg>
#include <cstdio>

#include "Windows/Windows.h"

CLog::CLog() { m_szBuffer[0] = '\0'; }

CLog::~CLog() = default;

bool CLog::Printf(const char* format, ...) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  va_list args;
  va_start(args, format);
  int n = format ? std::vsnprintf(m_szBuffer, kMaxMessage + 1, format, args) : 0;
  va_end(args);
  if (n < 0) n = 0;  // a formatting error logs an empty message rather than garbage
  // vsnprintf returns the length the whole text would have had, so for a cut message n must be
  // brought back to what the buffer holds.
  if (n > kMaxMessage) n = kMaxMessage;
  std::string stamped;
  m_bLineStart = Stamp(std::string(m_szBuffer, static_cast<size_t>(n)), stamped);
  return Write(stamped);
}

bool CLog::Stamp(const std::string& text, std::string& out) const {
  SYSTEMTIME st;
  GetLocalTime(&st);
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%02u:%02u:%02u:%04u - ", static_cast<unsigned>(st.wHour),
                static_cast<unsigned>(st.wMinute), static_cast<unsigned>(st.wSecond),
                static_cast<unsigned>(st.wMilliseconds));
  out.clear();
  out.reserve(text.size() + 32);
  if (m_bLineStart) out += stamp;
  size_t cut = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', cut)) {
    // A final line feed gets no stamp after it, since the next message brings its own: "a\nb\n"
    // gets two stamps, not three.
    if (lf + 1 == text.size()) break;
    out.append(text, cut, lf - cut);
    out += '\n';
    out += stamp;
    cut = lf + 1;
  }
  out.append(text, cut, std::string::npos);
  return !text.empty() && text.back() == '\n';
}

bool CLog::Close() { return true; }

std::string CLog::GetText() { return std::string(); }

std::string CLog::GetFileName() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_FileName;
}
