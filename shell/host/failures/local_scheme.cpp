/*
 * Serves the client's own pages to the web engine from a table of Brotli streams held in memory. A
 * request reaches serve(), which has embedded_page() find and unpack the page, then hands over the
 * bytes with a type chosen from the file name, or answers with an error. Nothing is cached, so
 * each request unpacks its page again. is_page_way_to_local_origin() stands apart and judges a
 * navigation by its addresses and kind alone.
 */
#include "failures/local_scheme.h"

#include <brotli/decode.h>

#include "common/url.h"

namespace quolta::shell {
namespace {

using PageTable = std::map<std::string, std::span<const std::uint8_t>>;

// The last dot decides, and case counts: "/app.min.js" is a script, while "/A.HTML" goes out as
// application/octet-stream.
const char* mime_type(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (extension == "html" || extension == "htm") return "text/html";
  if (extension == "js" || extension == "mjs") return "text/javascript";
  if (extension == "css") return "text/css";
  if (extension == "json") return "application/json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "png") return "image/png";
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  std::string out;
  size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All the input is there from the first call, so a wish for more input means a cut-off stream:
  // it ends the loop and gives nullopt. A page of 40000 bytes comes out in passes of 16384, 16384
  // and 7232.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[16384];
    size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* pages = static_cast<const PageTable*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  auto body = embedded_page(*pages, path);
  if (!body) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const gsize size = body->size();
  // The text moves to the heap and is deleted with the last reference to the bytes, so the stream
  // can still be read after serve() has returned, without a copy of the page.
  auto* owned = new std::string(std::move(*body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   mime_type(path == "/" ? "/index.html" : path));
}

}  // namespace

std::optional<std::string> embedded_page(const PageTable& pages, std::string path) {
  if (path.empty() || path == "/") path = "/index.html";
  const auto found = pages.find(path);
  if (found == pages.end()) return std::nullopt;
  return brotli_decompress(found->second);
}

bool is_page_way_to_local_origin(std::string_view target, std::string_view shown, WebKitNavigationType type,
                                 bool redirect) {
  const auto scheme_is_local = [](std::string_view address) {
    const auto url = common::Url::parse(address);
    return url && url->scheme() == local_scheme;
  };
  if (!scheme_is_local(target)) return false;
  // Tested before the type, so that a redirect met during a reload or a step through the history
  // still counts.
  if (redirect) return true;
  if (type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || type == WEBKIT_NAVIGATION_TYPE_RELOAD) return false;
  return !scheme_is_local(shown);
}

void register_local_scheme(WebKitWebContext* context, const PageTable* pages) {
  // No destroy function is given, so the context does not free the table. The const_cast only fits
  // the parameter's type; serve() reads the table as const.
  webkit_web_context_register_uri_scheme(context, local_scheme, serve,
                                         const_cast<PageTable*>(pages), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme);
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, local_scheme);
}

}  // namespace quolta::shell
