/*
 * Gets a password by running one desktop prompt after the other and cleaning what the first
 * successful one printed. The captured bytes go from run_process to password_from_output, which
 * repairs their encoding and then trims them. The captured output, the repaired text and the
 * result each live in a WipedBytes, so the intermediate copies are wiped when they go out of
 * scope.
 */
#include "install_password_prompt.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/env.h"
#include "process.h"

namespace quolta::update {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

const std::array<std::string, 4> zenity_prompt{"zenity", "--password", "--title=Authentication Required",
                                               "--text=Enter your password to install the update:"};
const std::array<std::string, 3> kdialog_prompt{"kdialog", "--password", "Enter your password to install the update:"};

// Appends `raw` as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
void append_lossy_utf8(std::string_view raw, WipedBytes& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    auto lead = static_cast<std::uint8_t>(raw[i]);
    if (lead < 0x80) {
      out.append(raw.substr(i, 1));
      ++i;
      continue;
    }
    // Continuation bytes the lead calls for. It stays 0 for 0x80 to 0xC1 and 0xF5 to 0xFF, which
    // cannot start a sequence. The narrowed second-byte ranges shut out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    std::size_t needed = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) needed = 1;
    else if (lead == 0xE0) needed = 2, low = 0xA0;
    else if (lead == 0xED) needed = 2, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) needed = 2;
    else if (lead == 0xF0) needed = 3, low = 0x90;
    else if (lead == 0xF4) needed = 3, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) needed = 3;
    std::size_t end = i + 1;
    for (std::size_t taken = 0; taken < needed && end < raw.size(); ++taken, ++end) {
      auto byte = static_cast<std::uint8_t>(raw[end]);
      if (taken == 0 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) break;
    }
    // E2 82 41 stops at 41 with two of three bytes taken, so one replacement is written and 41 is
    // read next as a letter.
    if (needed > 0 && end - i == needed + 1) out.append(raw.substr(i, end - i));
    else out.append(replacement_character);
    i = end;
  }
}

std::optional<WipedBytes> confirmed_prompt(std::span<const std::string> prompt) {
  ProcessStreams streams;
  streams.in = ProcessStreams::In::null;
  streams.out = ProcessStreams::Out::capture;
  streams.err = ProcessStreams::Out::discard;
  auto outcome = run_process(prompt, streams);
  // A confirmed but empty entry is still a password, so it does not lead on to the second prompt.
  if (!outcome || !outcome->succeeded()) return std::nullopt;
  return password_from_output(outcome->output.view());
}

}  // namespace

WipedBytes password_from_output(std::string_view raw) {
  WipedBytes clean;
  append_lossy_utf8(raw, clean);
  WipedBytes password;
  password.append(common::trim_white_space(clean.view()));
  return password;
}

std::optional<WipedBytes> ask_password() {
  if (auto password = confirmed_prompt(zenity_prompt)) return password;
  return confirmed_prompt(kdialog_prompt);
}

}  // namespace quolta::update
