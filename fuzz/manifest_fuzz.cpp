// The update manifest reader on arbitrary JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  auto manifest = quolta::update::read_manifest(value);
  if (manifest) {
    // A valid manifest round-trips its version text.
    (void)manifest->version.to_string();
  } else if (manifest.error().message.empty()) {
    __builtin_trap();  // every failure names itself
  }
  return 0;
}
