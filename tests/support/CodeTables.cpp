/*
 * Gathers the names that the code itself knows, as sorted sets without duplicates. Tables that
 * belong to an applet are read from a TestApplet started for that one call, the rest from free
 * functions and constants. The name functions copy each entry into a string of its own, so the
 * sets do not depend on the applet, which is gone when they return.
 */
#include "support/CodeTables.h"

#include "app/ControlChannel.h"
#include "app/HeadlessControl.h"
#include "app/Subcommands.h"
#include "core/CommandRegistry.h"
#include "core/HandlerCatalogue.h"
#include "core/SettingsCheck.h"
#include "core/SettingsInterpreter.h"
#include "events/HotKeys.h"
#include "menubar/MenuBuilder.h"
#include "platform/InputState.h"
#include "support/TestApplet.h"

namespace quillet::testing {

std::vector<SettingsKeyKind> settingsKeyKinds() {
  TestApplet applet;
  const auto kinds = applet.app().settings().keyKinds();
  // The elements are copied out here because applet is destroyed when the function returns.
  return {kinds.begin(), kinds.end()};
}

std::vector<HandlerEntry> handlerCatalogueEntries() {
  TestApplet applet;
  const auto& entries = applet.app().handlerCatalogue().entries();
  return {entries.begin(), entries.end()};
}

Names settingsKeyNames() {
  Names names;
  for (const auto& k : settingsKeyKinds()) names.insert(std::string(k.key));
  return names;
}

Names handlerNames() {
  Names names;
  for (const auto& h : handlerCatalogueEntries()) names.insert(std::string(h.name));
  return names;
}

Names commandNames() {
  Names names;
  TestApplet applet;
  for (const CommandRow* row : applet.app().commands().rows()) names.insert(std::string(row->name));
  return names;
}

Names controlOpNames() {
  Names names;
  TestApplet applet;
  // The applet's ops and the headless ones go into one set, so a name found in both appears once.
  for (auto op : applet.app().controlOps().opNames()) names.insert(std::string(op));
  for (const auto& op : platform::headless::headlessControlOps()) names.insert(std::string(op.op));
  return names;
}

Names keyNamesAndModifiers() {
  Names names;
  // Modifiers whose hotKeyBit is zero are left out together with their aliases, and so are empty
  // aliases.
  for (const auto& m : platform::kModifierKeys)
    if (m.hotKeyBit) {
      names.insert(std::string(m.name));
      for (auto alias : m.aliases)
        if (!alias.empty()) names.insert(std::string(alias));
    }
  for (const auto& [name, code] : hotKeyNames()) names.insert(std::string(name));
  return names;
}

Names menuDirectives() {
  Names names;
  for (auto d : menuDirectiveNames()) names.insert(std::string(d));
  return names;
}

Names programCommands() {
  // "run" is put in by hand, next to what subcommands() lists.
  Names names{"run"};
  for (const auto& c : subcommands()) names.insert(std::string(c.name));
  return names;
}

}  // namespace quillet::testing
