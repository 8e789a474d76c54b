// WinINet over libcurl: every request of every session runs on one worker thread that drives a
// curl multi handle; status callbacks are called on that thread, never under the engine's lock.
#include "WinINet/WinINet.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The kinds form a chain: a request's parent is a connect handle, whose parent is the session.
// HttpSendRequestA follows both links without testing them.
enum class Kind { Session, Connect, Request };

struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  Kind kind;
  Handle* parent = nullptr;
  // Session.
  std::string agent;
  bool async = false;
  // Held by the session alone; Complete finds it by walking up from the request.
  INTERNET_STATUS_CALLBACK callback = nullptr;
  // Connect.
  std::string host;
  INTERNET_PORT port = 0;
  // Request.
  std::string verb, path, referrer;
  DWORD flags = 0;
  // Complete passes the request's own value to the callback; the one stored on a connect handle is
  // not handed on to its requests.
  DWORD_PTR context = 0;
  // Set by the first HttpSendRequestA and kept after completion, so a non-null value also marks a
  // request as already sent.
  CURL* easy = nullptr;
  // curl refers to this list without copying it, so it must live as long as the transfer.
  curl_slist* headers = nullptr;
  std::string body;
  bool running = false;  // handed to the worker, not finished
  bool closed = false;   // closed by the caller; the worker frees it
  bool done = false;
  DWORD error = 0;
  long status = 0;
};

// Gives null when the chain is cut, as InternetCloseHandle does by clearing parent.
Handle* SessionOf(Handle* h) {
  while (h && h->kind != Kind::Session) h = h->parent;
  return h;
}

class Engine {
 public:
  static Engine& Get() {
    static Engine* s_engine = new Engine();  // lives to the process's end: requests may outlive main
    return *s_engine;
  }

  // Guards the set, the two queues, the certificate path and the count below. m_changed is
  // notified under it when a request completes, a running one is cancelled or the worker stops.
  std::mutex m_lock;
  std::condition_variable m_changed;
  // Handles the caller may still use. A closed handle leaves the set at once, though a request's
  // memory lasts until the worker frees it.
  std::set<Handle*> m_live;
  std::vector<Handle*> m_toStart;
  std::vector<Handle*> m_toFree;
  std::string m_caFile;
  // Requests between Start and the end of their completion, callback included, or their
  // cancellation.
  int m_active = 0;

  // Looks the pointer up by value and does not dereference it, so an unknown handle can be tested.
  // The caller must hold m_lock.
  bool IsLive(Handle* h) { return h && m_live.count(h) != 0; }

  void Start(Handle* request) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      request->running = true;
      // Counted before the worker can see the request, so WaitForInternetIdle cannot report idle
      // between the sending and the start of the transfer.
      ++m_active;
      m_toStart.push_back(request);
    }
    EnsureWorker();
    // The worker may be asleep in curl_multi_poll; curl_multi_wakeup is the multi call that other
    // threads may make to end that sleep early.
    curl_multi_wakeup(m_multi);
  }

  void Free(Handle* h) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_toFree.push_back(h);
    }
    if (m_multi) curl_multi_wakeup(m_multi);
  }

 private:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_multi = curl_multi_init();
    // Registered after the TLS library's own exit handler, so it runs before that one: a worker
    // still inside a request must not meet the library's clean-up.
    std::atexit([] { Get().StopWorker(); });
  }

  void EnsureWorker() {
    // The thread starts with the first request sent, so a program that sends none never has one.
    // The flag is set before the thread exists, so that StopWorker cannot overlook it.
    std::call_once(m_started, [this] {
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_workerRunning = true;
      }
      m_worker = std::thread([this] { Loop(); });
    });
  }

  // At exit: requests still running are abandoned, as the process ends with them. A worker that
  // stopped is joined, so that its thread's own clean-up (the TLS library's per-thread state) is
  // over before the library's exit handler frees the same state.
  void StopWorker() {
    std::unique_lock<std::mutex> g(m_lock);
    if (!m_workerRunning) return;
    m_stop = true;
    curl_multi_wakeup(m_multi);
    // The wait releases m_lock, which Loop needs in order to see m_stop. A worker that is busy,
    // for instance in a long callback, is given up after two seconds.
    const bool stopped = m_changed.wait_for(g, std::chrono::seconds(2), [this] { return !m_workerRunning; });
    g.unlock();
    if (!m_worker.joinable()) return;
    // When a status callback itself ends the process, this runs on the worker, which cannot join
    // itself. The thread is then detached, since destroying a joinable std::thread would terminate
    // the program.
    if (stopped && m_worker.get_id() != std::this_thread::get_id())
      m_worker.join();
    else
      m_worker.detach();
  }

  static DWORD ErrorOf(CURLcode code) {
    switch (code) {
      case CURLE_OK: return 0;
      case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
      case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM: return ERROR_INTERNET_SEC_CERT_ERRORS;
      // Timeouts and other failures without a closer match all end up here.
      default: return ERROR_INTERNET_CONNECTION_ABORTED;
    }
  }

  // Runs on the worker: frees what was closed (a closed request still running is cancelled).
  void FreeClosed() {
    std::vector<Handle*> free;
    {
      std::lock_guard<std::mutex> g(m_lock);
      // The queue is taken over in one swap, so the lock is not held during the curl calls below.
      free.swap(m_toFree);
    }
    for (Handle* h : free) {
      if (h->easy) {
        // The transfer leaves the multi handle before its easy handle is destroyed, and the header
        // list goes last because the easy handle refers to it.
        curl_multi_remove_handle(m_multi, h->easy);
        curl_easy_cleanup(h->easy);
      }
      if (h->headers) curl_slist_free_all(h->headers);
      std::lock_guard<std::mutex> g(m_lock);
      // Still set only if Complete has not run for this request, so m_active is lowered once for
      // each request, whichever way it ends.
      if (h->running) {
        h->running = false;
        --m_active;
        m_changed.notify_all();
      }
      delete h;
    }
  }

  void Loop() {
    for (;;) {
      std::vector<Handle*> start;
      {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stop) {
          m_workerRunning = false;
          m_changed.notify_all();
          return;
        }
        start.swap(m_toStart);
      }
      for (Handle* h : start) curl_multi_add_handle(m_multi, h->easy);
      FreeClosed();
      int running = 0;
      curl_multi_perform(m_multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Handle* h = nullptr;
        // Gets back the Handle that HttpSendRequestA stored with CURLOPT_PRIVATE.
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&h));
        // Copied out now because the message does not survive the removal of its easy handle.
        const CURLcode result = msg->data.result;
        curl_multi_remove_handle(m_multi, msg->easy_handle);
        Complete(h, result);
      }
      // Sleeps until a socket is ready, a wakeup arrives or 200 ms have passed, then the queues
      // and m_stop are looked at again.
      curl_multi_poll(m_multi, nullptr, 0, 200, nullptr);
    }
  }

  // Works in three steps: the result is stored under the lock, the callback runs without it, and
  // only then does the request stop counting as running. WaitForInternetIdle therefore waits for
  // callbacks too.
  void Complete(Handle* h, CURLcode result) {
    INTERNET_STATUS_CALLBACK callback = nullptr;
    DWORD_PTR context = 0;
    INTERNET_ASYNC_RESULT ar = {0, 0};
    {
      std::lock_guard<std::mutex> g(m_lock);
      h->done = true;
      h->error = ErrorOf(result);
      // Stays 0 when no response arrived. An HTTP error such as 404 is still CURLE_OK, so the
      // request succeeds and the code is read through HttpQueryInfoA.
      curl_easy_getinfo(h->easy, CURLINFO_RESPONSE_CODE, &h->status);
      ar.dwResult = result == CURLE_OK ? TRUE : FALSE;
      ar.dwError = h->error;
      Handle* session = SessionOf(h);
      // A closed request gets no callback; a synchronous session gets none either, as its sender
      // is waiting on done.
      if (!h->closed && session && session->async) {
        callback = session->callback;
        context = h->context;
      }
    }
    if (callback && callback != INTERNET_INVALID_STATUS_CALLBACK)
      callback(h, context, INTERNET_STATUS_REQUEST_COMPLETE, &ar, sizeof(ar));
    std::lock_guard<std::mutex> g(m_lock);
    if (h->running) {
      h->running = false;
      --m_active;
    }
    m_changed.notify_all();
  }

  CURLM* m_multi = nullptr;
  std::once_flag m_started;
  std::thread m_worker;
  bool m_workerRunning = false;  // guarded by m_lock
  bool m_stop = false;
};

// Returns null for an unknown or closed handle and for one of another kind; the callers report
// both as ERROR_INVALID_HANDLE.
Handle* Live(HINTERNET h, Kind kind) {
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  Handle* p = static_cast<Handle*>(h);
  if (!e.IsLive(p) || p->kind != kind) return nullptr;
  return p;
}

HINTERNET Register(Handle* h) {
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  e.m_live.insert(h);
  return h;
}

std::string Trim(const std::string& s) {
  size_t b = 0, n = s.size();
  while (b < n && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (n > b && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r')) --n;
  return s.substr(b, n - b);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The caller's header lines, one per name (a later line of a name replaces an earlier one);
// lines without a colon, and lines with a control character, are dropped.
std::vector<std::pair<std::string, std::string>> ParseHeaders(const std::string& block) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  // The last line needs no newline: its end is the block's size, which puts pos one past it and
  // ends the loop.
  while (pos <= block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string::npos) end = block.size();
    // Trim takes off the carriage return of a CRLF ending; one left inside the line fails the
    // control character test below.
    const std::string line = Trim(block.substr(pos, end - pos));
    pos = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }))
      continue;
    const std::string name = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& p) { return SameName(p.first, name); });
    // Erasing and appending moves the name to the end: "Accept: a", "X: 1", "accept: b" gives "X:
    // 1", then "accept: b".
    if (same != out.end()) out.erase(same);
    out.emplace_back(name, value);
  }
  return out;
}

}  // namespace

HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD, LPCSTR, LPCSTR, DWORD dwFlags) {
  Handle* h = new Handle(Kind::Session);
  h->agent = lpszAgent ? lpszAgent : "";
  h->async = (dwFlags & INTERNET_FLAG_ASYNC) != 0;
  return Register(h);
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet, INTERNET_STATUS_CALLBACK cb) {
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  Handle* h = static_cast<Handle*>(hInternet);
  if (!e.IsLive(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  // The callback is set for the whole session, even when the handle passed in is a connect or a
  // request.
  Handle* session = SessionOf(h);
  INTERNET_STATUS_CALLBACK previous = session->callback;
  session->callback = cb;
  return previous;
}

HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort, LPCSTR, LPCSTR,
                           DWORD dwService, DWORD, DWORD_PTR dwContext) {
  Handle* session = Live(hInternet, Kind::Session);
  if (!session || dwService != INTERNET_SERVICE_HTTP || !lpszServerName || !*lpszServerName) {
    SetLastError(session ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Handle* h = new Handle(Kind::Connect);
  h->parent = session;
  h->host = lpszServerName;
  h->port = nServerPort;
  h->context = dwContext;
  return Register(h);
}

HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR, LPCSTR lpszReferrer,
                           LPCSTR*, DWORD dwFlags, DWORD_PTR dwContext) {
  Handle* connect = Live(hConnect, Kind::Connect);
  if (!connect) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Handle* h = new Handle(Kind::Request);
  h->parent = connect;
  h->verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
  h->path = lpszObjectName && *lpszObjectName ? lpszObjectName : "/";
  // The URL is joined as host, port and path, so "a/b" must become "/a/b" to keep it apart from
  // the port.
  if (h->path[0] != '/') h->path = "/" + h->path;
  h->referrer = lpszReferrer ? lpszReferrer : "";
  h->flags = dwFlags;
  h->context = dwContext;
  return Register(h);
}

BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength) {
  Handle* h = Live(hRequest, Kind::Request);
  // A request handle can be sent once; a second send is refused even after the first has finished.
  if (!h || h->running || h->easy) {
    SetLastError(h ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Engine& e = Engine::Get();
  const Handle* connect = h->parent;
  const Handle* session = connect->parent;
  h->easy = curl_easy_init();
  if (!h->easy) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return FALSE;
  }
  const bool secure = (h->flags & INTERNET_FLAG_SECURE) != 0;
  const bool v6 = connect->host.find(':') != std::string::npos;
  const std::string url = std::string(secure ? "https://" : "http://") + (v6 ? "[" : "") + connect->host +
                          (v6 ? "]" : "") + ":" + std::to_string(connect->port) + h->path;
  CURL* c = h->easy;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PRIVATE, h);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  // The response body is thrown away. The full size is returned because any other count makes curl
  // abort the transfer.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  {
    std::lock_guard<std::mutex> g(e.m_lock);
    if (!e.m_caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, e.m_caFile.c_str());
  }
  if (!session->agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, session->agent.c_str());
  if (!h->referrer.empty()) curl_easy_setopt(c, CURLOPT_REFERER, h->referrer.c_str());
  if (lpOptional && dwOptionalLength) h->body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);
  if (h->verb == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size has to be set before CURLOPT_COPYPOSTFIELDS, which otherwise copies only up to the
    // first zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(h->body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, h->body.c_str());
  } else if (h->verb != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, h->verb.c_str());
  }
  std::string block;
  // A length of -1 means that the headers are zero-terminated.
  if (lpszHeaders) block = dwHeadersLength == static_cast<DWORD>(-1) ? std::string(lpszHeaders)
                                                                      : std::string(lpszHeaders, dwHeadersLength);
  // libcurl sends "Expect:" for some bodies and "Accept: */*" always; neither is the caller's.
  bool accept = false;
  for (const auto& header : ParseHeaders(block)) {
    if (SameName(header.first, "Accept")) accept = true;
    // curl reads "Name:" as an order to drop that header; "Name;" is its form for sending one with
    // an empty value.
    const std::string line = header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
    h->headers = curl_slist_append(h->headers, line.c_str());
  }
  if (!accept) h->headers = curl_slist_append(h->headers, "Accept:");
  h->headers = curl_slist_append(h->headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h->headers);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, nullptr);

  // From here the worker drives the easy handle, so every option must be set before this call.
  e.Start(h);
  if (session->async) {
    // Not a failure: the outcome comes later through the session's callback.
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  std::unique_lock<std::mutex> g(e.m_lock);
  // The worker has to make done true, so a synchronous send from within a status callback would
  // wait for itself forever.
  e.m_changed.wait(g, [h] { return h->done; });
  if (h->error) {
    SetLastError(h->error);
    return FALSE;
  }
  return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength, LPDWORD) {
  Handle* h = Live(hRequest, Kind::Request);
  if (!h || (dwInfoLevel & 0xFFFF) != HTTP_QUERY_STATUS_CODE || !lpBuffer || !lpdwBufferLength) {
    SetLastError(h ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  if (dwInfoLevel & HTTP_QUERY_FLAG_NUMBER) {
    if (*lpdwBufferLength < sizeof(DWORD)) return FALSE;
    *static_cast<DWORD*>(lpBuffer) = static_cast<DWORD>(h->status);
    *lpdwBufferLength = sizeof(DWORD);
    return TRUE;
  }
  const std::string text = std::to_string(h->status);
  // Room for the terminator is required, but the length reported leaves it out: "200" needs 4
  // bytes and reports 3.
  if (*lpdwBufferLength <= text.size()) return FALSE;
  std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
  *lpdwBufferLength = static_cast<DWORD>(text.size());
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
  Engine& e = Engine::Get();
  std::vector<Handle*> freed;
  {
    std::lock_guard<std::mutex> g(e.m_lock);
    Handle* h = static_cast<Handle*>(hInternet);
    if (!e.IsLive(h)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The handle and every handle made from it.
    std::vector<Handle*> closing = {h};
    // The list grows while it is walked, so it is indexed rather than iterated. A session first
    // adds its connects, and these in turn add their requests.
    for (size_t i = 0; i < closing.size(); ++i)
      for (Handle* other : e.m_live)
        if (other->parent == closing[i]) closing.push_back(other);
    for (Handle* c : closing) {
      e.m_live.erase(c);
      c->closed = true;
      c->parent = nullptr;
      freed.push_back(c);
    }
  }
  for (Handle* c : freed) {
    if (c->kind == Kind::Request) {
      e.Free(c);  // the worker owns curl handles
    } else {
      delete c;
    }
  }
  return TRUE;
}

HRESULT ObtainUserAgentString(DWORD, LPSTR pcszUAOut, DWORD* cbSize) {
  static const char kAgent[] = "Mozilla/5.0 (X11; Linux x86_64)";
  if (!cbSize) return E_INVALIDARG;
  // A null or short buffer yields the size needed, terminator included, so a caller can ask first
  // and allocate afterwards.
  if (!pcszUAOut || *cbSize < sizeof(kAgent)) {
    *cbSize = sizeof(kAgent);
    return E_OUTOFMEMORY;
  }
  std::memcpy(pcszUAOut, kAgent, sizeof(kAgent));
  *cbSize = sizeof(kAgent);
  return S_OK;
}

namespace Platform {

void SetInternetRootCertificates(const char* pemPath) {
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  // Read when a request is sent, so a change affects later requests only. An empty path leaves
  // curl's default certificates in place.
  e.m_caFile = pemPath ? pemPath : "";
}

bool WaitForInternetIdle(DWORD timeoutMs) {
  Engine& e = Engine::Get();
  std::unique_lock<std::mutex> g(e.m_lock);
  // Returns at once when nothing is running, and false on timeout. Called from a status callback
  // it can only time out, as that callback's own request still counts.
  return e.m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&e] { return e.m_active == 0; });
}

}  // namespace Platform
