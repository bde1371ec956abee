#include "menubar/Image.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ScriptValue.h"
#include "library/Text.h"
#include "library/XdgData.h"

namespace quillet {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::string expandTilde(std::string_view text) {
  if (text.starts_with("~/")) return homeFolder() + std::string(text.substr(1));
  return std::string(text);
}

// The file's bytes when it is a regular file of at most kMaxImageBytes.
std::optional<std::string> readImageFile(const std::string& path) {
  struct stat st {};
  // Checked before opening, so that a FIFO, a device or an oversized file is normally not opened
  // at all.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxImageBytes) return std::nullopt;
  // Non-blocking, so that a file swapped for a FIFO after the check cannot hang the loop.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  // Asked again of the open descriptor, because the path may name another file by now; the buffer
  // is sized from this answer.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxImageBytes) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    // The file may have shrunk since fstat, so only the bytes that were read are kept.
    bytes.resize(done);
  }
  ::close(fd);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// ---- http(s) -------------------------------------------------------------------------------

struct HttpResponse {
  int status = 0;
  std::string location;
  bool chunked = false;
  std::string body;
};

std::optional<HttpResponse> parseHttpResponse(std::string_view raw) {
  const size_t headerEnd = raw.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos || !raw.starts_with("HTTP/")) return std::nullopt;
  HttpResponse response;
  std::string_view head = raw.substr(0, headerEnd);
  const size_t space = head.find(' ');
  if (space == std::string_view::npos || space + 4 > head.size()) return std::nullopt;
  response.status = integerFromText(head.substr(space + 1, 3));
  size_t lineStart = head.find("\r\n");
  while (lineStart != std::string_view::npos) {
    lineStart += 2;
    const size_t lineEnd = head.find("\r\n", lineStart);
    std::string_view line = head.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string name = lowercased(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (name == "location") response.location = value;
      if (name == "transfer-encoding" && lowercased(value).find("chunked") != std::string::npos) response.chunked = true;
    }
    lineStart = lineEnd;
  }
  response.body = raw.substr(headerEnd + 4);
  return response;
}

std::optional<std::string> dechunked(std::string_view body) {
  std::string out;
  size_t p = 0;
  while (true) {
    const size_t lineEnd = body.find("\r\n", p);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    char* end = nullptr;
    const std::string sizeText(body.substr(p, lineEnd - p));
    const unsigned long long size = std::strtoull(sizeText.c_str(), &end, 16);
    if (end == sizeText.c_str()) return std::nullopt;
    p = lineEnd + 2;
    if (size == 0) return out;
    if (size > body.size() - p) return std::nullopt;
    out.append(body.substr(p, size_t(size)));
    p += size_t(size) + 2;
    if (p > body.size()) return std::nullopt;
  }
}

// One GET with redirects, blocking; every step stops when cancel is triggered.
std::optional<std::string> httpGet(const std::string& url, GCancellable* cancel, int redirectsLeft) {
  GError* rawError = nullptr;
  std::unique_ptr<GUri, GUriUnref> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &rawError));
  ErrorPtr parseError(rawError);
  if (!uri || !g_uri_get_host(uri.get())) return std::nullopt;
  const std::string scheme = lowercased(g_uri_get_scheme(uri.get()));
  const bool https = scheme == "https";
  if (!https && scheme != "http") return std::nullopt;

  GObjectPtr<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_tls(client.get(), https);
  g_socket_client_set_timeout(client.get(), guint(kImageDownloadTimeoutSeconds + 1));
  rawError = nullptr;
  GObjectPtr<GSocketConnection> connection(
      g_socket_client_connect_to_uri(client.get(), url.c_str(), https ? 443 : 80, cancel, &rawError));
  ErrorPtr connectError(rawError);
  if (!connection) return std::nullopt;

  std::string host = g_uri_get_host(uri.get());
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  if (g_uri_get_port(uri.get()) > 0) host += ":" + std::to_string(g_uri_get_port(uri.get()));
  std::string target = g_uri_get_path(uri.get());
  if (target.empty()) target = "/";
  if (const char* query = g_uri_get_query(uri.get())) target += std::string("?") + query;
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + host +
                              "\r\nUser-Agent: Quillet/" QUILLET_VERSION "\r\nAccept: image/*\r\nConnection: close\r\n\r\n";
  rawError = nullptr;
  const bool sent = g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection.get())),
                                              request.data(), request.size(), nullptr, cancel, &rawError);
  ErrorPtr writeError(rawError);
  if (!sent) return std::nullopt;

  constexpr size_t kMaxHeaderBytes = 64 << 10;
  std::string raw;
  std::array<char, 16384> buffer{};
  GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
  while (true) {
    rawError = nullptr;
    const gssize n = g_input_stream_read(input, buffer.data(), buffer.size(), cancel, &rawError);
    ErrorPtr readError(rawError);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    raw.append(buffer.data(), size_t(n));
    if (raw.size() > kMaxImageBytes + kMaxHeaderBytes) return std::nullopt;
  }

  auto response = parseHttpResponse(raw);
  if (!response) return std::nullopt;
  if (response->status >= 300 && response->status < 400 && !response->location.empty() && redirectsLeft > 0) {
    rawError = nullptr;
    std::unique_ptr<char, decltype(&g_free)> next(
        g_uri_resolve_relative(url.c_str(), response->location.c_str(), G_URI_FLAGS_ENCODED, &rawError), g_free);
    ErrorPtr resolveError(rawError);
    if (!next) return std::nullopt;
    return httpGet(next.get(), cancel, redirectsLeft - 1);
  }
  if (response->status != 200) return std::nullopt;
  if (response->chunked) return dechunked(response->body);
  return std::move(response->body);
}

// Downloads url on a worker thread; the caller waits at most the download timeout.
std::optional<std::string> download(const std::string& url) {
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<std::string> result;
  std::thread worker([&] {
    auto bytes = httpGet(url, cancel.get(), 5);
    std::lock_guard lock(mutex);
    result = std::move(bytes);
    done = true;
    finished.notify_one();
  });
  {
    std::unique_lock lock(mutex);
    const auto timeout = std::chrono::duration<double>(kImageDownloadTimeoutSeconds);
    if (!finished.wait_for(lock, timeout, [&] { return done; })) g_cancellable_cancel(cancel.get());
  }
  worker.join();  // every blocking step above returns promptly once cancelled
  return result;
}

// ---- application icons ---------------------------------------------------------------------

// The desktop entry of the application called name: first by desktop-file id, then by its Name,
// both ignoring letter case, in the order of the data folders.
KeyFilePtr findDesktopEntry(std::string_view name) {
  if (name.ends_with(".desktop") && name.find('/') != std::string_view::npos) return loadDesktopEntry(std::string(name));
  const std::string wanted = lowercased(name);
  const auto entries = desktopEntryPaths();
  for (const auto& path : entries)
    if (lowercased(path.stem().string()) == wanted)
      if (auto file = loadDesktopEntry(path.string())) return file;
  for (const auto& path : entries)
    if (auto file = loadDesktopEntry(path.string()))
      if (auto title = desktopString(file.get(), G_KEY_FILE_DESKTOP_KEY_NAME); title && lowercased(*title) == wanted)
        return file;
  return nullptr;
}

// A themed icon name in the hicolor theme or the pixmaps folders, largest bitmaps first.
std::optional<std::string> findThemedIcon(std::string iconName) {
  for (std::string_view extension : {".png", ".svg", ".xpm"})
    if (iconName.ends_with(extension)) iconName.resize(iconName.size() - extension.size());
  if (iconName.empty() || iconName.find('/') != std::string::npos) return std::nullopt;
  constexpr std::string_view kSizes[] = {"256x256", "128x128", "96x96", "64x64", "48x48", "scalable",
                                         "32x32",   "24x24",   "22x22", "16x16"};
  const auto folders = dataFolders();
  std::vector<std::string> themeRoots{homeFolder() + "/.icons/hicolor"};
  for (const auto& folder : folders) themeRoots.push_back(folder + "/icons/hicolor");
  std::error_code ec;
  for (std::string_view size : kSizes)
    for (const auto& root : themeRoots)
      for (std::string_view extension : {".png", ".svg"}) {
        std::string path = root + "/" + std::string(size) + "/apps/" + iconName + std::string(extension);
        if (std::filesystem::is_regular_file(path, ec)) return path;
      }
  for (const auto& folder : folders)
    for (std::string_view extension : {".png", ".svg", ".xpm"}) {
      std::string path = folder + "/pixmaps/" + iconName + std::string(extension);
      if (std::filesystem::is_regular_file(path, ec)) return path;
    }
  return std::nullopt;
}

// Icons are shown at the size of a file icon.
constexpr double kIconPoints = 32;

}  // namespace

// Each step scales the other side by the same factor. With limits 100 and 20, 400 x 200 becomes
// 100 x 50 and then 40 x 20; the second step only shrinks, so the width limit still holds.
void Image::setSizeWithMaxWidth(float maxWidth, float maxHeight) {
  double w = width, h = height;
  if (maxWidth > 0 && w > maxWidth) {
    // The height is worked out first, as it needs the old width.
    h = h * maxWidth / w;
    w = maxWidth;
  }
  if (maxHeight > 0 && h > maxHeight) {
    w = w * maxHeight / h;
    h = maxHeight;
  }
  width = w;
  height = h;
}

std::optional<Image> imageWithData(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxImageBytes) return std::nullopt;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* rawError = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &rawError);
  ErrorPtr writeError(rawError);
  rawError = nullptr;
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &rawError : nullptr) && ok;  // close always, report once
  ErrorPtr closeError(rawError);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) <= 0 || gdk_pixbuf_get_height(pixbuf) <= 0) return std::nullopt;
  g_object_ref(pixbuf);
  Image image;
  image.pixels = std::shared_ptr<GdkPixbuf>(pixbuf, [](GdkPixbuf* p) { g_object_unref(p); });
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  return image;
}

std::optional<Image> imageWithPathOrURL(std::string_view text) {
  const std::string source = expandTilde(text);
  std::optional<std::string> bytes;
  if (source.starts_with("http:") || source.starts_with("https:")) {
    bytes = download(source);
  } else if (source.starts_with("file:")) {
    std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(source.c_str(), nullptr, nullptr), g_free);
    if (path) bytes = readImageFile(path.get());
  } else {
    bytes = readImageFile(source);
  }
  if (!bytes) return std::nullopt;
  return imageWithData(*bytes);
}

std::optional<Image> iconImageWithPath(std::string_view text) {
  const std::string name = expandTilde(text);
  if (name.empty()) return std::nullopt;
  auto entry = findDesktopEntry(name);
  if (!entry) return std::nullopt;
  auto icon = desktopString(entry.get(), G_KEY_FILE_DESKTOP_KEY_ICON);
  if (!icon || icon->empty()) return std::nullopt;
  std::optional<std::string> path = icon->front() == '/' ? std::optional(*icon) : findThemedIcon(*icon);
  if (!path) return std::nullopt;
  auto image = imageWithPathOrURL(*path);
  if (!image) return std::nullopt;
  // Fit the icon into the square of a file icon, small ones growing to it.
  const double scale = kIconPoints / std::max(image->width, image->height);
  image->width *= scale;
  image->height *= scale;
  return image;
}

}  // namespace quillet
