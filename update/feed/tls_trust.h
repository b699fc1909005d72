// Which certificate authorities update requests trust, and how a rejected certificate is
// described. The system trust store (through glib-networking) by default; SSL_CERT_FILE and
// SSL_CERT_DIR replace it when set, as with OpenSSL's tools.
#pragma once

#include <string>
#include <string_view>

#include <gio/gio.h>

#include "common/error.h"

namespace quolta::update {

// The certificate authorities one request trusts, while it lives: the database of the
// certificates SSL_CERT_FILE and SSL_CERT_DIR name when they are set, otherwise a system
// database of the request's own. Meanwhile it is also the process's default database, which
// glib-networking looks up for each connection whatever the session was given: left to
// itself, the backend would build a system database of its own for that and keep it for the
// life of the process, some 4 MiB of parsed certificates held through the twelve hours
// between two checks. A request that overlaps another (none does in the client) costs only
// that memory; what it trusts is the session's.
class RequestTrust {
 public:
  [[nodiscard]] static common::Result<RequestTrust> make();
  RequestTrust(RequestTrust&& other) noexcept;
  RequestTrust(const RequestTrust&) = delete;
  RequestTrust& operator=(const RequestTrust&) = delete;
  RequestTrust& operator=(RequestTrust&&) = delete;
  ~RequestTrust();

  // The database for the request's session; nullptr: the backend's default.
  GTlsDatabase* database() const { return database_; }

 private:
  explicit RequestTrust(GTlsDatabase* database);
  GTlsDatabase* database_;
};

// The certificate problems that remain once the allowed relaxations are taken away.
GTlsCertificateFlags unaccepted_problems(GTlsCertificateFlags problems, bool accept_invalid_certs,
                                         bool accept_invalid_hostnames);

// "the server's TLS certificate is not valid for cdn.example; has expired".
std::string certificate_problem_text(GTlsCertificateFlags problems, std::string_view host);

}  // namespace quolta::update
