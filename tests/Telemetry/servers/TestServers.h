// Servers on 127.0.0.1 for the network tests: HTTPS with a certificate authority made for the
// test, and SMTP. Each runs on a thread of its own and records what it received.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hmtest {

// A certificate authority and a server certificate for 127.0.0.1 signed by it, made with the
// openssl tool in a folder of the test.
struct TestCertificates {
  std::string caFile, certFile, keyFile;
  // Made once per folder; empty paths when openssl failed.
  static TestCertificates Make(const std::string& folder);
};

struct HttpRequest {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  int Count(const std::string& name) const;  // header lines of that name, any case
  std::string Header(const std::string& name) const;
};

class HttpsServer {
 public:
  explicit HttpsServer(const TestCertificates& certificates);
  ~HttpsServer();
  int Port() const { return m_port; }
  // Waits until at least n requests arrived or timeoutMs passed; returns what arrived.
  std::vector<HttpRequest> WaitFor(size_t n, int timeoutMs = 10000);
  std::vector<HttpRequest> Requests();
  // TLS handshakes that failed (a client that refused the certificate).
  int FailedHandshakes();

 private:
  void Serve();
  void* m_ctx = nullptr;
  int m_listen = -1;
  int m_port = 0;
  bool m_stop = false;
  int m_failed = 0;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<HttpRequest> m_requests;
  std::thread m_thread;
};

struct MailMessage {
  std::string from;
  std::vector<std::string> recipients;
  std::string data;  // dot-stuffing undone, without the final "."
};

class SmtpServer {
 public:
  // failData: answers the end of DATA with 554 (the relay refused the message).
  explicit SmtpServer(bool failData = false);
  ~SmtpServer();
  int Port() const { return m_port; }
  std::vector<MailMessage> Messages();

 private:
  void Serve();
  bool m_failData;
  int m_listen = -1;
  int m_port = 0;
  bool m_stop = false;
  std::mutex m_lock;
  std::vector<MailMessage> m_messages;
  std::thread m_thread;
};

// Query "a=1&b=2" as key and decoded value pairs, in order.
std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& query);
std::string Base64Decode(const std::string& text);

}  // namespace hmtest
