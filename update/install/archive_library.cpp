/*
 * Binds libarchive's reading functions at run time into a table of function pointers, through
 * which the archive code can call them. The first request does the loading, and its outcome stays
 * in a function-local static.
 */
#include "archive_library.h"

#include "common/shared_library.h"

namespace quolta::update {
namespace {

common::Result<ArchiveLibrary> load() {
  auto library = common::SharedLibrary::open(QUOLTA_ARCHIVE_SONAME);
  if (!library) return std::unexpected(library.error());
  ArchiveLibrary archive{};
  // One name that cannot be bound fails the whole load, so callers need not check single pointers.
  auto bound = common::first_failure({
      library->bind("archive_read_new", archive.read_new),
      library->bind("archive_read_support_filter_gzip", archive.read_support_filter_gzip),
      library->bind("archive_read_support_format_tar", archive.read_support_format_tar),
      library->bind("archive_read_open_memory", archive.read_open_memory),
      library->bind("archive_read_next_header", archive.read_next_header),
      library->bind("archive_read_data", archive.read_data),
      library->bind("archive_read_free", archive.read_free),
      library->bind("archive_error_string", archive.error_string),
      library->bind("archive_entry_filetype", archive.entry_filetype),
      library->bind("archive_entry_pathname", archive.entry_pathname),
      library->bind("archive_entry_perm", archive.entry_perm),
  });
  if (!bound) return std::unexpected(bound.error());
  return archive;
}

}  // namespace

common::Result<const ArchiveLibrary*> archive_library() {
  // The initialiser runs once even when several threads arrive together. A failed load is kept
  // too, so later calls do not try again.
  static const common::Result<ArchiveLibrary> loaded = load();
  return common::table_of(loaded);
}

}  // namespace quolta::update
