// libcurl's functions, from the library opened at the first request.
#pragma once

#include <curl/curl.h>

#include "common/error.h"

namespace quolta::update {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Opened and globally initialised once per process; later calls give the same table or
// the same error.
common::Result<const CurlLibrary*> curl_library();

}  // namespace quolta::update
