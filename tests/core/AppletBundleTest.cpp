/*
 * Writes applet bundles into a temporary folder, has loadAppletBundle read them, and checks either
 * the fields it gives back or the message it leaves in a BundleError. The property lists come from
 * the fixture, from libplist's own writer and from two generators of deeply nested arrays. The
 * last test takes the way through the built program instead of the function, so the refusal is
 * also seen as an exit status and as text on standard error.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>

#include "core/AppletBundle.h"
#include "library/FileIO.h"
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
  // The dictionary takes ownership of the string node, so the one plist_free below releases both.
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("test.binary"));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  // A binary property list contains zero bytes, so the view is built with the length libplist
  // reported; as a C string it would be cut short.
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
  // Three shapes of failure: a folder without an Info.plist, a plain file where the bundle folder
  // should be, and a path with nothing behind it.
  for (const char* path : {"/Empty.app", "/NotAFolder.app", "/Missing.app"}) {
    BundleError error;
    EXPECT_FALSE(loadAppletBundle(root + path, &error)) << path;
    EXPECT_FALSE(error.message.empty());
  }
  EXPECT_EQ(bundlePathForExecutable("/a/Clock.app/Contents/MacOS/Clock"), "/a/Clock.app");
  EXPECT_FALSE(bundlePathForExecutable("/usr/bin/quillet"));
  fs::remove_all(root);
}

namespace {

// 200,000 nested arrays, in XML and in binary form, each under the size cap.
std::string deepXml(size_t levels) {
  // Each level costs 15 bytes, 7 to open and 8 to close, so 200,000 levels come to about 3 MB.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (size_t i = 0; i < levels; ++i) text += "<array>";
  for (size_t i = 0; i < levels; ++i) text += "</array>";
  return text + "</plist>\n";
}

// Builds the file by hand, object by object. With three levels the arrays start at offsets 8, 13
// and 18, the offset table at 19, and the trailer names 3 objects with object 0 as the root.
// 200,000 levels take about 1.8 MB.
std::string deepBinary(uint32_t levels) {
  auto bigEndian = [](std::string& out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
  };
  std::string out = "bplist00";
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < levels; ++i) {
    offsets.push_back(uint32_t(out.size()));
    if (i + 1 < levels) {
      out += char(0xA1);  // an array of one: the next object
      bigEndian(out, i + 1, 4);
    } else {
      // The innermost array is empty and ends the chain: a reference to i + 1 here would name an
      // object that does not exist.
      out += char(0xA0);
    }
  }
  const uint64_t table = out.size();
  for (uint32_t offset : offsets) bigEndian(out, offset, 4);
  // The two fours are the byte widths of a table offset and of an object reference. They must
  // agree with the width 4 passed to bigEndian above, or the reader would look for the objects in
  // the wrong places.
  out += std::string(6, '\0') + char(4) + char(4);
  bigEndian(out, levels, 8);
  bigEndian(out, 0, 8);
  bigEndian(out, table, 8);
  return out;
}

}  // namespace

// Info.plist files that would crash, hang or exhaust memory are refused with a message.
TEST(AppletBundle, RefusesInfoPlistsThatCannotBeReadSafely) {
  const std::string root = quillet::testing::makeTemporaryFolder();
  struct Case {
    const char* what;
    std::function<void(const std::string& info)> make;
    const char* message;
  };
  // The FIFO and /dev/zero have to be refused by their kind before anything is read: opening a
  // FIFO without a writer blocks, and /dev/zero never ends. The last case is one byte more than 16
  // MiB.
  const Case cases[] = {
      {"deep XML", [](const std::string& info) { writeFileAtomically(info, deepXml(200'000)); }, "nests more than"},
      {"deep binary", [](const std::string& info) { writeFileAtomically(info, deepBinary(200'000)); }, "nests more than"},
      {"a FIFO", [](const std::string& info) { ::mkfifo(info.c_str(), 0600); }, "not a regular file"},
      {"/dev/zero", [](const std::string& info) { fs::create_symlink("/dev/zero", info); }, "not a regular file"},
      {"too large", [](const std::string& info) { writeFileAtomically(info, std::string((16 << 20) + 1, ' ')); },
       "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bundle = root + "/Broken.app";
    // Each case starts from an empty bundle, because mkfifo and create_symlink fail when the name
    // is already taken.
    fs::remove_all(bundle);
    fs::create_directories(bundle + "/Contents");
    c.make(bundle + "/Contents/Info.plist");
    BundleError error;
    EXPECT_FALSE(loadAppletBundle(bundle, &error));
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  }
  // Nesting as deep as real files have is fine.
  fs::remove_all(root + "/Broken.app");
  fs::create_directories(root + "/Nested.app/Contents");
  writeFileAtomically(root + "/Nested.app/Contents/Info.plist",
                      "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>test.nested</string>"
                      "<key>deep</key><array><array><dict/></array></array></dict></plist>");
  auto nested = loadAppletBundle(root + "/Nested.app", nullptr);
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->bundleIdentifier, "test.nested");

  // A NUL byte inside a string makes it no text (the property-list library would abort on it).
  fs::create_directories(root + "/Nul.app/Contents");
  // The text holds NUL bytes, so its length, 279, is given by hand; without it the string would
  // end at the first NUL. The number must follow every change of the text.
  writeFileAtomically(root + "/Nul.app/Contents/Info.plist",
                      std::string("<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>test.n\0ul</string>"
                                  "<key>CFBundleName</key><string>Nul</string><key>CFBundleURLTypes</key><array><dict>"
                                  "<key>CFBundleURLSchemes</key><array><string>a\0b</string><string>nul</string></array>"
                                  "</dict></array></dict></plist>",
                                  279));
  auto nul = loadAppletBundle(root + "/Nul.app", nullptr);
  ASSERT_TRUE(nul);
  EXPECT_NE(nul->bundleIdentifier, std::string("test.n\0ul", 10));
  EXPECT_EQ(nul->name, "Nul");
  // Only the scheme with the NUL is dropped; its neighbour in the same array is kept.
  EXPECT_EQ(nul->urlSchemes, std::vector<std::string>{"nul"});
  fs::remove_all(root);
}

TEST(AppletBundle, ADeepInfoPlistEndsTheStartWithOneLineAndStatusTwo) {
  const std::string root = quillet::testing::makeTemporaryFolder();
  // A copy of the working fixture, so that the Info.plist replaced next is the one thing that can
  // stop the start.
  fs::copy(fs::path(quillet::testing::fixturesFolder()) / "Fixture.app", root + "/Deep.app", fs::copy_options::recursive);
  writeFileAtomically(root + "/Deep.app/Contents/Info.plist", deepXml(200'000));
  const std::string command = fmt::format("{} run {}/Deep.app --backend headless 2> {}/err.txt", quillet::testing::quilletBinary(), root, root);
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code, so WEXITSTATUS has a meaning only once
  // WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string err = readWholeFile(root + "/err.txt").value_or("");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("nests more than"), std::string::npos) << err;
  fs::remove_all(root);
}
