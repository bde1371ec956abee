-- Inbox: the files of a folder in a menu, kept up to date by a folder watch; choosing one opens
-- it. The folder is ~/Inbox unless the dictionary store says otherwise; under the control channel:
--   {"op":"send","class":"Dict","event":"SetV","param":["inbox","folder","/home/me/Downloads"]}

local function folder()
  return quillet.DictgetValue{"inbox", "folder", os.getenv("HOME") .. "/Inbox"}
end

-- One argument for the shell, whatever the text holds.
local function quoted(text)
  return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function files()
  local names = {}
  local listing = io.popen("ls -A -- " .. quoted(folder()) .. " 2>/dev/null")
  for name in listing:lines() do names[#names + 1] = name end
  listing:close()
  table.sort(names)
  return names
end

local function show()
  local names = files()
  -- File names are data: quillet.menuText keeps "---disable" an item, not a directive.
  local lines = {}
  for _, name in ipairs(names) do lines[#lines + 1] = quillet.menuText(name) end
  if #lines == 0 then lines = {"(empty)", "---disable"} end
  return {menubaritemtitle = "📥 " .. #names, menuitemlist = lines, fseventfolderlist = {folder()}}
end

function doRun(activeApp, me)
  return show()
end

function doFSEvent(paths, activeApp, me)
  return show()
end

function doSelectMenuItem(title, tag, activeApp, me)
  -- The file is handed to xdg-open as one argument; no shell reads it.
  return {command = {commandpath = "/usr/bin/xdg-open", argvlist = {folder() .. "/" .. title}}}
end
