#pragma once
// Whole files read with a cap and written atomically, so that a crash never leaves a torn file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// Files read whole are capped: a bundle file or store larger than this is refused.
inline constexpr size_t kMaxReadSize = size_t(64) << 20;

// Reads a whole regular file of at most maxSize bytes; nothing when it cannot be read, with the
// reason in *reason. Devices, FIFOs and sockets are refused without blocking on them.
std::optional<std::string> readWholeFile(const std::string& path, size_t maxSize = kMaxReadSize,
                                         std::string* reason = nullptr);
// Replaces path atomically: a temporary file beside it, fsync, rename. Keeps the file's mode.
// When path is a symbolic link, the file it leads to is replaced, in that file's folder, and the
// link stays. Removes temporary files that killed writes left beside it. On failure nothing
// changed and *reason says why.
bool writeFileAtomically(const std::string& path, std::string_view contents, std::string* reason = nullptr);

// Creates "<path>.XXXXXX" beside path, open and locked for this process; -1 when it cannot.
// While the lock is held no other copy treats the file as stale.
int createTemporaryBeside(const std::string& path, std::string& tempPath);
// Removes temporary files "<path>.XXXXXX" that no live copy holds: left by writes that were
// killed.
void removeStaleTemporaries(const std::string& path);

}  // namespace quillet
