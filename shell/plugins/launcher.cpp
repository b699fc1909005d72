#include "launcher.h"

#include <glib.h>

#include <string>

#include "common/spawn.h"

namespace quolta::shell {
namespace {

// The program name "./"-prefixed when it would otherwise read as an option.
std::string not_an_option(std::string_view target) {
  if (target.starts_with('-')) return "./" + std::string(target);
  return std::string(target);
}

// Text as a single-quoted PowerShell string literal. Inside single quotes PowerShell
// expands nothing; the only special characters are the single-quote marks (the ASCII one
// and the typographic ones PowerShell treats alike), each of which is written twice.
std::string powershell_single_quoted(std::string_view utf8) {
  static constexpr std::string_view quote_marks[] = {"'", "\u2018", "\u2019", "\u201a", "\u201b"};
  std::string out = "'";
  for (std::size_t i = 0; i < utf8.size();) {
    bool quoted = false;
    for (std::string_view mark : quote_marks) {
      if (utf8.substr(i).starts_with(mark)) {
        out.append(mark).append(mark);
        i += mark.size();
        quoted = true;
        break;
      }
    }
    if (!quoted) out += utf8[i++];
  }
  out += '\'';
  return out;
}

// PowerShell's -EncodedCommand form: Base64 of the script's UTF-16LE code units.
std::string encode_powershell_script(const std::string& script) {
  g_autofree gchar* valid = g_utf8_make_valid(script.c_str(), static_cast<gssize>(script.size()));
  glong units = 0;
  g_autofree gunichar2* utf16 = g_utf8_to_utf16(valid, -1, nullptr, &units, nullptr);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(units) * 2);
  for (glong i = 0; i < units; ++i) {
    bytes += static_cast<char>(utf16[i] & 0xff);
    bytes += static_cast<char>(utf16[i] >> 8);
  }
  g_autofree gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return base64;
}

}  // namespace

std::vector<CommandLine> launcher_list(std::string_view target, bool in_wsl) {
  std::vector<CommandLine> list;
  if (in_wsl) list.push_back(powershell_launcher(target));
  const std::string safe_target = not_an_option(target);
  list.push_back({"xdg-open", safe_target});
  list.push_back({"gio", "open", safe_target});
  list.push_back({"gnome-open", safe_target});
  list.push_back({"kde-open", "--", std::string(target)});
  return list;
}

CommandLine powershell_launcher(std::string_view target) {
  // The target never becomes part of a command line that something parses: it sits in a
  // single-quoted literal of a fixed script, and the script travels Base64-encoded. The
  // arguments after -Command would be joined into script text, and WSL's conversion of
  // the arguments to a Windows command line would add its own quoting rules on top.
  const std::string script = "Start-Process -FilePath " + powershell_single_quoted(target);
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-EncodedCommand",
          encode_powershell_script(script)};
}

common::Result<void> start_detached(const CommandLine& command) {
  const common::SpawnOptions launcher_start{.in = common::ChildStream::null(),
                                            .out = common::ChildStream::null(),
                                            .err = common::ChildStream::null(),
                                            .new_session = true,
                                            .detached = true};
  auto started = common::spawn_program(command, launcher_start);
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace quolta::shell
