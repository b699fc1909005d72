// Which certificate authorities update requests trust, and how a rejected certificate is
// described. The system trust store (through glib-networking) by default; SSL_CERT_FILE and
// SSL_CERT_DIR replace it when set, as with OpenSSL's tools.
#pragma once

#include <string>
#include <string_view>

#include <gio/gio.h>

#include "common/error.h"

namespace quolta::update {

// A database of the certificates the variables name, or nullptr when neither is set (the
// system store applies). The caller owns the result.
[[nodiscard]] common::Result<GTlsDatabase*> trust_override_from_environment();

// The certificate problems that remain once the allowed relaxations are taken away.
GTlsCertificateFlags unaccepted_problems(GTlsCertificateFlags problems, bool accept_invalid_certs,
                                         bool accept_invalid_hostnames);

// "the server's TLS certificate is not valid for cdn.example; has expired".
std::string certificate_problem_text(GTlsCertificateFlags problems, std::string_view host);

}  // namespace quolta::update
