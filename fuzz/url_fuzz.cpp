// Parses arbitrary bytes as a URL, alone and against a fixed base, and checks that
// serialisation is idempotent: the href is printable ASCII and parses back to the
// same href with the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/url.h"

namespace {

using quolta::common::Result;
using quolta::common::Url;

[[noreturn]] void fault(const char* what, const Url& url) {
  std::fprintf(stderr, "url_fuzz: %s: %s\n", what, url.href().c_str());
  std::abort();
}

void check_stable(const Url& url) {
  for (char c : url.href()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) fault("href is not printable ASCII", url);
  }
  const Result<Url> again = Url::parse(url.href());
  if (!again) fault("href does not parse", url);
  if (again->href() != url.href()) fault("href changes when parsed again", url);
  if (again->protocol() != url.protocol() || again->username() != url.username() ||
      again->password() != url.password() || again->host() != url.host() ||
      again->has_host() != url.has_host() || again->pathname() != url.pathname() ||
      again->query() != url.query() || again->fragment() != url.fragment() ||
      again->has_opaque_path() != url.has_opaque_path() || again->origin() != url.origin()) {
    fault("parts change when parsed again", url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Url base = *Url::parse("https://user:pass@example.com:8080/dir/file?query#fragment");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const Result<Url> url = Url::parse(input)) check_stable(*url);
  if (const Result<Url> url = Url::parse(input, &base)) check_stable(*url);
  return 0;
}
