/*
 * Sends POST requests through WinINet without waiting for them to finish. SendPostRequestAsync
 * opens the session and the connection when they are missing, then gives each request a
 * heap-allocated RequestContext whose address travels through WinINet as the context value.
 * OnInternetStatus gets that address back at completion, prints the outcome, closes the request
 * handle and frees the context. The server's reply is not read.
 */
#include "Telemetry/AsyncHttpConnection.h"

#include <cstdio>

AsyncHttpConnection::AsyncHttpConnection(const std::string& host, int port, bool secure,
                                         const std::string& userAgent)
    : m_bSecure(secure), m_Host(host.empty() ? "localhost" : host), m_nPort(port), m_UserAgent(userAgent) {}

bool AsyncHttpConnection::SendPostRequestAsync(const std::string& pathAndQuery) {
  if (!m_hSession)
    m_hSession = InternetOpenA(m_UserAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                               INTERNET_FLAG_ASYNC);
  if (!m_hSession) {
    m_dwLastError = GetLastError();
    return false;
  }
  // Handles inherit the callback from their parent when they are created, so it must be set before
  // the connection and the request are opened.
  InternetSetStatusCallback(m_hSession, OnInternetStatus);
  if (!m_hConnection) {
    // Port 0 selects the scheme's default: 443 with m_bSecure, otherwise 80.
    const INTERNET_PORT port = static_cast<INTERNET_PORT>(
        m_nPort ? m_nPort : (m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT));
    m_hConnection = InternetConnectA(m_hSession, m_Host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                     reinterpret_cast<DWORD_PTR>(this));
    if (!m_hConnection) {
      m_dwLastError = GetLastError();
      return false;
    }
  }
  // The context must outlive this call, because WinINet uses its body while the request runs. The
  // completion callback frees it, or the failure paths below do when no completion will come.
  RequestContext* context = new RequestContext();
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
  if (m_bSecure) flags |= INTERNET_FLAG_SECURE;
  const char* accept[] = {nullptr};
  m_hRequest = HttpOpenRequestA(m_hConnection, "POST", pathAndQuery.c_str(), nullptr, "Application", accept, flags,
                                reinterpret_cast<DWORD_PTR>(context));
  if (!m_hRequest) {
    m_dwLastError = GetLastError();
    delete context;
    return false;
  }
  // Set before sending, since the completion may run on another thread at once and closes the
  // handle it finds here.
  context->hRequest = m_hRequest;
  if (!HttpSendRequestA(m_hRequest, m_ExtraHeaders.c_str(), static_cast<DWORD>(-1),
                        const_cast<char*>(context->body.c_str()), static_cast<DWORD>(context->body.size()))) {
    m_dwLastError = GetLastError();
    if (m_dwLastError == ERROR_IO_PENDING) return false;
    // Nothing will complete this request: its handle and context go now.
    InternetCloseHandle(m_hRequest);
    delete context;
    m_hRequest = nullptr;
    return false;
  }
  return m_hRequest != nullptr;
}

namespace {

const char* RequestErrorText(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return "the server name could not be resolved";
    case ERROR_INTERNET_CANNOT_CONNECT: return "no connection to the server";
    case ERROR_INTERNET_CONNECTION_ABORTED: return "the connection was broken off";
    case ERROR_INTERNET_SEC_CERT_ERRORS: return "the server's certificate was refused";
    default: return "the request did not complete";
  }
}

}  // namespace

void AsyncHttpConnection::OnInternetStatus(HINTERNET, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                           LPVOID lpvStatusInformation, DWORD dwStatusInformationLength) {
  if (dwInternetStatus == INTERNET_STATUS_REQUEST_COMPLETE) {
    RequestContext* context = reinterpret_cast<RequestContext*>(dwContext);
    if (!context) return;
    // The result is read only when the reported length covers the structure; otherwise the request
    // counts as complete.
    const INTERNET_ASYNC_RESULT* result = dwStatusInformationLength >= sizeof(INTERNET_ASYNC_RESULT)
                                              ? static_cast<const INTERNET_ASYNC_RESULT*>(lpvStatusInformation)
                                              : nullptr;
    if (result && !result->dwResult) {
      std::printf("Status: Request failed: %s (error %u)\n", RequestErrorText(result->dwError),
                  static_cast<unsigned>(result->dwError));
    } else {
      std::printf("Status: Request complete: %s\n", context->body.c_str());
    }
    // The handle is read from the context, so the context goes last. Closing raises further status
    // calls with the same context value, but this function does not read the context for them.
    InternetCloseHandle(context->hRequest);
    delete context;
  } else if (dwInternetStatus == INTERNET_STATUS_COOKIE_HISTORY && lpvStatusInformation &&
             dwStatusInformationLength >= sizeof(InternetCookieHistory)) {
    const InternetCookieHistory* h = static_cast<const InternetCookieHistory*>(lpvStatusInformation);
    if (h->fAccepted) std::printf("Cookie Accepted\n");
    if (h->fLeashed) std::printf("Cookie Leashed\n");
    if (h->fDowngraded) std::printf("Cookie Downgraded\n");
    if (h->fRejected) std::printf("Cookie Rejected\n");
  }
}
