#pragma once
// Which pages of a web-view window may call the script: pages of an origin the script itself
// loaded into that window. A page reached by following a link to another site, or a frame of
// another site inside one of the script's pages, may not.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TrustedPages {
public:
  // bundleFolder: the applet bundle, whose files are always the script's own.
  explicit TrustedPages(std::string bundleFolder);

  // The script loaded url into the window (its "url", or the base URL of its "html"): pages of
  // the same origin, or for a file, pages of the same folder and below it, are its own.
  void addLoadedURL(std::string_view url);

  // Whether the page shown in the window's main frame is one of the script's: about:blank (an
  // empty window, or "html" without a base URL) always is.
  bool isTrustedPage(std::string_view pageURL) const;
  // Whether a frame of frameOrigin, inside the page shown, may call the script: the page must be
  // trusted and the frame of the page's own origin. A page without an origin (a file, or "html"
  // without a base URL) shares "null" with every opaque frame, those a frame of elsewhere made
  // included: its frames may call only while no foreign document is among frameURLs, the
  // documents loaded into the page's inner frames.
  bool mayCall(std::string_view pageURL, std::string_view frameOrigin, const std::vector<std::string>& frameURLs) const;

private:
  // Whether a document loaded into a frame of a page without an origin is foreign to it: it has
  // an origin (another site), or is a file outside the script's folders. Documents made inside
  // the page (about:, data:, blob:) are of whoever made them.
  bool isForeignFrame(std::string_view frameURL) const;

  std::set<std::string, std::less<>> origins_;  // "scheme://host[:port]", lower case
  std::set<std::string, std::less<>> folders_;  // normalised paths ending in "/"
};

// "scheme://host[:port]" of a URL with a host, the port left out when it is the scheme's default;
// empty for URLs without one (file:, about:, data:) and for text that is not a URL.
std::string originOf(std::string_view url);
// The origin the engine states for a frame showing the document at url: originOf(url), "null" for
// a document without one (data:, file:), and empty for about: documents, which take the origin of
// the frame that made them.
std::string documentOrigin(std::string_view url);

}  // namespace quillet
