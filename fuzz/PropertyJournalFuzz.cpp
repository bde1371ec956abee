// Fuzzes the property-journal loader: arbitrary bytes as the journal a killed run left, taken
// over, read batch by batch and laid over a script's properties, which are then stored again.
// What is stored again must read back as a batch.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/engine/PropertyJournal.h"
#include "core/engine/ScriptEngine.h"
#include "library/FileIO.h"
#include "library/SystemLog.h"

using namespace quillet;

namespace {

struct NoHost : ScriptHost {
  std::optional<Descriptor> sendCommand(FourCharCode, FourCharCode, const std::optional<Descriptor>&) override {
    return std::nullopt;
  }
  std::optional<std::pair<FourCharCode, FourCharCode>> findCommand(std::string_view) override { return std::nullopt; }
};

struct Folder {
  std::string path;
  Folder() {
    std::string tmpl = "/tmp/quillet-journal-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
    writeFileAtomically(path + "/main.scpt", "property.count = 0\n");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  static NoHost host;
  static auto engine = makeLuaEngine(host, "Fuzz");
  static SystemLog log("Fuzz");
  log.setEchoToStderr(false);

  const std::string journalPath = folder.path + "/fuzz.properties.journal";
  writeFileAtomically(journalPath, std::string_view(reinterpret_cast<const char*>(data), size));
  PropertyJournal journal(journalPath, log);
  // Batches carry the base of the file they were made for; "" is a file without a block.
  const PropertyJournal::Values values = journal.recover(PropertyJournal::digestOf(""));

  auto script = engine->load(folder.path + "/main.scpt", nullptr);
  if (!script) __builtin_trap();
  script->restoreProperties(values);
  const StoredProperties stored = script->storedProperties();
  const auto again = PropertyJournal::parseBatch(PropertyJournal::batchDocument({"b", stored.values}));
  if (!again || again->values.size() != stored.values.size()) __builtin_trap();
  journal.remove();
  return 0;
}
