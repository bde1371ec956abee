-- Inbox: the files of a folder in a menu, kept up to date by a folder watch; choosing one opens
-- it. The folder is ~/Inbox unless the dictionary store says otherwise; under the control channel:
--   {"op":"send","class":"Dict","event":"SetV","param":["inbox","folder","/home/me/Downloads"]}

local function folder()
  return quillet.DictgetValue{"inbox", "folder", os.getenv("HOME") .. "/Inbox"}
end

-- The runtime lists the folder itself: every name arrives whole, whatever it holds (a newline,
-- a quote), where a listing read from a program's output would split it.
local function files()
  local names = quillet.textPath{"contentsofdirectory", folder()}
  if names == missing then return {} end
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
