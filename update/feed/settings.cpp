/*
 * Builds the updater settings from a JSON object and returns the first problem found as an error.
 * The endpoints are read and parsed first, then the public key, then the boolean switches. The
 * scheme check comes last because one of those switches can turn it off. That check can also be
 * called on its own with another endpoint list.
 */
#include "update/settings.h"

#include <nlohmann/json.hpp>

#include "common/url.h"
#include "json_read.h"

namespace quolta::update {
namespace {

using common::fail;
using nlohmann::json;

constexpr std::string_view insecure_endpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Ties both spellings of a key to the member it fills, so one loop can read every switch in the
// table below.
struct BoolKey {
  std::string_view camel;
  std::string_view kebab;
  bool UpdaterSettings::*field;
};

constexpr BoolKey bool_keys[] = {
    {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
     &UpdaterSettings::dangerous_insecure_transport_protocol},
    {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", &UpdaterSettings::dangerous_accept_invalid_certs},
    {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
     &UpdaterSettings::dangerous_accept_invalid_hostnames},
    {"allowDowngrades", "allow-downgrades", &UpdaterSettings::allow_downgrades},
    {"requireSignedVersion", "require-signed-version", &UpdaterSettings::require_signed_version},
};

[[nodiscard]] common::Result<std::vector<std::string>> read_endpoints(const json& object) {
  auto value = json_read::member(object, "endpoints");
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> endpoints;
  // With no value to read, the list is empty and this is not an error.
  if (*value == nullptr) return endpoints;
  if (!(*value)->is_array()) return std::unexpected(json_read::invalid_type(**value, "a sequence"));
  for (const json& item : **value) {
    if (!item.is_string()) return std::unexpected(json_read::invalid_type(item, "a string"));
    auto url = common::Url::parse(item.get_ref<const std::string&>());
    if (!url) return std::unexpected(url.error());
    // The serialised URL is kept, not the configured text, so template braces may arrive
    // percent-encoded; replace_templates handles both spellings.
    endpoints.push_back(url->href());
  }
  return endpoints;
}

}  // namespace

common::Result<void> check_endpoints_secure(const std::vector<std::string>& endpoints, bool allow_insecure) {
  // With the allowance on, the endpoints are not even parsed here. Otherwise one non-https entry
  // rejects the whole list, while an empty list passes.
  if (allow_insecure) return {};
  for (const auto& endpoint : endpoints) {
    auto url = common::Url::parse(endpoint);
    if (!url) return std::unexpected(url.error());
    if (url->scheme() != "https") return fail(std::string(insecure_endpoint));
  }
  return {};
}

common::Result<UpdaterSettings> UpdaterSettings::from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(json_read::invalid_type(value, "a map"));
  UpdaterSettings settings;

  auto endpoints = read_endpoints(value);
  if (!endpoints) return std::unexpected(endpoints.error());
  settings.endpoints = std::move(*endpoints);

  auto pubkey = json_read::required_string(value, "pubkey");
  if (!pubkey) return std::unexpected(pubkey.error());
  settings.pubkey = std::move(*pubkey);

  for (const auto& key : bool_keys) {
    auto member = json_read::member(value, key.camel, key.kebab);
    if (!member) return std::unexpected(member.error());
    // An absent switch keeps the default that UpdaterSettings gives it.
    if (*member == nullptr) continue;
    if (!(*member)->is_boolean()) return std::unexpected(json_read::invalid_type(**member, "a boolean"));
    settings.*key.field = (*member)->get<bool>();
  }

  auto secure = check_endpoints_secure(settings.endpoints, settings.dangerous_insecure_transport_protocol);
  if (!secure) return std::unexpected(secure.error());
  return settings;
}

}  // namespace quolta::update
