// Percent-encoding and -decoding with the URL parser's encode sets, and the
// UTF-8 clean-up the parser applies to its input. Private to the URL parser.
#pragma once

#include <string>
#include <string_view>

namespace quolta::common::detail {

// The URL Standard's percent-encode sets, each a superset of the one before it
// except that fragment and query differ from each other.
enum class EncodeSet {
  c0_control,     // C0 controls and every byte above 0x7E
  fragment,       // c0_control + space " < > `
  query,          // c0_control + space " # < >
  special_query,  // query + '
  path,           // query + ? ^ ` { }
  userinfo,       // path + / : ; = @ [ \ ] |
};

bool needs_encoding(unsigned char byte, EncodeSet set);

// Appends `bytes` (UTF-8) to `out`, writing each byte of `set` as %XX in upper case.
// Every byte of a multi-byte character is above 0x7E, so byte-wise encoding is the
// same as encoding the character's UTF-8 form.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces each %XX (two hex digits) with its byte; a % not followed by two hex
// digits stays as it is.
std::string percent_decode(std::string_view input);

// `input` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal
// subpart, as a UTF-8 decoder with replacement does.
std::string scrub_utf8(std::string_view input);
bool is_valid_utf8(std::string_view input);

}  // namespace quolta::common::detail
