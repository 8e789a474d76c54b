/*
 * Runs small HTTPS and SMTP servers on the loopback address and decodes what clients sent them.
 * Each server's constructor opens a listening socket on a free port and then starts a thread that
 * handles one client at a time until the destructor sets a stop flag. What arrives is stored under
 * a mutex, and the accessors hand out copies, so a test can look at them while the thread goes on.
 * The certificates must be made before the HTTPS server, which loads its key and certificate from
 * their files. The query and Base64 decoders work on plain strings and share no state with the
 * servers.
 */
#include "Telemetry/servers/TestServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace hmtest {

namespace {

// Binds to port 0, which lets the kernel choose a free port, and reads the chosen one back with
// getsockname. Tests that run side by side therefore do not compete for a fixed port. On failure
// it returns -1 and leaves *pPort alone.
int Listen(int* pPort) {
  // Close-on-exec keeps the socket out of programs that the test process starts.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *pPort = ntohs(a.sin_port);
  return fd;
}

// Accepts one client within 100 ms, or -1.
int AcceptSoon(int listenFd) {
  // The short wait lets the serving loops look at their stop flag about ten times a second; a
  // blocking accept would hang the destructor's join.
  pollfd p = {listenFd, POLLIN, 0};
  if (poll(&p, 1, 100) <= 0) return -1;
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Makes a self-signed authority, then a key and signing request for the server, then a certificate
// signed by the authority. The steps are chained with &&, so the first failure ends the chain and
// empty paths are returned.
TestCertificates TestCertificates::Make(const std::string& folder) {
  TestCertificates t{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
  const std::string ext = folder + "/ext.cnf";
  FILE* f = std::fopen(ext.c_str(), "w");
  if (!f) return TestCertificates();
  // Clients compare an address they connect to with the subjectAltName entries of type IP, so the
  // address has to stand there and not just in the subject.
  std::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", f);
  std::fclose(f);
  const std::string q = " 2>/dev/null >/dev/null";
  const std::string cmd =
      "cd '" + folder + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=HollowmereTestCA" + q + " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
      "-subj /CN=127.0.0.1" + q + " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile ext.cnf" + q;
  // system waits for the shell, so the files are complete when the paths are returned.
  if (std::system(cmd.c_str()) != 0) return TestCertificates();
  return t;
}

int HttpRequest::Count(const std::string& name) const {
  int n = 0;
  for (const auto& h : headers)
    if (Lower(h.first) == Lower(name)) ++n;
  return n;
}

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& h : headers)
    if (Lower(h.first) == Lower(name)) return h.second;
  return std::string();
}

// The thread is started last because Serve uses the context and the listening socket from its
// first round on.
HttpsServer::HttpsServer(const TestCertificates& c) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(ctx, c.certFile.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx, c.keyFile.c_str(), SSL_FILETYPE_PEM);
  m_ctx = ctx;
  m_listen = Listen(&m_port);
  m_thread = std::thread([this] { Serve(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
  }
  // The join comes before the socket is closed and the context freed, since the thread uses both
  // until it returns. The lock is released by then; Serve needs it to see the flag.
  m_thread.join();
  close(m_listen);
  SSL_CTX_free(static_cast<SSL_CTX*>(m_ctx));
}

// Takes one request per connection: handshake, head, answer, record, close.
void HttpsServer::Serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_stop) return;
    }
    const int fd = AcceptSoon(m_listen);
    if (fd < 0) continue;
    // Limits each blocking read to five seconds, so a client that connects and stays silent cannot
    // hold the thread for good.
    timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_ctx));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      std::lock_guard<std::mutex> g(m_lock);
      ++m_failed;
      m_changed.notify_all();
    } else {
      std::string in;
      char buf[4096];
      size_t headEnd;
      // Reads until the blank line that ends the head, which may come in several pieces. If the
      // client closes or the read times out first, headEnd stays npos and nothing is answered or
      // recorded.
      while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      if (headEnd != std::string::npos) {
        HttpRequest r;
        const std::string head = in.substr(0, headEnd);
        size_t pos = head.find("\r\n");
        const std::string first = head.substr(0, pos);
        // The target lies between the first and last space: in "GET /a?b HTTP/1.1" these are at 3
        // and 8, which gives the four characters "/a?b".
        const size_t s1 = first.find(' '), s2 = first.rfind(' ');
        r.method = first.substr(0, s1);
        r.target = first.substr(s1 + 1, s2 - s1 - 1);
        // pos stands on the line break before the next header, hence the + 2. The head was cut
        // before its final line break, so the last header runs to the end of the text.
        while (pos != std::string::npos && pos < head.size()) {
          const size_t next = head.find("\r\n", pos + 2);
          const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
          const size_t colon = line.find(':');
          if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            r.headers.emplace_back(line.substr(0, colon), line.substr(v));
          }
          pos = next;
        }
        // A 204 has no body, and Connection: close tells the client not to send another request on
        // this connection.
        const std::string answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        std::lock_guard<std::mutex> g(m_lock);
        m_requests.push_back(r);
        m_changed.notify_all();
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }
}

// Returns a copy of all requests so far, which may be more than n, or fewer after a timeout;
// callers have to check the size.
std::vector<HttpRequest> HttpsServer::WaitFor(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
  return m_requests;
}

std::vector<HttpRequest> HttpsServer::Requests() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

int HttpsServer::FailedHandshakes() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_failed;
}

SmtpServer::SmtpServer(bool failData) : m_failData(failData) {
  m_listen = Listen(&m_port);
  m_thread = std::thread([this] { Serve(); });
}

SmtpServer::~SmtpServer() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
  }
  m_thread.join();
  close(m_listen);
}

std::vector<MailMessage> SmtpServer::Messages() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_messages;
}

void SmtpServer::Serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_stop) return;
    }
    const int fd = AcceptSoon(m_listen);
    if (fd < 0) continue;
    // Ten seconds for each read, after which the session counts as ended.
    timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto say = [fd](const std::string& s) { (void)!write(fd, s.data(), s.size()); };
    std::string in;
    // Gives the next line without its line break. Bytes read beyond it stay in the buffer for the
    // next call, so commands sent in one packet are still taken one by one. False means the client
    // closed, failed or timed out.
    auto line = [&](std::string* out) {
      char buf[4096];
      size_t eol;
      while ((eol = in.find("\r\n")) == std::string::npos) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
      }
      *out = in.substr(0, eol);
      in.erase(0, eol + 2);
      return true;
    };
    say("220 127.0.0.1 test relay\r\n");
    MailMessage m;
    std::string l;
    while (line(&l)) {
      const std::string verb = Lower(l.substr(0, 4));
      if (verb == "ehlo" || verb == "helo") {
        say("250 127.0.0.1\r\n");
      } else if (verb == "mail") {
        // MAIL starts a new message, so a second mail on the same connection does not inherit the
        // recipients of the first.
        m = MailMessage();
        const size_t a = l.find('<'), b = l.find('>');
        m.from = a != std::string::npos && b != std::string::npos ? l.substr(a + 1, b - a - 1) : "";
        say("250 OK\r\n");
      } else if (verb == "rcpt") {
        const size_t a = l.find('<'), b = l.find('>');
        if (a != std::string::npos && b != std::string::npos) m.recipients.push_back(l.substr(a + 1, b - a - 1));
        say("250 OK\r\n");
      } else if (verb == "data") {
        say("354 go on\r\n");
        // Lines are collected up to a lone "."; a line that starts with ".." loses one dot, so
        // "..x" is stored as ".x". The line break that the reader removed is put back.
        std::string d;
        while (line(&d) && d != ".") m.data += (d.rfind("..", 0) == 0 ? d.substr(1) : d) + "\r\n";
        // A refused message is not recorded, so Messages stays empty for it.
        if (m_failData) {
          say("554 refused\r\n");
        } else {
          say("250 queued\r\n");
          std::lock_guard<std::mutex> g(m_lock);
          m_messages.push_back(m);
        }
      } else if (verb == "quit") {
        say("221 bye\r\n");
        break;
      } else {
        // Other commands are accepted without effect.
        say("250 OK\r\n");
      }
    }
    close(fd);
  }
}

// For "a=1&b=2" the first part ends at 3 and the second at 7, the length; pos then becomes 8 and
// the loop ends. An empty query gives one pair of empty strings, and a part without "=" gets an
// empty value. Keys are not decoded.
std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(pos, amp - pos);
    const size_t eq = part.find('=');
    std::string value = eq == std::string::npos ? "" : part.substr(eq + 1), decoded;
    for (size_t i = 0; i < value.size(); ++i) {
      // Two characters must follow the percent sign; a cut-off escape such as "%4" at the end is
      // copied as it stands.
      if (value[i] == '%' && i + 2 < value.size()) {
        decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += value[i];
      }
    }
    out.emplace_back(part.substr(0, eq), decoded);
    pos = amp + 1;
  }
  return out;
}

// Collects six bits per character and gives out a byte once eight are there. "TWFu" is 19, 22, 5,
// 46: after two characters the 12 bits hold 1238, and 1238 >> 4 is 77, "M"; "a" and "n" follow.
// Padding and line breaks are skipped, and left-over bits are dropped.
std::string Base64Decode(const std::string& text) {
  auto v = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0;
  unsigned acc = 0;
  for (char c : text) {
    const int d = v(c);
    if (d < 0) continue;
    // At most 12 bits are pending here, so keeping 24 loses none that are still needed.
    acc = ((acc << 6) | static_cast<unsigned>(d)) & 0xFFFFFFu;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace hmtest
