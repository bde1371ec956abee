-- Stamp: Ctrl+Alt+T takes a time stamp. The stamps are kept in the dictionary store (the newest
-- first) and shown in the menu; choosing one copies it to the clipboard.

local function stamps()
  return quillet.DictgetList{"stamp", "stamps"}
end

local function show()
  local list = stamps()
  local lines = {}
  for i = 1, math.min(#list, 5) do lines[#lines + 1] = quillet.menuText(list[i]) end
  if #lines == 0 then lines = {"Press Ctrl+Alt+T", "---disable"} end
  return {menubaritemtitle = "⏱ " .. (list[1] or "–"), menuitemlist = lines}
end

function doRun(activeApp, me)
  local settings = show()
  settings.hotkeylist = {{name = "Stamp", keychar = "t", modifierkeylist = {"ctrl", "alt"}}}
  return settings
end

function doHotKeyStamp(activeApp, me)
  quillet.DictHandleList{"stamp", "stamps", "unshift", os.date("%Y-%m-%d %H:%M:%S")}
  return show()
end

function doSelectMenuItem(title, tag, activeApp, me)
  quillet.setClipboardText(title)
end
