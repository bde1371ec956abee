-- Pomodoro: work, then rest, counted down in the panel. The lengths (in seconds) live in the
-- dictionary store, so they survive a new version of this script; under the control channel:
--   {"op":"send","class":"Dict","event":"SetV","param":["pomodoro","workSeconds",1500]}

property.done = property.done or 0   -- pomodoros finished, kept in this file

local phase, left = "idle", 0        -- "idle", "work" or "rest"; seconds left

local function setting(key, default)
  return quillet.DictgetValue{"pomodoro", key, default}
end

local function title()
  if phase == "idle" then return "🍅 " .. property.done end
  return string.format("%s %d:%02d", phase == "work" and "🍅" or "☕", left // 60, left % 60)
end

local function show(extra)
  local settings = {
    menubaritemtitle = title(),
    menuitemlist = {phase == "idle" and "Start" or "Stop", "Finished: " .. property.done, "---disable",
                    "Reset the count"},
  }
  for key, value in pairs(extra or {}) do settings[key] = value end
  return settings
end

function doRun(activeApp, me)
  return show()
end

function doSelectMenuItem(title, tag, activeApp, me)
  if title == "Start" then
    phase, left = "work", setting("workSeconds", 25 * 60)
    return show{idlesec = 1}
  elseif title == "Stop" then
    phase = "idle"
    return show{idlesec = 0}
  elseif title == "Reset the count" then
    property.done = 0
  end
  return show()
end

function doIdle(activeApp, me)
  left = left - 1
  if left > 0 then return {menubaritemtitle = title()} end
  if phase == "work" then
    property.done = property.done + 1
    phase, left = "rest", setting("restSeconds", 5 * 60)
    quillet.NSLog("pomodoro " .. property.done .. " finished; rest")
    return show()
  end
  phase = "idle"
  return show{idlesec = 0}
end
