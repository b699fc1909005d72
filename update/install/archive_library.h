// libarchive's functions for reading a gzip-compressed tar package, from the library
// opened at the first installation.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "common/error.h"

namespace quolta::update {

struct ArchiveLibrary {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_perm) entry_perm;
};

// Opened once per process; later calls give the same table or the same error.
common::Result<const ArchiveLibrary*> archive_library();

}  // namespace quolta::update
