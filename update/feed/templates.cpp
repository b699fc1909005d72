/*
 * Fills the template variables of an endpoint by running plain text replacements over it in a
 * fixed order. The version is percent-encoded first; the other values go in unchanged.
 */
#include "templates.h"

#include <utility>

#include <fmt/format.h>

namespace quolta::update {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains its own variable cannot
  // loop forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string percent_encode_version(std::string_view version) {
  std::string encoded;
  for (char c : version) {
    // Plain char may be signed; the cast keeps bytes from 0x80 up positive for the comparison and
    // the hex digits. "1.0.0+5" becomes "1.0.0%2B5".
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '+')
      encoded += fmt::format("%{:02X}", byte);
    else
      encoded += c;
  }
  return encoded;
}

std::string replace_templates(std::string_view endpoint, const TemplateValues& values) {
  const std::string version = percent_encode_version(values.current_version);
  const std::pair<std::string_view, std::string_view> replacements[] = {
      {"%7B%7Bcurrent_version%7D%7D", version},   {"%7B%7Btarget%7D%7D", values.target},
      {"%7B%7Barch%7D%7D", values.arch},          {"%7B%7Bbundle_type%7D%7D", values.bundle_type},
      {"{{current_version}}", version},           {"{{target}}", values.target},
      {"{{arch}}", values.arch},                  {"{{bundle_type}}", values.bundle_type},
  };
  std::string address(endpoint);
  for (const auto& [variable, value] : replacements) replace_all(address, variable, value);
  return address;
}

}  // namespace quolta::update
