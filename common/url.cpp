/*
 * Turns URL text into a canonical string plus 32-bit offsets into it, following the WHATWG URL
 * Standard's basic parser. Input is first cleaned, then a byte-driven state machine fills a
 * record, resolving against a base where the text is relative. The record is written out once,
 * noting where its parts begin or end, and the accessors cut their answers from that string. A
 * base URL is read back from its own serialisation into a record before parsing starts, so parsing
 * and serialising must stay exact inverses of each other. Failures travel as error results through
 * each step.
 */
#include "common/url.h"

#include <limits>
#include <vector>

#include "common/ascii.h"
#include "percent_encode.h"
#include "url_host.h"

namespace quolta::common {

namespace detail {

// A URL as the parser builds it; Url keeps only its serialisation and offsets.
struct UrlRecord {
  // Lower case and without the ":".
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised; "" is the empty host
  // Unset when the input has no port or names the scheme's default one, so the serialised form
  // never shows ":443" for https.
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;           // segments, unless opaque_path is set
  std::optional<std::string> opaque_path;  // set for URLs such as "mailto:x" or "data:…"
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

}  // namespace detail

namespace {

using detail::EncodeSet;
using detail::UrlRecord;

constexpr const char* relative_without_base = "relative URL without a base";
constexpr const char* relative_with_opaque_base = "relative URL with a cannot-be-a-base base";
constexpr const char* empty_host = "empty host";
constexpr const char* invalid_port = "invalid port number";
constexpr const char* too_long = "URLs more than 4 GB are not supported";

// Lies outside 0 to 255, so it cannot collide with an input byte.
constexpr int eof = -1;

// Special schemes take "\" as "/", and their path has at least one segment. The host state also
// refuses an empty host for them; "file" has host handling of its own and may have an empty one.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// "file" and the non-special schemes yield nullopt, which compares unequal to any number, so a
// port given with a non-special scheme is kept as written.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// A letter followed by ":" or "|" ("C:", "c|"); normalised means ":" only.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// The two characters must be the whole text or be followed by a delimiter: "C|/x" and "C|" match,
// while "C|x" is an ordinary segment.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The caller must pass `lower` in lower case already; only `text` is folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// The path state tests its buffer while it is in encoded form, so a dot written as "%2e" or "%2E"
// has to count as a dot too. Otherwise "/a/%2e%2e/b" would escape normalisation.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines
// anywhere; bytes that are not UTF-8 become U+FFFD.
std::string preprocess(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return detail::scrub_utf8(cleaned);
}

// The states of the URL Standard's basic parser. A state either consumes its byte or, to hand the
// same byte to the next state, moves the pointer back by one before returning.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The basic URL parser's state machine, one step per input byte. Multi-byte
// characters pass byte by byte: every state treats bytes above 0x7F alike.
struct Parser {
  // Keeps the pointer to the base without copying the record, so the base must outlive the parser.
  // A parser serves one run: nothing resets the flags, and the finished record is moved out.
  Parser(std::string cleaned_input, const UrlRecord* base_url)
      : input(std::move(cleaned_input)), base(base_url) {}

  std::string input;
  const UrlRecord* base;
  UrlRecord url;
  State state = State::scheme_start;
  // Text gathered for the part being read. A state that hands over to another must leave it empty,
  // unless the next state is meant to continue with it, as with a drive letter found in the file
  // host state.
  std::string buffer;
  // These three flags concern the authority only: an "@" has been met, the host is between "[" and
  // "]", and the ":" that divides user name from password has been met.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Signed, because stepping back at the first byte makes it -1 until the loop's increment brings
  // it to 0 again.
  std::ptrdiff_t pointer = 0;

  int at(std::ptrdiff_t index) const {
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(input.size())) return eof;
    // Without the unsigned cast, bytes above 0x7F could come out negative where char is signed,
    // and 0xFF would equal eof.
    return static_cast<unsigned char>(input[static_cast<std::size_t>(index)]);
  }
  // The input after the current byte.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer + 1);
    return next < input.size() ? std::string_view(input).substr(next) : std::string_view();
  }
  // The input from the current byte on.
  std::string_view rest() const {
    const auto here = static_cast<std::size_t>(pointer);
    return here < input.size() ? std::string_view(input).substr(here) : std::string_view();
  }
  // Reads the scheme of the URL being built, so it gives the right answer only once that scheme is
  // set or copied from the base.
  bool special() const { return is_special_scheme(url.scheme); }
  // Ends the authority, host or port: EOF, "/", "?", "#", and "\" in special URLs.
  bool ends_authority(int c) const {
    return c == eof || c == '/' || c == '?' || c == '#' || (c == '\\' && special());
  }

  void shorten_path() {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) {
      return;
    }
    if (!url.path.empty()) url.path.pop_back();
  }

  // Needs a base. The relative states that call this are entered only after a check that there is
  // one.
  void copy_authority_from_base() {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
  }

  Result<UrlRecord> run() {
    for (;;) {
      const int c = at(pointer);
      if (Result<void> step = run_state(c); !step) return std::unexpected(step.error());
      // The size is cast to signed for the sake of a pointer of -1, which would otherwise compare
      // as a huge unsigned number and end the loop early.
      if (pointer >= static_cast<std::ptrdiff_t>(input.size())) break;
      ++pointer;
    }
    return std::move(url);
  }

  Result<void> run_state(int c) {
    switch (state) {
      case State::scheme_start: return scheme_start_state(c);
      case State::scheme: return scheme_state(c);
      case State::no_scheme: return no_scheme_state(c);
      case State::special_relative_or_authority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::relative;
          --pointer;
        }
        return {};
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        return {};
      case State::relative: return relative_state(c);
      case State::relative_slash: return relative_slash_state(c);
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++pointer;
        } else {
          --pointer;
        }
        return {};
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        return {};
      case State::authority: return authority_state(c);
      case State::host: return host_state(c);
      case State::port: return port_state(c);
      case State::file: return file_state(c);
      case State::file_slash: return file_slash_state(c);
      case State::file_host: return file_host_state(c);
      case State::path_start: return path_start_state(c);
      case State::path: return path_state(c);
      case State::opaque_path: return opaque_path_state(c);
      case State::query: return query_state(c);
      case State::fragment:
        // Each transition into the fragment state first sets the fragment to "", so the
        // dereference is valid, and a URL ending in "#" has an empty fragment rather than none.
        // The query and opaque path states rely on the same rule.
        if (c != eof) detail::append_percent_encoded(*url.fragment, input.substr(pointer, 1), EncodeSet::fragment);
        return {};
    }
    return {};
  }

  Result<void> scheme_start_state(int c) {
    if (c != eof && is_ascii_alpha(static_cast<char>(c))) {
      buffer += ascii_lower(static_cast<char>(c));
      state = State::scheme;
    } else {
      state = State::no_scheme;
      --pointer;
    }
    return {};
  }

  Result<void> scheme_state(int c) {
    if (c != eof && (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
                      c == '+' || c == '-' || c == '.')) {
      buffer += ascii_lower(static_cast<char>(c));
    } else if (c == ':') {
      // The scheme must be in the record before the tests below, since special() reads it.
      url.scheme = std::move(buffer);
      buffer.clear();
      if (url.scheme == "file") {
        state = State::file;
      } else if (special() && base != nullptr && base->scheme == url.scheme) {
        state = State::special_relative_or_authority;
      } else if (special()) {
        state = State::special_authority_slashes;
      } else if (remaining().starts_with('/')) {
        state = State::path_or_authority;
        ++pointer;
      } else {
        url.opaque_path = "";
        state = State::opaque_path;
      }
    } else {
      // Not a scheme after all: start over without one.
      buffer.clear();
      // Setting the pointer to -1 makes the loop resume at byte 0. "foo/bar" gets this far at the
      // "/", and must be read again from "f" as a relative path.
      state = State::no_scheme;
      pointer = -1;
    }
    return {};
  }

  Result<void> no_scheme_state(int c) {
    if (base == nullptr) return fail(relative_without_base);
    // An opaque path has no segments to resolve against, so such a base accepts nothing but a new
    // fragment: "#x" against "mailto:a" gives "mailto:a#x".
    if (base->opaque_path && c != '#') return fail(relative_with_opaque_base);
    if (base->opaque_path) {
      url.scheme = base->scheme;
      url.opaque_path = base->opaque_path;
      url.query = base->query;
      url.fragment = "";
      state = State::fragment;
    } else {
      state = base->scheme == "file" ? State::file : State::relative;
      --pointer;
    }
    return {};
  }

  Result<void> relative_state(int c) {
    // Comes first because the test for "\" depends on the scheme.
    url.scheme = base->scheme;
    if (c == '/' || (special() && c == '\\')) {
      state = State::relative_slash;
      return {};
    }
    copy_authority_from_base();
    // Starts from the base's path and query and then drops what the reference replaces. An empty
    // reference keeps both, "?q" replaces the query, "#f" keeps both and adds a fragment. The
    // base's own fragment is not carried over.
    url.path = base->path;
    url.query = base->query;
    if (c == '?') {
      url.query = "";
      state = State::query;
    } else if (c == '#') {
      url.fragment = "";
      state = State::fragment;
    } else if (c != eof) {
      url.query.reset();
      shorten_path();
      state = State::path;
      --pointer;
    }
    return {};
  }

  Result<void> relative_slash_state(int c) {
    if (special() && (c == '/' || c == '\\')) {
      state = State::special_authority_ignore_slashes;
    } else if (c == '/') {
      state = State::authority;
    } else {
      // A single slash keeps the base's host but none of its path. The slash is already consumed,
      // so the path state starts with the byte after it.
      copy_authority_from_base();
      state = State::path;
      --pointer;
    }
    return {};
  }

  Result<void> authority_state(int c) {
    if (c == '@') {
      // A further "@" shows that the previous one belonged to the credentials, so it is put back
      // in encoded form. For "a@b@h" the user name is "a" after the first "@" and "a%40b" after
      // the second, and the host is "h".
      if (at_sign_seen) buffer.insert(0, "%40");
      at_sign_seen = true;
      for (char byte : buffer) {
        // Only the first ":" separates. The flag outlives the loop, so whatever a later "@" adds
        // goes to the password: "u:p@q@h" has the password "p%40q".
        if (byte == ':' && !password_token_seen) {
          password_token_seen = true;
          continue;
        }
        detail::append_percent_encoded(password_token_seen ? url.password : url.username,
                                       std::string_view(&byte, 1), EncodeSet::userinfo);
      }
      buffer.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen && buffer.empty()) return fail(empty_host);
      // Go back to the start of the host and read it again in the host state.
      pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
      buffer.clear();
      state = State::host;
    } else {
      buffer += static_cast<char>(c);
    }
    return {};
  }

  // Used by both the host and the file host state. Non-special schemes are flagged to the host
  // parser by the second argument. The buffer is emptied on success because the port and path
  // states gather their own text in it.
  Result<void> set_host_from_buffer() {
    Result<std::string> host = detail::parse_host(buffer, !special());
    if (!host) return std::unexpected(host.error());
    url.host = std::move(*host);
    buffer.clear();
    return {};
  }

  Result<void> host_state(int c) {
    // Inside brackets a ":" is part of an IPv6 address. In "[::1]:80" only the colon after "]"
    // ends the host.
    if (c == ':' && !inside_brackets) {
      if (buffer.empty()) return fail(empty_host);
      if (Result<void> set = set_host_from_buffer(); !set) return set;
      state = State::port;
    } else if (ends_authority(c)) {
      // Gives the delimiter back, since the path start state decides by it whether a path, query
      // or fragment follows.
      --pointer;
      if (special() && buffer.empty()) return fail(empty_host);
      if (Result<void> set = set_host_from_buffer(); !set) return set;
      state = State::path_start;
    } else {
      if (c == '[') inside_brackets = true;
      if (c == ']') inside_brackets = false;
      buffer += static_cast<char>(c);
    }
    return {};
  }

  Result<void> port_state(int c) {
    if (c != eof && is_ascii_digit(static_cast<char>(c))) {
      buffer += static_cast<char>(c);
    } else if (ends_authority(c)) {
      if (!buffer.empty()) {
        std::uint32_t port = 0;
        for (char digit : buffer) {
          port = port * 10 + static_cast<std::uint32_t>(digit - '0');
          // Tested after each digit, so the number stays at or below 65535 * 10 + 9 and cannot
          // overflow, however many digits there are. Leading zeros are harmless: "0080" is 80.
          if (port > 65535) return fail(invalid_port);
        }
        if (default_port(url.scheme) == port) {
          url.port.reset();
        } else {
          url.port = static_cast<std::uint16_t>(port);
        }
        buffer.clear();
      }
      state = State::path_start;
      --pointer;
    } else {
      return fail(invalid_port);
    }
    return {};
  }

  Result<void> file_state(int c) {
    url.scheme = "file";
    url.host = "";
    if (c == '/' || c == '\\') {
      state = State::file_slash;
    } else if (base != nullptr && base->scheme == "file") {
      // As in the relative state, the base's path and query are taken first and then cut back to
      // what the reference leaves in place. Credentials and port are not copied.
      url.host = base->host;
      url.path = base->path;
      url.query = base->query;
      if (c == '?') {
        url.query = "";
        state = State::query;
      } else if (c == '#') {
        url.fragment = "";
        state = State::fragment;
      } else if (c != eof) {
        url.query.reset();
        if (!starts_with_windows_drive_letter(rest())) {
          shorten_path();
        } else {
          url.path.clear();
        }
        state = State::path;
        --pointer;
      }
    } else {
      state = State::path;
      --pointer;
    }
    return {};
  }

  Result<void> file_slash_state(int c) {
    if (c == '/' || c == '\\') {
      state = State::file_host;
      return {};
    }
    if (base != nullptr && base->scheme == "file") {
      url.host = base->host;
      if (!starts_with_windows_drive_letter(rest()) && !base->path.empty() &&
          is_normalized_windows_drive_letter(base->path[0])) {
        url.path.push_back(base->path[0]);
      }
    }
    state = State::path;
    --pointer;
    return {};
  }

  Result<void> file_host_state(int c) {
    if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
      --pointer;
      if (is_windows_drive_letter(buffer)) {
        // "file://C|/": the drive letter is the path's first segment, not a host;
        // the buffer is kept for the path state.
        state = State::path;
      } else if (buffer.empty()) {
        url.host = "";
        state = State::path_start;
      } else {
        if (Result<void> set = set_host_from_buffer(); !set) return set;
        if (url.host == "localhost") url.host = "";
        state = State::path_start;
      }
    } else {
      buffer += static_cast<char>(c);
    }
    return {};
  }

  Result<void> path_start_state(int c) {
    if (special()) {
      state = State::path;
      if (c != '/' && c != '\\') --pointer;
    } else if (c == '?') {
      url.query = "";
      state = State::query;
    } else if (c == '#') {
      url.fragment = "";
      state = State::fragment;
    } else if (c != eof) {
      state = State::path;
      // The path state expects to begin after the leading slash; any other byte is its first
      // content and is given back.
      if (c != '/') --pointer;
    }
    return {};
  }

  Result<void> path_state(int c) {
    const bool slash = c == '/' || (special() && c == '\\');
    if (c == eof || slash || c == '?' || c == '#') {
      // A delimiter or eof ends the segment in the buffer. A dot segment that is last, with no
      // slash after it, leaves an empty segment so that the trailing slash survives: "/a/b/.."
      // becomes "/a/", and "/a/." does too. In the middle it leaves nothing: "/a/../c" becomes
      // "/c".
      if (is_double_dot_segment(buffer)) {
        shorten_path();
        if (!slash) url.path.emplace_back();
      } else if (is_single_dot_segment(buffer) && !slash) {
        url.path.emplace_back();
      } else if (!is_single_dot_segment(buffer)) {
        // Only the first segment can be a drive, and "C|" is stored as "C:" so that the normalised
        // test in shorten_path recognises it later.
        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
        url.path.push_back(std::move(buffer));
      }
      // Needed after the move above, which leaves the string in an unspecified state, and for dot
      // segments, which were not moved.
      buffer.clear();
      if (c == '?') {
        url.query = "";
        state = State::query;
      } else if (c == '#') {
        url.fragment = "";
        state = State::fragment;
      }
    } else {
      detail::append_percent_encoded(buffer, input.substr(pointer, 1), EncodeSet::path);
    }
    return {};
  }

  Result<void> opaque_path_state(int c) {
    if (c == '?') {
      url.query = "";
      state = State::query;
    } else if (c == '#') {
      url.fragment = "";
      state = State::fragment;
    } else if (c == ' ') {
      // A space just before the query or fragment is encoded, so that it is not
      // lost as trailing space when the URL is cut there.
      const int next = at(pointer + 1);
      *url.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
    } else if (c != eof) {
      detail::append_percent_encoded(*url.opaque_path, input.substr(pointer, 1), EncodeSet::c0_control);
    }
    return {};
  }

  Result<void> query_state(int c) {
    if (c == '#') {
      url.fragment = "";
      state = State::fragment;
    } else if (c != eof) {
      detail::append_percent_encoded(*url.query, input.substr(pointer, 1),
                                     special() ? EncodeSet::special_query : EncodeSet::query);
    }
    return {};
  }
};

// A parsed URL read back into a record, for use as a base.
UrlRecord record_of(const Url& url) {
  // The accessors return text that is already encoded and normalised, so it goes into the record
  // as it is. A present but empty host must stay distinct from no host, hence the test.
  UrlRecord record;
  record.scheme = url.scheme();
  record.username = url.username();
  record.password = url.password();
  if (url.has_host()) record.host = url.hostname();
  record.port = url.port();
  const std::string path = url.pathname();
  if (url.has_opaque_path()) {
    record.opaque_path = path;
  } else if (!path.empty()) {
    // "/a/b" holds the segments "a" and "b"; a "/" inside a segment is always encoded.
    std::size_t start = 1;
    for (;;) {
      const std::size_t end = path.find('/', start);
      record.path.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  record.query = url.query();
  record.fragment = url.fragment();
  return record;
}

}  // namespace

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Declared outside the parser because the parser only points to it, and left unset without a
  // base, which the parser then sees as a null pointer.
  std::optional<UrlRecord> base_record;
  if (base != nullptr) base_record = record_of(*base);
  Parser parser(preprocess(input), base_record ? &*base_record : nullptr);
  Result<UrlRecord> record = parser.run();
  if (!record) return std::unexpected(record.error());
  return from_record(*record);
}

Result<Url> Url::from_record(const detail::UrlRecord& record) {
  std::size_t size = record.scheme.size() + 1 + record.username.size() + record.password.size();
  size += record.host.value_or("").size() + record.opaque_path.value_or("").size();
  for (const std::string& segment : record.path) size += segment.size() + 1;
  size += record.query.value_or("").size() + record.fragment.value_or("").size();
  // The offsets are 32-bit; leave room for the separators.
  if (size > std::numeric_limits<std::uint32_t>::max() - 64) return fail(too_long);

  Url url;
  std::string& href = url.href_;
  // The separators not yet counted take at most 12 bytes: "//", ":" before a password, "@", a port
  // such as ":65535", "?" and "#". The 16 spare bytes therefore avoid a reallocation.
  href.reserve(size + 16);
  href += record.scheme;
  url.scheme_end_ = static_cast<std::uint32_t>(href.size());
  href += ':';
  url.has_host_ = record.host.has_value();
  if (record.host) {
    href += "//";
    const bool credentials = !record.username.empty() || !record.password.empty();
    href += record.username;
    url.username_end_ = static_cast<std::uint32_t>(href.size());
    if (!record.password.empty()) href += ':' + record.password;
    if (credentials) href += '@';
    url.host_start_ = static_cast<std::uint32_t>(href.size());
    href += *record.host;
    url.host_end_ = static_cast<std::uint32_t>(href.size());
    url.port_ = record.port;
    if (record.port) href += ':' + std::to_string(*record.port);
  } else {
    // All three offsets coincide, so hostname() cuts an empty string when there is no host.
    url.username_end_ = url.host_start_ = url.host_end_ = static_cast<std::uint32_t>(href.size());
    // Without a host, a path that starts with an empty segment would read back as
    // "//host": "/." keeps it a path.
    if (!record.opaque_path && record.path.size() > 1 && record.path[0].empty()) href += "/.";
  }
  // Set after any "/." has been written, so that pathname() leaves that prefix out and a base read
  // back from it has the right segments.
  url.path_start_ = static_cast<std::uint32_t>(href.size());
  url.opaque_path_ = record.opaque_path.has_value();
  if (record.opaque_path) {
    href += *record.opaque_path;
  } else {
    for (const std::string& segment : record.path) {
      href += '/';
      href += segment;
    }
  }
  if (record.query) {
    // Points at the "?" itself: path_end() uses it as the end of the path, and query() skips one
    // character.
    url.query_start_ = static_cast<std::uint32_t>(href.size());
    href += '?' + *record.query;
  }
  if (record.fragment) {
    url.fragment_start_ = static_cast<std::uint32_t>(href.size());
    href += '#' + *record.fragment;
  }
  return url;
}

std::string Url::slice(std::size_t begin, std::size_t end) const {
  return href_.substr(begin, end - begin);
}

// The path runs up to the query if there is one, otherwise to the fragment or the end of the
// string.
std::size_t Url::path_end() const {
  if (query_start_) return *query_start_;
  if (fragment_start_) return *fragment_start_;
  return href_.size();
}

std::string Url::scheme() const { return slice(0, scheme_end_); }

std::string Url::protocol() const { return slice(0, scheme_end_ + 1); }

std::string Url::username() const {
  if (!has_host_) return "";
  // The 3 skips "://", which is there only if the URL has a host.
  return slice(scheme_end_ + 3, username_end_);
}

std::string Url::password() const {
  // With a password, href_ reads "user:password@host".
  if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return "";
  // Leaves out the ":" in front and the "@" just before the host.
  return slice(username_end_ + 1, host_start_ - 1);
}

std::string Url::hostname() const { return slice(host_start_, host_end_); }

bool Url::has_host() const { return has_host_; }

// The port appears only if it is not the scheme's default, because the parser drops a default one.
std::string Url::host() const {
  if (!port_) return hostname();
  return hostname() + ':' + std::to_string(*port_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::string Url::pathname() const { return slice(path_start_, path_end()); }

std::string Url::search() const {
  const std::optional<std::string> text = query();
  return text && !text->empty() ? '?' + *text : "";
}

std::string Url::hash() const {
  const std::optional<std::string> text = fragment();
  return text && !text->empty() ? '#' + *text : "";
}

std::optional<std::string> Url::query() const {
  if (!query_start_) return std::nullopt;
  return slice(*query_start_ + 1, fragment_start_ ? *fragment_start_ : href_.size());
}

std::optional<std::string> Url::fragment() const {
  if (!fragment_start_) return std::nullopt;
  return slice(*fragment_start_ + 1, href_.size());
}

bool Url::has_opaque_path() const { return opaque_path_; }

std::string Url::origin() const {
  const std::string own_scheme = scheme();
  if (own_scheme == "blob") {
    // A blob URL's origin is that of the http(s) URL it wraps.
    const Result<Url> inner = parse(pathname());
    // The recursion ends after one level, since the inner URL is http or https and takes the
    // branch below.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (own_scheme == "http" || own_scheme == "https" || own_scheme == "ws" || own_scheme == "wss" ||
      own_scheme == "ftp") {
    return own_scheme + "://" + host();
  }
  return "null";
}

}  // namespace quolta::common
