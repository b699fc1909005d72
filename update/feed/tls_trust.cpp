#include "tls_trust.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace quolta::update {
namespace {

const char* env_path(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A certificate file of a hashed directory as OpenSSL's c_rehash names it: "5f618aec.0".
bool is_hashed_certificate_name(const std::string& name) {
  const auto dot = name.find('.');
  if (dot != 8 || name.size() == dot + 1) return false;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, hex) && std::all_of(name.begin() + 9, name.end(), digit);
}

// The PEM certificates of the directory's hashed files, which is how OpenSSL reads a
// certificate directory (the same directory usually holds each certificate several times
// over, under other names and in bundles).
std::string directory_certificates(const char* directory) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (!is_hashed_certificate_name(entry.path().filename().string()) || !entry.is_regular_file(error)) continue;
    std::string content = file_text(entry.path());
    if (content.find("-----BEGIN CERTIFICATE-----") != std::string::npos) text.append(content).append("\n");
  }
  return text;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[nodiscard]] common::Result<GTlsDatabase*> database_from_file(const std::string& path, const std::string& description) {
  g_autoptr(GError) error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(path.c_str(), &error);
  if (database == nullptr)
    return common::fail(fmt::format("cannot read the CA certificates of {}: {}", description, error->message));
  return database;
}

// A database of the certificates SSL_CERT_FILE and SSL_CERT_DIR name, or nullptr when
// neither is set (the system store applies). The caller owns the result.
common::Result<GTlsDatabase*> trust_override_from_environment() {
  const char* file = env_path("SSL_CERT_FILE");
  const char* directory = env_path("SSL_CERT_DIR");
  if (directory == nullptr) {
    if (file == nullptr) return nullptr;
    return database_from_file(file, fmt::format("SSL_CERT_FILE ({})", file));
  }
  // GIO reads certificate databases from one file: gather both sources in an anonymous one.
  std::string pem = directory_certificates(directory);
  if (file != nullptr) pem = file_text(file) + "\n" + pem;
  FileDescriptor memory(::memfd_create("quolta-ca-certificates", MFD_CLOEXEC));
  if (memory.get() < 0) return common::fail_os(errno);
  for (std::size_t written = 0; written < pem.size();) {
    const ssize_t count = ::write(memory.get(), pem.data() + written, pem.size() - written);
    if (count < 0) return common::fail_os(errno);
    written += static_cast<std::size_t>(count);
  }
  auto database = database_from_file(fmt::format("/proc/self/fd/{}", memory.get()),
                                     fmt::format("SSL_CERT_DIR ({})", directory));
  if (!database) return database;
  // The database reads its file again when it needs it: the file lives as long as it does.
  g_object_set_data_full(G_OBJECT(*database), "quolta-certificates-fd", GINT_TO_POINTER(memory.release()),
                         [](gpointer fd) { ::close(GPOINTER_TO_INT(fd)); });
  return database;
}

// A database of the system's certificate authorities from the TLS backend, the caller's own.
// The backend's system database is the type its file database derives from (in
// glib-networking's GnuTLS and OpenSSL backends alike); for a backend built otherwise the
// answer is nullptr.
GTlsDatabase* new_system_database() {
  GTlsBackend* backend = g_tls_backend_get_default();
  if (!g_tls_backend_supports_tls(backend)) return nullptr;
  const GType file_type = g_tls_backend_get_file_database_type(backend);
  const GType system_type = file_type == G_TYPE_INVALID ? G_TYPE_INVALID : g_type_parent(file_type);
  if (system_type == G_TYPE_INVALID || system_type == G_TYPE_TLS_DATABASE || G_TYPE_IS_ABSTRACT(system_type) ||
      !g_type_is_a(system_type, G_TYPE_TLS_DATABASE) || !g_type_is_a(system_type, G_TYPE_INITABLE))
    return nullptr;
  return static_cast<GTlsDatabase*>(g_initable_new(system_type, nullptr, nullptr, nullptr));
}

}  // namespace

common::Result<RequestTrust> RequestTrust::make() {
  auto database = trust_override_from_environment();
  if (!database) return std::unexpected(database.error());
  return RequestTrust(*database != nullptr ? *database : new_system_database());
}

RequestTrust::RequestTrust(GTlsDatabase* database) : database_(database) {
  if (database_ != nullptr) g_tls_backend_set_default_database(g_tls_backend_get_default(), database_);
}

RequestTrust::RequestTrust(RequestTrust&& other) noexcept : database_(std::exchange(other.database_, nullptr)) {}

RequestTrust::~RequestTrust() {
  if (database_ == nullptr) return;
  g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
  g_object_unref(database_);
}

GTlsCertificateFlags unaccepted_problems(GTlsCertificateFlags problems, bool accept_invalid_certs,
                                         bool accept_invalid_hostnames) {
  unsigned remaining = problems;
  if (accept_invalid_hostnames) remaining &= ~unsigned{G_TLS_CERTIFICATE_BAD_IDENTITY};
  if (accept_invalid_certs) remaining &= unsigned{G_TLS_CERTIFICATE_BAD_IDENTITY};
  return static_cast<GTlsCertificateFlags>(remaining);
}

std::string certificate_problem_text(GTlsCertificateFlags problems, std::string_view host) {
  const std::pair<GTlsCertificateFlags, std::string> reasons[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "is not signed by a trusted certificate authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, fmt::format("is not valid for {}", host)},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "has been revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "uses an insecure algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "could not be checked"},
  };
  std::string text;
  for (const auto& [flag, reason] : reasons) {
    if ((problems & flag) == 0) continue;
    text += text.empty() ? "the server's TLS certificate " : "; ";
    text += reason;
  }
  return text.empty() ? "the server's TLS certificate was refused" : text;
}

}  // namespace quolta::update
