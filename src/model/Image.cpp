#include "model/Image.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/HttpFetch.h"
#include "library/RuntimeModule.h"
#include "library/XdgData.h"
#include "model/image/ImageModule.h"

namespace quillet {
namespace {

// The file's bytes when it is a regular file of at most kMaxImageBytes.
std::optional<std::string> readImageFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxImageBytes) return std::nullopt;
  // Non-blocking, so that a file swapped for a FIFO after the check cannot hang the loop.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxImageBytes) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    bytes.resize(done);
  }
  ::close(fd);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

struct ImageCodec {
  ImageModuleDecode decode = nullptr;
  ImageModuleEncodePng encodePng = nullptr;
};

// gdk-pixbuf is opened with the first image; without its module no image can be read or written.
const ImageCodec* imageCodec() {
  static const ImageCodec codec = [] {
    ImageCodec c;
    if (!openRuntimeModule(kImageModuleName,
                                     {{kImageModuleDecodeSymbol, reinterpret_cast<void**>(&c.decode)},
                                      {kImageModuleEncodePngSymbol, reinterpret_cast<void**>(&c.encodePng)}},
                                     nullptr))
      return ImageCodec{};
    return c;
  }();
  return codec.decode && codec.encodePng ? &codec : nullptr;
}

}  // namespace

void Image::setSizeWithMaxWidth(float maxWidth, float maxHeight) {
  double w = width, h = height;
  if (maxWidth > 0 && w > maxWidth) {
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
  const ImageCodec* codec = imageCodec();
  if (!codec) return std::nullopt;
  int width = 0, height = 0;
  GdkPixbuf* pixbuf = codec->decode(bytes.data(), bytes.size(), &width, &height);
  if (!pixbuf) return std::nullopt;
  Image image;
  image.pixels = std::shared_ptr<GdkPixbuf>(pixbuf, [](GdkPixbuf* p) { g_object_unref(p); });
  image.width = width;
  image.height = height;
  return image;
}

std::optional<std::string> pngOf(const Image& image) {
  const ImageCodec* codec = image.pixels ? imageCodec() : nullptr;
  std::string png;
  if (!codec || !codec->encodePng(image.pixels.get(), &png)) return std::nullopt;
  return png;
}

std::optional<Image> imageWithPathOrURL(std::string_view text, double downloadTimeoutSeconds) {
  const std::string source = expandHomePrefix(text);
  std::optional<std::string> bytes;
  if (source.starts_with("http:") || source.starts_with("https:")) {
    bytes = fetchHttp(source, {kMaxImageBytes, downloadTimeoutSeconds, "image/*"});
  } else if (source.starts_with("file:")) {
    std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(source.c_str(), nullptr, nullptr), g_free);
    if (path) bytes = readImageFile(path.get());
  } else {
    bytes = readImageFile(source);
  }
  if (!bytes) return std::nullopt;
  return imageWithData(*bytes);
}

}  // namespace quillet
