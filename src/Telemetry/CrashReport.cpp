/*
 * Asks the user whether to send a crash report and, on agreement, mails the files. RunCrashReport
 * shows dialog 199, whose template is registered during static initialisation, and fills a
 * CrashMail from the settings and the file list. CrashMail gathers header lines in call order and
 * attachments as base64 lines; Send joins them into one MIME message through Message and BuildBody
 * and passes it to the platform layer. Sender, recipient, subject and attachments must be set
 * before the body is built, which happens once.
 */
#include "Telemetry/CrashReport.h"

#include <cstdlib>
#include <cstring>

#include "Dialogs/Dialogs.h"
#include "Utils/FormatString.h"
#include "WinINet/WinINet.h"
#include "Windows/RegistryNotices.h"

void (*g_pfnReportSent)() = nullptr;

namespace {

const char* const kBoundary = "cd42448edf10bca4640bc7d6365e1961";

// Dialog 199 as the resource script has it.
const bool s_bTemplate = [] {
  Dialogs::DialogTemplate t;
  t.id = 199;
  t.caption = "Error";
  t.cx = 211;
  t.cy = 86;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS | DS_CENTER;
  // Ids 200 and 202 are the ones CrashReportDialogProc handles, and 202 is the answer
  // RunCrashReport takes as consent.
  t.controls = {
      {201, Dialogs::ControlKind::Static, 7, 7, 197, 24,
       "This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the inconvenience."},
      {203, Dialogs::ControlKind::Static, 7, 30, 197, 27,
       "We have created an error report that you can send to us.\nWe will treat this report as confidential and "
       "anonymous.\nPlease tell Orvinde about this problem."},
      {200, Dialogs::ControlKind::Button, 89, 65, 43, 14, "Don't send"},
      {202, Dialogs::ControlKind::DefaultButton, 137, 65, 67, 14, "Send Error Report"},
  };
  Dialogs::RegisterTemplate(t);
  return true;
}();

std::string DateHeader() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SYSTEMTIME t;
  GetSystemTime(&t);
  // wMonth runs from 1 to 12, so January gives (1 + 11) % 12 = 0, the first name. The time is UTC,
  // hence +0000.
  return FormatString("Date: %s, %u %s %u %02u:%02u:%02u +0000\r\n", kDays[t.wDayOfWeek % 7], t.wDay,
                      kMonths[(t.wMonth + 11) % 12], t.wYear, t.wHour, t.wMinute, t.wSecond);
}

std::string MessageIdHeader(const std::string& sender) {
  GUID g;
  std::memset(&g, 0, sizeof(g));
  CoCreateGuid(&g);
  const size_t at = sender.find('@');
  const std::string domain = at == std::string::npos ? "localhost" : sender.substr(at + 1);
  return FormatString("Message-ID: <%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x@%s>\r\n", g.Data1, g.Data2, g.Data3,
                      g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7],
                      domain.c_str());
}

}  // namespace

std::string Base64Encode(const unsigned char* bytes, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < length because length - 2 would wrap for an unsigned length below 2.
  for (; i + 2 < length; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left. The missing ones count as zero and '=' fills the group: "M" gives
  // "TQ==", "Ma" gives "TWE=".
  if (i < length) {
    const unsigned v = (bytes[i] << 16) | (i + 1 < length ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Each call adds a To line, but only the last address is kept as the one Send passes on.
void CrashMail::AddRecipient(const std::string& address) {
  m_Lines.push_back("To: <" + address + ">\r\n");
  m_Recipient = address;
}

// The address also supplies the domain of the Message-ID, so it must be set before BuildBody runs.
void CrashMail::SetSender(const std::string& address, const std::string& displayName) {
  m_Lines.push_back("From: " + displayName + " <" + address + ">\r\n");
  m_Sender = address;
}

void CrashMail::SetSubject(const std::string& text) { m_Lines.push_back("Subject: " + text + "\r\n"); }

void CrashMail::AddAttachment(const std::string& path, const std::string& shownName) {
  // The Windows file functions map the report's Windows-style paths.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  std::string bytes;
  char buffer[65536];
  DWORD n = 0;
  bool failed = false;
  for (;;) {
    if (!ReadFile(f, buffer, sizeof(buffer), &n, nullptr)) {
      failed = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  CloseHandle(f);
  if (failed) return;
  Attachment a;
  a.name = shownName.empty() ? CrashReportShownName(path) : shownName;
  const std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // 72 characters are 18 whole base64 groups, or 54 bytes, so each line decodes on its own. 100
  // bytes give 136 characters: one line of 72 and one of 64.
  for (size_t i = 0; i < text.size(); i += 72) a.lines.push_back(text.substr(i, 72) + "\r\n");
  m_Attachments.push_back(std::move(a));
}

void CrashMail::BuildBody() {
  // Message may be called repeatedly; a second build would append the headers and attachments
  // again.
  if (m_bBodyBuilt) return;
  m_bBodyBuilt = true;
  m_Lines.push_back(DateHeader());
  m_Lines.push_back(MessageIdHeader(m_Sender));
  m_Lines.push_back("MIME-Version: 1.0\r\n");
  // A single attachment needs no multipart wrapper: its content headers join the message's own
  // header block and its data is the body.
  const bool multipart = m_Attachments.size() >= 2;
  // Base64 has no '-', so no data line can look like a delimiter, which starts with "--".
  const std::string boundary = std::string("==") + kBoundary + "==";
  if (multipart) {
    m_Lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
    m_Lines.push_back("\r\n");
  }
  for (const Attachment& a : m_Attachments) {
    if (multipart) m_Lines.push_back("--" + boundary + "\r\n");
    m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + a.name + "\"\r\n");
    m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
    m_Lines.push_back("Content-Disposition: attachment; filename=\"" + a.name + "\"\r\n\r\n");
    for (const std::string& line : a.lines) m_Lines.push_back(line);
    m_Lines.push_back("\r\n\r\n");
  }
  if (multipart) m_Lines.push_back("--" + boundary + "--\r\n");
  // A message without attachments still ends its header block.
  if (m_Attachments.empty()) m_Lines.push_back("\r\n");
}

std::string CrashMail::Message() {
  BuildBody();
  std::string out;
  for (const std::string& line : m_Lines) out += line;
  return out;
}

bool CrashMail::Send(const std::string& serverUrl) {
  return Platform::SendMailMessage(serverUrl, m_Sender, m_Recipient, Message());
}

// For "C:\Crashes\scene.log" the result is "scene.txt"; the extension test is case-sensitive, so
// "scene.LOG" stays. Looking for the dot after the folder is cut off keeps dots in folder names
// out of it.
std::string CrashReportShownName(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.substr(dot) == ".log") name = name.substr(0, dot) + ".txt";
  return name;
}

INT_PTR CALLBACK CrashReportDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      RECT rc;
      GetWindowRect(hDlg, &rc);
      // Centres the dialog on the primary screen: for a dialog 300 pixels wide on a screen of
      // 1920, x is 960 - 150 = 810.
      const int x = static_cast<int>(GetSystemMetrics(SM_CXSCREEN) * 0.5) - (rc.right - rc.left) / 2;
      const int y = static_cast<int>(GetSystemMetrics(SM_CYSCREEN) * 0.5) - (rc.bottom - rc.top) / 2;
      SetWindowPos(hDlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 202: EndDialog(hDlg, 202); return TRUE;
        case 200:
        // Escape arrives as IDCANCEL and counts as a refusal, like closing the window.
        case IDCANCEL: EndDialog(hDlg, 200); return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE: EndDialog(hDlg, 200); return TRUE;
    default: return FALSE;
  }
}

INT_PTR RunCrashReport(const std::vector<std::string>& files, const TelemetrySettings& settings, bool* pSent) {
  (void)s_bTemplate;
  if (pSent) *pSent = false;
  // A store read in part may have lost the person's choices: nothing leaves the machine then.
  if (Platform::RegistryMayHaveLostSettings()) return 200;
  const INT_PTR answer =
      DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(199), nullptr, CrashReportDialogProc, 0);
  // Any other answer, including a dialog that could not be shown, sends nothing.
  if (answer != 202) return answer;
  CrashMail mail;
  mail.AddRecipient(settings.mailRecipient);
  mail.SetSender(settings.mailSender, settings.mailSenderName);
  mail.SetSubject("Crash report data");
  for (const std::string& file : files) mail.AddAttachment(file, CrashReportShownName(file));
  const bool sent = mail.Send(settings.mailServer);
  // Only a report that reached the relay counts for the day.
  if (sent && g_pfnReportSent) g_pfnReportSent();
  // The answer stays 202 even when sending failed; pSent tells the difference.
  if (pSent) *pSent = sent;
  return answer;
}

void ShowCrashReportDialog(const std::vector<std::string>& files) {
  RunCrashReport(files, TelemetrySettings::Read(), nullptr);
  std::exit(1);
}
