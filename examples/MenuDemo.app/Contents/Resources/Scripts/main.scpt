-- MenuDemo: a status item whose menu shows each kind of entry; choosing a colour retitles the
-- item, "Show Context Menu" opens a menu in the middle of the screen, and a right click pops up a
-- small menu under the item. The automatic login, version and Quit items go into the main menu only.

local function mainMenu()
  return {
    "Say Hello", "---tag 1",
    "Colours", "---submenu",
      "Red", "---tag 11",
      "Green", "---tag 12", "---state on",
      "Blue", "---tag 13",
    "---end submenu",
    "---separatorItem",
    "Show Context Menu", "---tag 2",
    "Styled", "---html <b>Bold</b> and <font color=\"#c00\">red</font>",
    "Not Available", "---disable",
  }
end

function doRun(activeApp, me)
  return {
    autoaddquitmenuitemmenutype = {"Menu"},
    autoaddversionmenuitemmenutype = {"Menu"},
    autoaddlaunchonloginmenuitemmenutype = {"Menu"},
    menubaritemtitle = "Menus",
    menubaritemtooltip = "Quillet menu demo",
    menuitemlist = mainMenu(),
  }
end

function doSelectMenuItem(title, tag, activeApp, me)
  quillet.NSLog("chose " .. title .. " (tag " .. tag .. ")")
  if tag == 2 then
    return {contextmenuitemlist = {
      "---contextMenuPositionX center", "---contextMenuPositionY center",
      "Copy", "---tag 21", "Paste", "---tag 22",
    }}
  elseif tag >= 11 and tag <= 13 then
    return {menubaritemtitle = title}
  end
end

function doRightClickMenuBarItem(activeApp, me)
  return {popupmenuitemlist = {"Pop-up One", "Pop-up Two"}}
end
