// quillet-manpage: writes a manual page made from the reference pages, at build time.
//
//   quillet-manpage OUTPUT NAME SECTION FOOTER LEAD.md DOCS-FOLDER
//
// LEAD.md holds the page's own sections and "<!-- include NAME -->" lines for DOCS-FOLDER/NAME.md.

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "manpage/ManPage.h"

namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fputs("usage: quillet-manpage OUTPUT NAME SECTION FOOTER LEAD.md DOCS-FOLDER\n", stderr);
    return 2;
  }
  const std::string output = argv[1], docs = argv[6];
  const auto lead = readFile(argv[5]);
  if (!lead) {
    std::fprintf(stderr, "quillet-manpage: cannot read %s\n", argv[5]);
    return 1;
  }
  std::string missing;
  const auto page = quillet::manpage::manPage(
      {argv[2], argv[3], argv[4]}, *lead,
      [&docs](std::string_view name) { return readFile(docs + "/" + std::string(name) + ".md"); }, &missing);
  if (!page) {
    std::fprintf(stderr, "quillet-manpage: %s includes %s, which is not in %s\n", argv[5], missing.c_str(), docs.c_str());
    return 1;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << *page;
  if (!out.flush()) {
    std::fprintf(stderr, "quillet-manpage: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
