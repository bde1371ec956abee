#include "menubar/MenuBuilder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/AppRecords.h"
#include "core/AppletBundle.h"
#include "core/HandlerCallService.h"
#include "core/Lifecycle.h"
#include "library/Regex.h"
#include "library/TextualForm.h"
#include "menubar/MenuImages.h"

namespace quillet {
namespace {

// Title is a directive so that a title can itself begin with "---": "---title ---tag 5" makes an
// item titled "---tag 5", as the captured text is not matched again.
enum class Directive {
  ContextMenuX,
  ContextMenuY,
  ImageMaxWidth,
  ImageMaxHeight,
  FontSize,
  BaseURL,
  Submenu,
  EndSubmenu,
  Disable,
  State,
  Image,
  Tag,
  Separator,
  Html,
  Title,
};

// Pattern and prefixes must be changed together: a line that the pattern would take but no prefix
// does is never tried against it.
struct DirectiveRow {
  Directive directive;
  std::string_view pattern;
  // An entry can match the pattern only when it begins with one of these, which spares the
  // regular expression for the many entries that cannot.
  std::array<std::string_view, 2> prefixes;
};

// Tested in this order; the first match wins. An entry that matches none is an item.
constexpr DirectiveRow kDirectives[] = {
    {Directive::ContextMenuX, "^---contextMenuPositionX (.+)", {"---contextMenuPositionX "}},
    {Directive::ContextMenuY, "^---contextMenuPositionY (.+)", {"---contextMenuPositionY "}},
    {Directive::ImageMaxWidth, "^---imageMaxWidth (.+)", {"---imageMaxWidth "}},
    {Directive::ImageMaxHeight, "^---imageMaxHeight (.+)", {"---imageMaxHeight "}},
    {Directive::FontSize, "^---fontSize (.+)", {"---fontSize "}},
    {Directive::BaseURL, "^---baseURL (.+)", {"---baseURL "}},
    {Directive::Submenu, "^---submenu", {"---submenu"}},
    {Directive::EndSubmenu, "^---end submenu", {"---end submenu"}},
    {Directive::Disable, "^---disable", {"---disable"}},
    {Directive::State, "^---state (.+)", {"---state "}},
    {Directive::Image, "^---(image|icon) (.+)", {"---image ", "---icon "}},
    {Directive::Tag, "^---tag (.+)", {"---tag "}},
    {Directive::Separator, "^---separatorItem", {"---separatorItem"}},
    {Directive::Html, "^---html ((?:.|\\n|\\r)+)", {"---html "}},
    {Directive::Title, "^---title ((?:.|\\n|\\r)+)", {"---title "}},
};

// The compiled patterns, in table order; used on the main thread only.
std::vector<std::optional<Regex>>& directivePatterns() {
  // Built on the first call. A pattern that fails to compile keeps an empty slot, so that index i
  // still belongs to row i of the table.
  static std::vector<std::optional<Regex>> patterns = [] {
    std::vector<std::optional<Regex>> compiled;
    for (const auto& row : kDirectives) compiled.push_back(Regex::compile(row.pattern));
    return compiled;
  }();
  return patterns;
}

struct DirectiveMatch {
  Directive directive;
  RegexCaptures captures;
  // A group that is out of range or took no part in the match reads as empty text.
  std::string capture(size_t i) const { return i < captures.size() ? captures[i].value_or("") : ""; }
};

std::optional<DirectiveMatch> matchDirective(const std::string& line) {
  if (!line.starts_with("---")) return std::nullopt;
  auto& patterns = directivePatterns();
  for (size_t i = 0; i < std::size(kDirectives); ++i) {
    const auto& row = kDirectives[i];
    // A row's unused second prefix is empty and has to be skipped, since every line starts with
    // the empty text.
    if (std::none_of(row.prefixes.begin(), row.prefixes.end(),
                     [&](std::string_view p) { return !p.empty() && line.starts_with(p); }))
      continue;
    if (!patterns[i]) continue;
    auto captures = patterns[i]->firstMatch(line);
    if (captures && !captures->empty()) return DirectiveMatch{row.directive, std::move(*captures)};
  }
  // The caller makes such a line an item. "---tag" without a value ends here, because it lacks the
  // space its prefix ends with, and is shown as a title.
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> menuDirectiveNames() {
  // Each prefix gives a name without its trailing space, so the Image row gives two. The views
  // point into the constant table and stay valid.
  std::vector<std::string_view> names;
  for (const auto& row : kDirectives)
    for (std::string_view prefix : row.prefixes)
      if (!prefix.empty()) names.push_back(prefix.substr(0, prefix.find_last_not_of(' ') + 1));
  return names;
}

namespace {

// Any other text, "off" included, gives nothing, and the item then keeps the state it has, which
// is Off for a new one.
std::optional<MenuItemState> stateFromText(std::string_view text) {
  if (text == "on" || text == "1" || text == "true") return MenuItemState::On;
  if (text == "mixed" || text == "-1") return MenuItemState::Mixed;
  return std::nullopt;
}

// Decides which entries count as lines. Building a key and comparing a list with one must agree on
// this, or a cached menu would not be found again.
std::optional<std::string> menuLine(const ScriptValue& entry) {
  switch (entry.kind()) {
    case ScriptValue::Kind::Text: return entry.text();
    case ScriptValue::Kind::Integer:
    case ScriptValue::Kind::Real: return textualForm(entry);
    default: return std::nullopt;
  }
}

bool typeListAllows(const std::vector<std::string>& types, std::string_view menuType) {
  return types.empty() || std::find(types.begin(), types.end(), menuType) != types.end();
}

// The item most recently made, held with its menu so that it outlives the menu's leaving the stack.
struct ItemRef {
  // An index and not a pointer, because adding an item can move the others in memory. Items are
  // only appended during a build, so the index stays right.
  std::shared_ptr<Menu> menu;
  size_t index = 0;
  MenuItem* get() const { return menu ? &menu->items[index] : nullptr; }
};

// Compares without copying the list: a cache hit costs no allocation for text entries.
bool keyHoldsLines(const MenuCacheKey& key, const ScriptList& list) {
  size_t k = 0;
  for (const auto& entry : list) {
    if (entry.isText()) {
      if (k >= key.size() || key[k] != entry.text()) return false;
      ++k;
    } else if (auto line = menuLine(entry)) {
      if (k >= key.size() || key[k] != *line) return false;
      ++k;
    }
  }
  // Every entry matched, but the key may hold more lines: the list ("a") stops at k = 1 against
  // the key ("a", "b") and is no match.
  return k == key.size();
}

}  // namespace

std::vector<std::string> menuLines(const ScriptList& list) {
  std::vector<std::string> lines;
  lines.reserve(list.size());
  for (const auto& entry : list)
    if (auto line = menuLine(entry)) lines.push_back(std::move(*line));
  return lines;
}

MenuBuilder::MenuBuilder(HandlerCallService& calls, AppRecords& appRecords, Lifecycle& lifecycle, const AppletBundle& bundle,
                         MenuImages& images)
    : calls_(calls), appRecords_(appRecords), lifecycle_(lifecycle), images_(images), appletName_(bundle.name),
      loginItem_(LoginItem::forApplet(bundle)) {}

std::shared_ptr<Menu> MenuBuilder::menuFromMenuRawTextArray(const ScriptList& list, std::string_view menuType) {
  if (auto cached = findMenuFromCache(list)) return cached;
  MenuCacheKey key = menuLines(list);
  auto menu = menuWithArray(key, this, MenuAction::SelectMenu);
  remember(menu, std::move(key));
  // The cache already holds this same menu, so these items are stored with it and a later hit must
  // not add them again.
  addAutomaticItems(*menu, menuType);
  return menu;
}

std::shared_ptr<Menu> MenuBuilder::findMenuFromCache(const ScriptList& list) {
  for (size_t i = 0; i < prevMenuTextArray_.size() && i < prevMenuArray_.size(); ++i)
    if (keyHoldsLines(prevMenuTextArray_[i], list)) {
      // Taken before remember reorders the lists, after which index i may hold another menu.
      auto menu = prevMenuArray_[i];
      remember(menu, prevMenuTextArray_[i]);
      return menu;
    }
  return nullptr;
}

// Both parameters are by value because findMenuFromCache passes a key out of the very list that is
// erased from here.
void MenuBuilder::remember(std::shared_ptr<Menu> menu, MenuCacheKey key) {
  // The two lists move in step: index i of the keys is the key of menu i.
  for (size_t i = 0; i < prevMenuTextArray_.size(); ++i)
    if (prevMenuArray_[i] == menu || prevMenuTextArray_[i] == key) {
      prevMenuTextArray_.erase(prevMenuTextArray_.begin() + ptrdiff_t(i));
      prevMenuArray_.erase(prevMenuArray_.begin() + ptrdiff_t(i));
      // The next entry has moved into slot i. At i = 0 the unsigned index wraps, and the loop's
      // increment brings it back to 0.
      --i;
    }
  prevMenuTextArray_.insert(prevMenuTextArray_.begin(), std::move(key));
  prevMenuArray_.insert(prevMenuArray_.begin(), std::move(menu));
  // The front is the most recently used, so cutting the tail drops the oldest. A menu still shared
  // elsewhere lives on.
  if (prevMenuArray_.size() > kMenuCacheSize) {
    prevMenuArray_.resize(kMenuCacheSize);
    prevMenuTextArray_.resize(kMenuCacheSize);
  }
}

std::shared_ptr<Menu> MenuBuilder::menuWithArray(const std::vector<std::string>& lines, MenuTarget* delegate,
                                                 MenuAction action) {
  auto root = std::make_shared<Menu>();
  root->delegate = delegate;
  std::vector<std::shared_ptr<Menu>> stack{root};  // innermost last
  contextMenuX.clear();
  contextMenuY.clear();
  ItemRef last;
  int32_t maxWidth = 0, maxHeight = 0;
  std::optional<std::string> baseUrl;

  auto addItem = [&](std::string title) {
    Menu& menu = *stack.back();
    MenuItem item;
    item.title = std::move(title);
    item.action = action;
    item.target = delegate;
    menu.items.push_back(std::move(item));
    last = {stack.back(), menu.items.size() - 1};
  };

  for (const auto& line : lines) {
    auto match = matchDirective(line);
    if (!match) {
      addItem(line);
      continue;
    }
    MenuItem* item = last.get();
    switch (match->directive) {
      case Directive::ContextMenuX: contextMenuX = match->capture(1); break;
      case Directive::ContextMenuY: contextMenuY = match->capture(1); break;
      case Directive::ImageMaxWidth: maxWidth = integerFromText(match->capture(1)); break;
      case Directive::ImageMaxHeight: maxHeight = integerFromText(match->capture(1)); break;
      case Directive::FontSize: break;
      case Directive::BaseURL: baseUrl = match->capture(1); break;
      case Directive::Submenu: {
        // Without a last item, or too deep, the submenu hangs from nothing: its entries go into
        // it and are never shown.
        auto submenu = std::make_shared<Menu>();
        if (item && stack.size() < kMaxMenuDepth) item->submenu = submenu;
        stack.push_back(std::move(submenu));
        break;
      }
      case Directive::EndSubmenu:
        if (stack.size() > 1) stack.pop_back();
        break;
      case Directive::Disable:
        if (item) item->enabled = false;
        break;
      case Directive::State:
        if (auto state = stateFromText(match->capture(1)); state && item) item->state = *state;
        break;
      case Directive::Image: {
        if (!item) break;
        const std::string source = match->capture(2);
        auto image = images_.image(source, match->capture(1) == "icon", "a menu item");
        if (!image) break;
        image->setSizeWithMaxWidth(float(maxWidth), float(maxHeight));
        item->image = std::move(image);
        break;
      }
      case Directive::Tag:
        if (item) item->tag = integerFromText(match->capture(1));
        break;
      case Directive::Separator: stack.back()->items.push_back(MenuItem::separatorItem()); break;
      case Directive::Html:
        if (item) item->styledTitle = renderHtml(match->capture(1), baseUrl);
        break;
      case Directive::Title: addItem(match->capture(1)); break;
    }
  }
  return root;
}

void MenuBuilder::addAutomaticItems(Menu& menu, std::string_view menuType) {
  // An empty menu gets no leading line, so with all three automatic items and no others it reads
  // Launch, line, version, line, Quit.
  auto separateFromAbove = [&menu] {
    if (!menu.items.empty()) menu.items.push_back(MenuItem::separatorItem());
  };
  if (isAddLaunchAutomaticallyOnLoginMenuItem &&
      typeListAllows(addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray, menuType)) {
    separateFromAbove();
    const ScriptValue* name = findKey(appRecords_.currentAppInfoDic(), "localizedName");
    MenuItem item;
    item.title = fmt::format("Launch {} on Login", name && name->isText() ? name->text() : appletName_);
    item.action = MenuAction::ChooseLaunchAutomaticallyOnLogin;
    item.target = this;
    item.state = loginItem_.isLaunchAutomaticallyOnLogin() ? MenuItemState::On : MenuItemState::Off;
    menu.items.push_back(std::move(item));
  }
  if (isAddVersionMenuItem && typeListAllows(addVersionMenuItemTypeArray, menuType)) {
    separateFromAbove();
    MenuItem item;
    item.title = kVersionString;
    // Shown for information only: disabled, with no action and no target.
    item.enabled = false;
    menu.items.push_back(std::move(item));
  }
  if (isAddQuitMenuItem && typeListAllows(addQuitMenuItemMenuTypeArray, menuType)) {
    separateFromAbove();
    MenuItem item;
    item.title = "Quit";
    item.action = MenuAction::Quit;
    item.target = this;
    menu.items.push_back(std::move(item));
  }
}

void MenuBuilder::performMenuAction(MenuAction action, MenuItem& item) {
  switch (action) {
    case MenuAction::None: break;
    case MenuAction::SelectMenu: selectMenu(item); break;
    case MenuAction::ChooseLaunchAutomaticallyOnLogin: chooseLaunchAutomaticallyOnLogin(item); break;
    case MenuAction::Quit: lifecycle_.quit(); break;
  }
}

void MenuBuilder::selectMenu(const MenuItem& item) {
  calls_.callEventHandler("selectmenuitem", {ScriptValue(item.title), ScriptValue::integer(item.tag)});
}

void MenuBuilder::chooseLaunchAutomaticallyOnLogin(MenuItem& item) {
  // The check mark follows the choice even when the entry cannot be written.
  const bool enable = item.state != MenuItemState::On;
  // Mixed counts as not on, so choosing such an item turns it on.
  item.state = enable ? MenuItemState::On : MenuItemState::Off;
  loginItem_.setLaunchAutomaticallyOnLogin(enable);
}

void MenuBuilder::menuDidClose(Menu&, MenuClosing closing) {
  if (onMenuClosed) onMenuClosed();
  // A choice is told by its own event alone: a script that resets its state on a closing would
  // otherwise lose it just before the choice reaches it. A menu never shown did not close.
  if (closing == MenuClosing::WithoutChoice) calls_.callEventHandler("menudidclose", {});
}

}  // namespace quillet
