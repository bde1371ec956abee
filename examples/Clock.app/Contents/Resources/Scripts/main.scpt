-- Clock: shows the time as its title, ticks once a second, counts its ticks over every run
-- (property values are stored back into this file when it quits), and quits after ten seconds.

property.ticks = property.ticks or 0

function doRun(activeApp, me)
  quillet.NSLog("Clock starts; it ticked " .. property.ticks .. " times in earlier runs")
  return {idlesec = 1, quitaftersec = 10, menubaritemtitle = os.date("%H:%M:%S")}
end

function doIdle(activeApp, me)
  property.ticks = property.ticks + 1
  local now = os.date("%H:%M:%S")
  quillet.NSLog(string.format("tick %d at %s", property.ticks, now))
  return {menubaritemtitle = now}
end

function doQuit(activeApp, me)
  quillet.NSLog("Clock quits after " .. property.ticks .. " ticks in all")
end
