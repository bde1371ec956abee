#include "earshot/EarshotDefaults.h"


#include <fstream>
#include <iterator>

#include "library/PropertyListDocument.h"
#include "library/XdgData.h"

namespace earshot {
namespace {

constexpr const char* kKey = "dontPrintSameNotification";

}  // namespace

std::string EarshotDefaults::defaultPath() { return quillet::configFolder() + "/quillet/org.quillet.Earshot.plist"; }

bool EarshotDefaults::dontPrintSameNotification() {
  const std::optional<quillet::FileStamp> stamp = quillet::fileStamp(path_);
  if (!stamp_ || *stamp_ != stamp) {
    stamp_ = stamp;
    dontPrintSame_ = stamp ? readFile() : true;
  }
  return dontPrintSame_;
}

bool EarshotDefaults::readFile() const {
  std::ifstream in(path_, std::ios::binary);
  const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (contents.empty()) return true;
  const quillet::PropertyListDocument document = quillet::readPropertyList(contents);
  plist_t root = document.root.get();
  if (!root || plist_get_node_type(root) != PLIST_DICT) return true;
  plist_t value = plist_dict_get_item(root, kKey);
  if (!value) return true;
  switch (plist_get_node_type(value)) {
    case PLIST_BOOLEAN: {
      uint8_t flag = 1;
      plist_get_bool_val(value, &flag);
      return flag != 0;
    }
    case PLIST_UINT: {
      uint64_t number = 1;
      plist_get_uint_val(value, &number);
      return number != 0;
    }
    default:
      return true;
  }
}

}  // namespace earshot
