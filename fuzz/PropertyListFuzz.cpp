// Fuzzes the property-list readers: the XML reader of the user defaults and the dictionary
// store's journal, and the bundle loader's Info.plist (XML or binary, through libplist).

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/AppletBundle.h"
#include "platform/PropertyList.h"

using namespace quillet;

namespace {

struct Bundle {
  std::string path;
  Bundle() {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "quillet-plist-fuzz-XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
    path = folder + "/Fuzz.app";
    fs::create_directories(path + "/Contents/Resources/Scripts");
    std::ofstream(path + "/Contents/Resources/Scripts/main.scpt") << "function doRun() end\n";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static Bundle bundle;
  const std::string_view document(reinterpret_cast<const char*>(bytes), size);
  auto reading = readPropertyListXml(document);
  // What was read is written and read back whole.
  if (reading.value) readPropertyListXml(propertyListXml(*reading.value));

  std::ofstream(bundle.path + "/Contents/Info.plist", std::ios::binary | std::ios::trunc) << document;
  BundleError error;
  loadAppletBundle(bundle.path, &error);
  return 0;
}
