#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/AppletBundle.h"
#include "core/engine/ScriptFile.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"

using namespace quillet;
namespace fs = std::filesystem;

TEST(AppletBundle, ReadsXmlAndBinaryPropertyLists) {
  const std::string root = quillet::testing::makeTemporaryFolder();
  // The fixture's XML property list, and the same dictionary written in binary form.
  auto xml = loadAppletBundle(std::string(quillet::testing::fixturesFolder()) + "/Fixture.app", nullptr);
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->bundleIdentifier, "test.quillet.fixture");
  EXPECT_EQ(xml->name, "Fixture");
  EXPECT_EQ(xml->version, "1.0");
  EXPECT_EQ(xml->urlSchemes, (std::vector<std::string>{"fixture", "fixture-alt"}));

  fs::create_directories(root + "/Binary.app/Contents");
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("test.binary"));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  writeFileAtomically(root + "/Binary.app/Contents/Info.plist", std::string_view(bytes, length));
  std::free(bytes);
  plist_free(dict);
  auto binary = loadAppletBundle(root + "/Binary.app", nullptr);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->bundleIdentifier, "test.binary");
  EXPECT_EQ(binary->name, "Binary");  // no CFBundleName: the folder's name
  EXPECT_TRUE(binary->urlSchemes.empty());

  // Broken bundles are refused with a message.
  fs::create_directories(root + "/Empty.app");
  { std::ofstream(root + "/NotAFolder.app") << "x"; }
  for (const char* path : {"/Empty.app", "/NotAFolder.app", "/Missing.app"}) {
    BundleError error;
    EXPECT_FALSE(loadAppletBundle(root + path, &error)) << path;
    EXPECT_FALSE(error.message.empty());
  }
  EXPECT_EQ(bundlePathForExecutable("/a/Clock.app/Contents/MacOS/Clock"), "/a/Clock.app");
  EXPECT_FALSE(bundlePathForExecutable("/usr/bin/quillet"));
  fs::remove_all(root);
}
