// WinINet: asynchronous HTTP(S) requests with status callbacks, and the browser's user-agent
// text. Only what the programs use. Beside it the one mail the programs send (the crash report).
#pragma once

#include <string>

#include "Windows/WinTypes.h"

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;
typedef void (*INTERNET_STATUS_CALLBACK)(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                         LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_FLAG_ASYNC 0x10000000u
#define INTERNET_SERVICE_HTTP 3
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443
#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_COOKIES 0x00080000u
#define INTERNET_INVALID_STATUS_CALLBACK reinterpret_cast<INTERNET_STATUS_CALLBACK>(-1)

#define INTERNET_STATUS_REQUEST_COMPLETE 100
#define INTERNET_STATUS_COOKIE_HISTORY 327

#ifndef ERROR_IO_PENDING
#define ERROR_IO_PENDING 997L
#endif
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_SEC_CERT_ERRORS 12055L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L

typedef struct {
  DWORD_PTR dwResult;  // the request handle's result: TRUE when an answer was received
  DWORD dwError;
} INTERNET_ASYNC_RESULT;

typedef struct {
  BOOL fAccepted;
  BOOL fLeashed;
  BOOL fDowngraded;
  BOOL fRejected;
} InternetCookieHistory;

// A session over libcurl's multi interface driven by one worker thread of its own; the
// preconfigured proxy is the environment's (http_proxy, https_proxy, no_proxy); without
// INTERNET_FLAG_ASYNC requests still run there but HttpSendRequestA waits for them.
HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR lpszProxyBypass,
                        DWORD dwFlags);
// Installs the callback of the session and of every handle made from it; returns the previous one.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet, INTERNET_STATUS_CALLBACK lpfnInternetCallback);
// Records host and port only: libcurl connects when a request is sent (no DNS lookup here).
HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext);
// A request record; INTERNET_FLAG_SECURE makes it HTTPS with the peer's certificate and host name
// verified (there is no flag here that turns verification off). Cookies are never kept.
HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR lpszVersion,
                           LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext);
// Headers are "Name: value" lines ended by "\n" or "\r\n" (length -1: NUL-ended); a header the
// caller gives replaces the transport's own of that name, so none goes out twice. Asynchronous
// sessions fail with ERROR_IO_PENDING and report INTERNET_STATUS_REQUEST_COMPLETE on the worker.
BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength);
// Closing a request that is still running cancels it; closing a session closes what it made.
BOOL InternetCloseHandle(HINTERNET hInternet);
// The HTTP status of a finished request (0 before an answer); HTTP_QUERY_STATUS_CODE only.
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u
BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD lpdwIndex);

// urlmon's user-agent text: a fixed browser-like text naming this platform; E_OUTOFMEMORY when
// the buffer is too small (the size needed is then in *cbSize).
HRESULT ObtainUserAgentString(DWORD dwOption, LPSTR pcszUAOut, DWORD* cbSize);

namespace Platform {
// Hands one message to the mail relay at serverUrl ("smtp://" or "smtps://" host[:port]) for
// recipient, from sender (bare addresses; the message holds its own headers, lines ended by
// "\r\n"). The relay's offer of TLS is taken, with its certificate verified; the call waits for
// the relay (at most 30 s to connect, 120 s in all). True when the relay accepted the message.
bool SendMailMessage(const std::string& serverUrl, const std::string& sender, const std::string& recipient,
                     const std::string& message);
// Test seam: the PEM file of the certificate authorities that HTTPS peers are verified against
// (nullptr: the system's store). Verification itself cannot be switched off.
void SetInternetRootCertificates(const char* pemPath);
// Test seam: waits until every request of every session has finished (true) or the time ran out.
bool WaitForInternetIdle(DWORD timeoutMs);
}  // namespace Platform
