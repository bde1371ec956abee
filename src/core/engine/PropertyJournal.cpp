/*
 * Makes property changes survive a run that ends without quitting, by writing them as small JSON
 * batches and reading them back at the next launch. recover takes the file over, collects the
 * matching batches and switches journaling on; start then sets the base and the values to compare
 * with; record writes what differs from them. Until recover has succeeded, start and record do
 * nothing. journaled_ follows the file and moves forward only after a successful write.
 */
#include "core/engine/PropertyJournal.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/engine/PropertyCodec.h"

namespace quillet {
namespace {

// The journal is rewritten as one snapshot when it grows past this and past twice the last
// snapshot, so that it stays near the size of the properties.
constexpr uint64_t kCompactionSize = 4u << 20;

}  // namespace

std::string PropertyJournal::pathForDefaults(std::string_view defaultsPath) {
  if (defaultsPath.ends_with(".plist")) defaultsPath.remove_suffix(6);
  return std::string(defaultsPath) + ".properties.journal";
}

std::string PropertyJournal::digestOf(std::string_view propertiesBlock) {
  // FNV-1a: the same text gives the same digest in every run and build.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : propertiesBlock) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // The length keeps two blocks of different sizes apart even when their hashes agree. An empty
  // block leaves the start value and gives cbf29ce484222325-0.
  return fmt::format("{:016x}-{}", hash, propertiesBlock.size());
}

std::optional<PropertyJournal::Batch> PropertyJournal::parseBatch(std::string_view document) {
  auto json = nlohmann::json::parse(document, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.size() != 2) return std::nullopt;
  const auto base = json.find("base");
  const auto set = json.find("set");
  if (base == json.end() || !base->is_string() || set == json.end() || !set->is_array()) return std::nullopt;
  Batch batch{base->get<std::string>(), {}};
  for (const auto& pair : *set) {
    if (!pair.is_array() || pair.size() != 2 || !lua::isStoredKey(pair[0]) || !lua::isStoredValue(pair[1]))
      return std::nullopt;
    // Dumping the parsed name again removes spacing differences, so a name listed twice lands on
    // one key and its later value wins.
    batch.values.insert_or_assign(pair[0].dump(), pair[1].dump());
  }
  return batch;
}

std::string PropertyJournal::batchDocument(const Batch& batch) {
  std::string out = R"({"base":)" + nlohmann::json(batch.base).dump() + R"(,"set":[)";
  bool first = true;
  for (const auto& [name, value] : batch.values) {
    if (!first) out += ',';
    first = false;
    // Both are JSON text already and go in unquoted: the name "n" with the value 5 becomes
    // ["n",5].
    out += fmt::format("[{},{}]", name, value);
  }
  out += "]}";
  return out;
}

PropertyJournal::Values PropertyJournal::recover(const std::string& base) {
  Values recovered;
  auto documents = file_.takeOver([&](std::string_view document) {
    auto batch = parseBatch(document);
    if (!batch) return false;
    if (batch->base != base) return true;
    for (auto& [name, value] : batch->values) recovered.insert_or_assign(name, std::move(value));
    return true;
  });
  if (!documents) {
    log_.write(fmt::format("The property journal {} belongs to another running copy of this applet; properties "
                           "are kept only until quit",
                           file_.path()));
    return {};
  }
  journaling_ = true;
  base_ = base;
  if (recovered.empty()) {
    file_.remove();  // nothing for this script; the next change starts it again
    return recovered;
  }
  log_.write(fmt::format("Recovered the properties of a run that did not quit from {}", file_.path()));
  return recovered;
}

void PropertyJournal::start(const std::string& base, Values current, bool keepRecovered) {
  if (!journaling_) return;
  // Old batches carry the old base, so they may stay only when the caller keeps what was recovered
  // and the base is the same.
  if (!keepRecovered || base != base_) file_.remove();
  base_ = base;
  journaled_ = std::move(current);
  snapshotSize_ = 0;
}

void PropertyJournal::record(const Values& current) {
  if (!journaling_) return;
  // A property that is gone is journaled as removed, so that the block cannot bring it back.
  Values next = current;
  // try_emplace leaves present names alone. With a=1 and b=2 journaled and only a=1 current, next
  // holds a=1 and b=null, and the batch holds b=null alone.
  for (const auto& [name, value] : journaled_) next.try_emplace(name, "null");
  Batch changes{base_, {}};
  for (const auto& [name, value] : next) {
    auto it = journaled_.find(name);
    if (it == journaled_.end() || it->second != value) changes.values.emplace(name, value);
  }
  if (changes.values.empty()) return;
  // After a 3 MiB snapshot the limit is 6 MiB; after one of 1 MiB, or none, it is 4 MiB.
  const bool compact = file_.size() > std::max(kCompactionSize, 2 * snapshotSize_);
  // On failure journaled_ keeps its old values, so the next call that still journals finds the
  // same differences and tries them again.
  if (!write(compact ? Batch{base_, next} : changes, compact)) return;
  if (compact) snapshotSize_ = file_.size();
  journaled_ = std::move(next);
}

bool PropertyJournal::write(const Batch& batch, bool whole) {
  const std::string document = batchDocument(batch);
  const bool written = whole ? file_.replaceWith(document) : file_.append(document);
  if (file_.heldElsewhere()) {
    log_.write(fmt::format("The property journal {} belongs to another running copy of this applet; properties "
                           "are kept only until quit",
                           file_.path()));
    journaling_ = false;
    return false;
  }
  if (!written && !writeFailureLogged_) {
    log_.write(fmt::format("The property journal {} cannot be written", file_.path()));
    writeFailureLogged_ = true;
  }
  return written;
}

void PropertyJournal::remove() { file_.remove(); }

}  // namespace quillet
