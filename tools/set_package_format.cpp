// set_package_format FILE LETTERS: writes the package-format marker letters (DEB, RPM,
// APP) into an executable, the way the packaging step records how it was packaged. The
// marker must appear exactly once; the file keeps its size and mode.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[2]).size() != 3) {
    std::fprintf(stderr, "usage: set_package_format FILE LETTERS (DEB, RPM or APP)\n");
    return 2;
  }
  constexpr std::string_view prefix = "__QUOLTA_PACKAGE_FORMAT_";
  std::string content;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "set_package_format: cannot read %s\n", argv[1]);
      return 1;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The marker is the prefix, three capital letters and the string's terminating NUL; the
  // prefix may also stand alone elsewhere (the reader's own copy of it).
  std::string::size_type marker = std::string::npos;
  int found = 0;
  for (auto at = content.find(prefix); at != std::string::npos; at = content.find(prefix, at + 1)) {
    const auto letters = at + prefix.size();
    if (letters + 3 >= content.size() || content[letters + 3] != '\0') continue;
    bool capitals = true;
    for (int i = 0; i < 3; ++i) capitals = capitals && content[letters + i] >= 'A' && content[letters + i] <= 'Z';
    if (!capitals) continue;
    marker = at;
    ++found;
  }
  if (found != 1) {
    std::fprintf(stderr, "set_package_format: %s does not carry exactly one marker\n", argv[1]);
    return 1;
  }
  const auto first = marker;
  content.replace(first + prefix.size(), 3, argv[2]);
  std::fstream out(argv[1], std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(0);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "set_package_format: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
