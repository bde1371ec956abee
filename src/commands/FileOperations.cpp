#include "commands/FileOperations.h"

#include <fcntl.h>
#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "library/GlibPtr.h"
#include "library/PathText.h"
#include "library/Regex.h"
#include "model/Image.h"

namespace quillet {
namespace fs = std::filesystem;
namespace {

using FilePtr = GObjectPtr<GFile>;

// The path as the file system sees it; nothing for one with a NUL byte or no characters.
std::optional<fs::path> fileSystemPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  return fs::path(path);
}

// The item a path names for an operation that acts on the item itself: trailing slashes dropped,
// so that a link written as "link/" is the link and not the folder it points to; nothing for a path
// whose last element is "." or ".." (or none, as "/"), which names a folder only through another
// name.
std::optional<fs::path> itemPath(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  auto p = fileSystemPath(path);
  if (!p) return std::nullopt;
  const fs::path last = p->filename();
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return p;
}

bool somethingAt(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Whether `inner` is `outer` or lies inside it, after resolving both as far as they exist.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  std::error_code error;
  const fs::path a = fs::weakly_canonical(inner, error);
  if (error) return false;
  const fs::path b = fs::weakly_canonical(outer, error);
  if (error) return false;
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

std::string userDataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : g_get_home_dir()) + "/.local/share";
}

struct Job {
  std::vector<std::string> paths;
  void (*work)(const std::string& path);
};

void runJob(gpointer data, gpointer) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  for (const auto& path : job->paths) job->work(path);
}

// One worker thread for the whole process: requests run in the order they were made, and two
// duplicates of one item never pick the same free name at the same time.
void runOnWorker(std::vector<std::string> paths, void (*work)(const std::string& path)) {
  static GThreadPool* const worker = g_thread_pool_new(runJob, nullptr, 1, FALSE, nullptr);
  auto job = std::make_unique<Job>(Job{std::move(paths), work});
  if (worker && g_thread_pool_push(worker, job.get(), nullptr)) job.release();
}

// Absolute now, so that the worker acts on what the caller meant; paths that name no item dropped.
std::vector<std::string> absolutePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    auto p = itemPath(path);
    std::error_code error;
    if (p) out.push_back(fs::absolute(*p, error).string());
  }
  return out;
}

void trashItem(const std::string& path) {
  FilePtr file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  if (!g_file_trash(file.get(), nullptr, &error)) GErrorPtr dropped(error);
}

void duplicateItem(const std::string& path) {
  if (!somethingAt(path)) return;
  copyItemAtPath(path, duplicateNameForItemAtPath(path));
}

// The PNG kept under a name made from its content, so that setting the same image twice keeps one
// copy; written through a temporary file so that a reader never sees half of it.
std::optional<std::string> storedIcon(const std::string& png) {
  const fs::path folder = fs::path(userDataFolder()) / "quillet" / "icons";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::nullopt;
  GlibPtr<gchar> digest(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(png.data()), png.size()));
  const fs::path target = folder / (std::string(digest.get()) + ".png");
  if (fs::is_regular_file(target, error)) return target.string();
  const fs::path temporary = folder / (std::string(digest.get()) + ".png.part");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(png.data(), std::streamsize(png.size()));
    if (!out.flush()) return std::nullopt;
  }
  fs::rename(temporary, target, error);
  if (error) return std::nullopt;
  return target.string();
}

bool keepsMetadata(GFile* file) {
  GError* error = nullptr;
  GFileAttributeInfoList* namespaces = g_file_query_writable_namespaces(file, nullptr, &error);
  if (!namespaces) {
    GErrorPtr dropped(error);
    return false;
  }
  bool found = false;
  for (int i = 0; i < namespaces->n_infos; ++i)
    if (std::string_view(namespaces->infos[i].name) == "metadata") found = true;
  g_file_attribute_info_list_unref(namespaces);
  return found;
}

}  // namespace

bool fileExistsAtPath(std::string_view path) {
  auto p = fileSystemPath(path);
  std::error_code error;
  return p && fs::exists(*p, error);
}

bool isDirectoryAtPath(std::string_view path) {
  auto p = fileSystemPath(path);
  std::error_code error;
  return p && fs::is_directory(*p, error);
}

bool moveItemAtPath(std::string_view from, std::string_view to) {
  auto source = itemPath(from), destination = itemPath(to);
  if (!source || !destination) return false;
  if (renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, destination->c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EXDEV) return copyItemAtPath(source->native(), destination->native()) && removeItemAtPath(source->native());
  if (errno == EINVAL && !somethingAt(*destination)) {
    // A file system without no-replace renames.
    std::error_code error;
    fs::rename(*source, *destination, error);
    return !error;
  }
  return false;
}

bool copyItemAtPath(std::string_view from, std::string_view to) {
  auto source = itemPath(from), destination = itemPath(to);
  if (!source || !destination || !somethingAt(*source) || somethingAt(*destination)) return false;
  std::error_code status;
  if (fs::is_directory(fs::symlink_status(*source, status)) && isWithin(*destination, *source))
    return false;  // a folder into itself would never end
  std::error_code error;
  fs::copy(*source, *destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (!error) return true;
  std::error_code ignored;
  fs::remove_all(*destination, ignored);
  return false;
}

bool removeItemAtPath(std::string_view path) {
  auto p = itemPath(path);
  if (!p || !somethingAt(*p)) return false;
  std::error_code error;
  fs::remove_all(*p, error);  // a link is removed itself, never what it points to
  return !error;
}

bool createDirectoryAtPath(std::string_view path) {
  auto p = fileSystemPath(path);
  if (!p) return false;
  std::error_code error;
  fs::create_directories(p->lexically_normal(), error);
  return !error && fs::is_directory(*p, error);
}

std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(std::string_view path) {
  auto p = fileSystemPath(path);
  if (!p) return std::nullopt;
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(*p, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) return std::nullopt;
  return names;
}

std::vector<std::string> contentsOfDirectoryAtURL(std::string_view path, DirectoryFilter filter) {
  auto p = fileSystemPath(path);
  if (!p) return {};
  std::error_code error;
  const std::string folder = fs::absolute(*p, error).string();
  if (error) return {};
  std::vector<std::string> paths;
  for (fs::directory_iterator it(*p, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (filter.skipsHiddenFiles && name.starts_with('.')) continue;
    std::error_code typeError;
    const bool folderEntry = it->symlink_status(typeError).type() == fs::file_type::directory;
    if (filter.kind == DirectoryFilter::Kind::FoldersOnly && !folderEntry) continue;
    if (filter.kind == DirectoryFilter::Kind::FilesOnly && folderEntry) continue;
    paths.push_back(stringByAppendingPathComponent(folder, name));
  }
  if (error) return {};
  return paths;
}

std::string duplicateNameForItemAtPath(std::string_view path) {
  const std::string folder = stringByDeletingLastPathComponent(path);
  const std::string name = lastPathComponent(path);
  const std::string extension = isDirectoryAtPath(path) ? "" : pathExtension(name);
  std::string stem = extension.empty() ? name : stringByDeletingPathExtension(name);
  int number = 1;
  static const std::optional<Regex> copySuffix = Regex::compile("^(.+) \\(copy(?: ([0-9]{1,9}))?\\)$");
  if (auto match = copySuffix ? copySuffix->firstMatch(stem) : std::nullopt; match && !match->empty()) {
    stem = *(*match)[1];
    number = (*match)[2] ? std::stoi(*(*match)[2]) + 1 : 2;
  }
  for (;; ++number) {
    std::string candidate = stem + (number == 1 ? " (copy)" : " (copy " + std::to_string(number) + ")");
    if (!extension.empty()) candidate += "." + extension;
    std::string full = stringByAppendingPathComponent(folder, candidate);
    if (!somethingAt(full)) return full;
  }
}

void recycleItemsAtPaths(const std::vector<std::string>& paths) { runOnWorker(absolutePaths(paths), trashItem); }

void duplicateItemsAtPaths(const std::vector<std::string>& paths) { runOnWorker(absolutePaths(paths), duplicateItem); }

bool setIconForFile(std::string_view imagePathOrURL, std::string_view path) {
  auto p = fileSystemPath(path);
  if (!p || !somethingAt(*p)) return false;
  FilePtr file(g_file_new_for_path(p->c_str()));
  if (!keepsMetadata(file.get())) return false;
  auto image = imageWithPathOrURL(imagePathOrURL);
  if (!image || !image->pixels) return false;
  auto png = pngOf(*image);
  auto icon = png ? storedIcon(*png) : std::nullopt;
  if (!icon) return false;
  GlibPtr<gchar> uri(g_filename_to_uri(icon->c_str(), nullptr, nullptr));
  GError* error = nullptr;
  if (!uri || !g_file_set_attribute_string(file.get(), "metadata::custom-icon", uri.get(), G_FILE_QUERY_INFO_NONE,
                                           nullptr, &error)) {
    if (error) GErrorPtr dropped(error);
    return false;
  }
  return true;
}

}  // namespace quillet
