// One asynchronous WinINet connection of a usage-event client: the session and connection stay
// open for every request; each request completes on WinINet's worker thread.
#pragma once

#include <string>

#include "WinINet/WinINet.h"

class AsyncHttpConnection {
 public:
  AsyncHttpConnection(const std::string& host, int port, bool secure, const std::string& userAgent);
  // Starts one POST of the path with query; true when a request is on its way.
  bool SendPostRequestAsync(const std::string& pathAndQuery);
  void SetExtraHeaders(const std::string& headers) { m_ExtraHeaders = headers; }
  const std::string& ExtraHeaders() const { return m_ExtraHeaders; }
  DWORD LastError() const { return m_dwLastError; }

  static void OnInternetStatus(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                               LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);

 private:
  struct RequestContext {
    HINTERNET hRequest = nullptr;
    std::string body;
  };

  HINTERNET m_hSession = nullptr;
  HINTERNET m_hConnection = nullptr;
  HINTERNET m_hRequest = nullptr;
  DWORD m_dwLastError = 0;
  bool m_bSecure = true;
  std::string m_Host;
  int m_nPort = 0;
  std::string m_ExtraHeaders = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8";
  std::string m_UserAgent;
};
