// The template variables of feed endpoints: {{current_version}}, {{target}}, {{arch}},
// {{bundle_type}}, in their plain and percent-encoded ({{ as %7B%7B) spellings.
#pragma once

#include <string>
#include <string_view>

namespace quolta::update {

struct TemplateValues {
  std::string_view current_version;  // inserted percent-encoded
  std::string_view target;
  std::string_view arch;
  std::string_view bundle_type;
};

// Control characters, bytes outside ASCII and "+" as %XX.
std::string percent_encode_version(std::string_view version);

// Replaces every occurrence of each variable, encoded spellings first.
std::string replace_templates(std::string_view endpoint, const TemplateValues& values);

}  // namespace quolta::update
