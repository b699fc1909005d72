// The new program's bytes: the package itself, or one entry of the gzip-compressed tar archive.
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "install_appimage.h"
#include "install_errors.h"
#include "install_file_io.h"

namespace quolta::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view appimage_extension = "AppImage";
constexpr mode_t permission_bits = 0777;  // no set-user-ID, set-group-ID or sticky bit from an archive
constexpr std::size_t tar_block_size = 512;

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

// True when the last path component has the extension "AppImage" exactly, after a non-empty stem
// (".AppImage" alone is a hidden file without extension).
bool names_an_appimage(const char* pathname) {
  if (pathname == nullptr) return false;
  std::string_view name(pathname);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == appimage_extension;
}

[[nodiscard]] common::Result<void> fail_archive(archive* reader) {
  const char* message = archive_error_string(reader);
  return common::fail(message != nullptr ? message : "failed to read the update archive");
}

[[nodiscard]] common::Result<void> write_plain(std::span<const std::uint8_t> package, const fs::path& path, mode_t mode) {
  auto file = create_new_file(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = write_all(file->get(), package); !written) return written;
  if (::fchmod(file->get(), mode) != 0) return common::fail_os(errno);
  return sync_and_close(*file);
}

[[nodiscard]] common::Result<void> write_entry(archive* reader, archive_entry* entry, const fs::path& path) {
  auto file = create_new_file(path);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    la_ssize_t count = archive_read_data(reader, buffer.data(), buffer.size());
    if (count < 0) return fail_archive(reader);
    if (count == 0) break;
    if (auto written = write_all(file->get(), std::span(buffer.data(), static_cast<std::size_t>(count)));
        !written)
      return written;
  }
  if (::fchmod(file->get(), archive_entry_perm(entry) & permission_bits) != 0) return common::fail_os(errno);
  return sync_and_close(*file);
}

[[nodiscard]] common::Result<void> write_from_archive(std::span<const std::uint8_t> package, const fs::path& path) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return common::fail_os(ENOMEM);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return common::fail(std::string(install_error::not_in_archive));

  // A damaged header is skipped (the reader moves on by at least one block); the bound only
  // guards against a reader that would not.
  std::size_t retries_left = package.size() / tar_block_size + 1;
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_RETRY && retries_left-- > 0) continue;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) break;
    // Only a regular file can be the program; a directory or link of that name is passed over.
    if (archive_entry_filetype(entry) != AE_IFREG || !names_an_appimage(archive_entry_pathname(entry))) continue;
    return write_entry(reader.get(), entry, path);
  }
  return common::fail(std::string(install_error::not_in_archive));
}

}  // namespace

common::Result<void> write_new_program(std::span<const std::uint8_t> package, PackageKind kind, const fs::path& path,
                                       mode_t old_mode) {
  if (kind == PackageKind::compressed_appimage) return write_from_archive(package, path);
  return write_plain(package, path, old_mode);
}

}  // namespace quolta::update
