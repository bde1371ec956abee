#pragma once
// An applet bundle: Name.app/Contents/{Info.plist, Resources/Scripts/main.scpt, ...}.

#include <optional>
#include <string>
#include <vector>

namespace quillet {

struct AppletBundle {
  std::string path;  // the bundle folder, no trailing slash
  std::string bundleIdentifier;
  std::string name;
  std::string version;
  std::vector<std::string> urlSchemes;  // CFBundleURLTypes' CFBundleURLSchemes, in order

  std::string resourcesPath() const { return path + "/Contents/Resources"; }
  std::string scriptsFolderPath() const { return path + "/Contents/Resources/Scripts/"; }
  std::string mainScriptPath() const { return path + "/Contents/Resources/Scripts/main.scpt"; }
  std::string initScriptPath() const { return path + "/Contents/Resources/Scripts/init.scpt"; }
};

struct BundleError {
  std::string message;
};

// Reads the bundle at path (XML or binary Info.plist). A bundle without Info.plist is refused;
// missing keys fall back to the folder name.
std::optional<AppletBundle> loadAppletBundle(const std::string& path, BundleError* error);

// The bundle that holds an executable started as path/Contents/MacOS/<name>, or nothing.
std::optional<std::string> bundlePathForExecutable(const std::string& executablePath);

}  // namespace quillet
