/*
 * Sends one mail over SMTP with a libcurl easy handle, blocking the caller until the transfer
 * ends. SendMailMessage sets the envelope and lets curl pull the message text through ReadMessage,
 * whose position lives in a Reader on the sender's stack.
 */
#include "WinINet/WinINet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct Reader {
  const std::string* text;
  size_t at;
};

// Returning 0 tells curl that the upload is complete. A message of 10 bytes read through a 4-byte
// buffer goes out as 4, 4, 2 and then 0.
size_t ReadMessage(char* buffer, size_t size, size_t count, void* context) {
  Reader* r = static_cast<Reader*>(context);
  const size_t n = std::min(size * count, r->text->size() - r->at);
  std::memcpy(buffer, r->text->data() + r->at, n);
  r->at += n;
  return n;
}

}  // namespace

namespace Platform {

bool SendMailMessage(const std::string& serverUrl, const std::string& sender, const std::string& recipient,
                     const std::string& message) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, serverUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // The relay's own offer of TLS is taken, with the certificate verified.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const std::string from = "<" + sender + ">";
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  // curl does not copy this list, so it is freed only after the transfer.
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + recipient + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  Reader reader{&message, 0};
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadMessage);
  curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  return result == CURLE_OK;
}

}  // namespace Platform
