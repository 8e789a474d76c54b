// The crash report: dialog 199 in a fresh renderer process, and the report mail with the log
// and the dump attached, handed to the mail relay by the platform layer.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "Telemetry/TelemetrySettings.h"
#include "Windows/Windows.h"

// Called when a report was sent (the frame stores today's date then).
extern void (*g_pfnReportSent)();

// The dialog, the mail when the user agrees, then exit(1).
[[noreturn]] void ShowCrashReportDialog(const std::vector<std::string>& files);
// The same without the exit: returns the dialog's result (202: sent) and whether a mail went out.
INT_PTR RunCrashReport(const std::vector<std::string>& files, const TelemetrySettings& settings, bool* pSent);
INT_PTR CALLBACK CrashReportDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// The shown name of a report file: the name after its last folder separator, ".log" as ".txt".
std::string CrashReportShownName(const std::string& path);

std::string Base64Encode(const unsigned char* bytes, size_t length);

class CrashMail {
 public:
  struct Attachment {
    std::string name;
    std::list<std::string> lines;  // at most 72 base64 characters and "\r\n" each
  };

  CrashMail() = default;
  CrashMail(const CrashMail&) = delete;
  CrashMail& operator=(const CrashMail&) = delete;

  void AddRecipient(const std::string& address);
  void SetSender(const std::string& address, const std::string& displayName);
  void SetSubject(const std::string& text);
  // Skipped when the file cannot be read.
  void AddAttachment(const std::string& path, const std::string& shownName);
  void BuildBody();
  // True when the relay accepted the message.
  bool Send(const std::string& serverUrl);

  // The message as the relay receives it (before the relay's dot-stuffing).
  std::string Message();
  const std::vector<Attachment>& Attachments() const { return m_Attachments; }

 private:
  std::string m_Recipient;
  std::string m_Sender;
  std::vector<std::string> m_Lines;
  std::vector<Attachment> m_Attachments;
  bool m_bBodyBuilt = false;
};
