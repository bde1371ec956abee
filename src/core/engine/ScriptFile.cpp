#include "core/engine/ScriptFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace quillet {
namespace {
constexpr std::string_view kOpenerHead = "\n--[";
constexpr std::string_view kOpenerTail = "[ quillet properties\n";
}  // namespace

ScriptFileParts splitScriptFile(std::string_view contents) {
  // The block, when present, is the last thing in the file: look for its opener from the end.
  for (size_t pos = contents.rfind(kOpenerHead); pos != std::string_view::npos;
       pos = pos == 0 ? std::string_view::npos : contents.rfind(kOpenerHead, pos - 1)) {
    size_t i = pos + kOpenerHead.size();
    size_t level = 0;
    while (i < contents.size() && contents[i] == '=') ++level, ++i;
    if (contents.substr(i, kOpenerTail.size()) != kOpenerTail) continue;
    const std::string closer = "\n]" + std::string(level, '=') + "]\n";
    const size_t bodyStart = i + kOpenerTail.size();
    if (contents.size() < bodyStart + closer.size() || !contents.ends_with(closer)) continue;
    std::string_view body = contents.substr(bodyStart, contents.size() - closer.size() - bodyStart);
    return {std::string(contents.substr(0, pos)), std::string(body)};
  }
  return {std::string(contents), std::nullopt};
}

std::string joinScriptFile(std::string_view source, const std::string& propertiesJson) {
  size_t level = 2;
  while (propertiesJson.find("]" + std::string(level, '=') + "]") != std::string::npos) ++level;
  std::string out(source);
  out += kOpenerHead;
  out.append(level, '=');
  out += kOpenerTail;
  out += propertiesJson;
  out += "\n]";
  out.append(level, '=');
  out += "]\n";
  return out;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

bool writeFileAtomically(const std::string& path, std::string_view contents) {
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < contents.size();) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace quillet
