#include "webview/TrustedPages.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "library/Text.h"

namespace quillet {
namespace {

// The local path of a file: URL, with "." and ".." resolved; none for any other URL.
std::optional<std::string> filePath(std::string_view url) {
  if (!lowercased(std::string(url.substr(0, 5))).starts_with("file:")) return std::nullopt;
  // Queries and fragments are no part of the file.
  std::string text(url.substr(0, url.find_first_of("?#")));
  char* path = g_filename_from_uri(text.c_str(), nullptr, nullptr);
  if (!path) return std::nullopt;
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  g_free(path);
  return normal;
}

std::string folderOf(const std::string& path) {
  if (path.ends_with("/")) return path;
  return path.substr(0, path.rfind('/') + 1);
}

bool isAboutBlank(std::string_view url) { return lowercased(std::string(url)) == "about:blank"; }

}  // namespace

std::string originOf(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  std::string origin;
  const char* host = g_uri_get_host(uri);
  if (host && *host) {
    const std::string scheme = lowercased(g_uri_get_scheme(uri));
    origin = scheme + "://" + lowercased(host);
    const int port = g_uri_get_port(uri);
    const bool defaultPort = port == -1 || (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    if (!defaultPort) origin += ":" + std::to_string(port);
  }
  g_uri_unref(uri);
  return origin;
}

std::string documentOrigin(std::string_view url) {
  if (lowercased(std::string(url.substr(0, 6))) == "about:") return {};
  std::string origin = originOf(url);
  return origin.empty() ? "null" : origin;
}

TrustedPages::TrustedPages(std::string bundleFolder) {
  if (bundleFolder.empty()) return;
  folders_.insert(folderOf(std::filesystem::path(bundleFolder).lexically_normal().string() + "/"));
}

void TrustedPages::addLoadedURL(std::string_view url) {
  if (auto path = filePath(url)) {
    folders_.insert(folderOf(*path));
    return;
  }
  if (std::string origin = originOf(url); !origin.empty()) origins_.insert(origin);
}

bool TrustedPages::isTrustedPage(std::string_view pageURL) const {
  if (isAboutBlank(pageURL)) return true;
  if (auto path = filePath(pageURL)) {
    for (const auto& folder : folders_)
      if (path->starts_with(folder)) return true;
    return false;
  }
  const std::string origin = originOf(pageURL);
  return !origin.empty() && origins_.contains(origin);
}

bool TrustedPages::mayCall(std::string_view pageURL, std::string_view frameOrigin,
                           const std::vector<std::string>& frameURLs) const {
  if (!isTrustedPage(pageURL)) return false;
  const std::string origin = originOf(pageURL);
  if (!origin.empty()) return frameOrigin == origin;
  // Files and pages made from text have no origin of their own: the engine states theirs as
  // "null" (or "file://"), as it does for data: frames, sandboxed frames and frames served with
  // a sandboxing Content-Security-Policy, whoever made them. Only a foreign frame can make such a
  // frame that is not the script's, and it loads before anything it makes.
  if (frameOrigin != "null" && frameOrigin != "file://") return false;
  return std::ranges::none_of(frameURLs, [&](const std::string& url) { return isForeignFrame(url); });
}

bool TrustedPages::isForeignFrame(std::string_view frameURL) const {
  if (filePath(frameURL)) return !isTrustedPage(frameURL);
  const std::string origin = documentOrigin(frameURL);
  return !origin.empty() && origin != "null";
}

}  // namespace quillet
