// The updater's settings as the configuration's "updater" JSON object gives them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"

namespace quolta::update {

struct UpdaterSettings {
  // Feed addresses in serialised URL form, asked in order; may hold template variables.
  std::vector<std::string> endpoints;
  // Base64 text of the minisign public key that packages must be signed with.
  std::string pubkey;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool allow_downgrades = false;
  bool require_signed_version = false;

  // Reads the settings object: `endpoints` (absolute URLs, https unless the insecure
  // allowance is on), `pubkey` (required), the booleans in camelCase or kebab-case.
  // `windows` and unknown keys are ignored.
  [[nodiscard]] static common::Result<UpdaterSettings> from_json(const nlohmann::json& value);
};

// Fails with "The configured updater endpoint must use a secure protocol like `https`."
// when an endpoint's scheme is not https and the insecure allowance is off; also fails
// with the URL parser's message for an endpoint that is not an absolute URL.
[[nodiscard]] common::Result<void> check_endpoints_secure(const std::vector<std::string>& endpoints, bool allow_insecure);

}  // namespace quolta::update
