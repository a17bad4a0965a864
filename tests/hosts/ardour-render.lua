-- Headless Ardour 7 (ardour7-lua) with an LV2 plug-in on a track: the Dummy
-- backend's "Sine Wave" input, monitored through the track and the master
-- bus, exported for 2 s as a 32-bit float WAV file $SESS/export/$MODE.wav.
--
--   MODE=dry       a new session $SESS with the plug-in PID on the track,
--                  deactivated: Ardour passes the audio by it, on the same
--                  channels as through it
--   MODE=rack      a new session $SESS with the plug-in PID on the track,
--                  loaded from the LV2 preset labelled PRESET; saved after
--                  the export
--   MODE=reopened  the saved session $SESS loaded again
--   MODE=preset    a new session $SESS with the plug-in PID on the track,
--                  the preset labelled PRESET then loaded into it while the
--                  engine runs (as a user picks it from the preset menu); the
--                  values of a few switches are printed before and after;
--                  saved after the export
--   MODE=automate  a new session $SESS with the plug-in PID on the track,
--                  Delay and Reverb switched off, and an automation lane in
--                  Play that takes the knob labelled AUTOMATE (default
--                  "Output") from its lowest value at the start to its
--                  highest at the end of the export
--   MODE=none      a new session $SESS with the same track and no plug-in,
--                  saved after the export like rack: the baseline for how
--                  often Ardour itself aborts
--
-- Environment: SESS, MODE, PID (plug-in URI, or the VST3's class id with
-- PTYPE=VST3: the headless tool finds a VST3 only in the plug-in cache that
-- ardour-vst3-scanner writes into $HOME/.cache/ardour7/vst), PRESET, DEVICE (the Dummy
-- backend's input, "Sine Wave" unless set), EXPORT_PRESET (the id
-- of a float WAV export preset in $HOME/.config/ardour7/export), LV2_PATH
-- with the plug-in's bundle (and the preset's, for MODE=rack).
--
-- One export per run (a second export from the same exporter writes an
-- empty file), and nothing of Ardour's is ever collected: a track collected
-- after its session touches the freed session (valgrind shows it), and
-- collecting an exporter is where Ardour 7.3 most often trips over its
-- damaged export objects. So the collector is stopped and the run ends with
-- os.exit, before the Lua state would be closed.
collectgarbage ("stop")

local mode = assert (os.getenv ("MODE"), "MODE not set")
local dir = assert (os.getenv ("SESS"), "SESS not set")
local exportPreset = assert (os.getenv ("EXPORT_PRESET"), "EXPORT_PRESET not set")

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
backend:set_device_name (os.getenv ("DEVICE") or "Sine Wave")

local function fail (message)
  print ("ardour-render: " .. message)
  os.exit (1)
end

-- Prints what Ardour holds for a few switches of the plug-in. Control
-- number i is the plug-in's port nth_parameter (i): the same number for a
-- VST3, not for an LV2 (its audio ports come first).
local function show (proc, when)
  local plug = proc:to_insert ():plugin (0)
  for i = 0, plug:parameter_count () - 1 do
    local port = plug:nth_parameter (i, true)
    local label = plug:parameter_label (port)
    if label == "Duck" or label == "Chorus On" or label == "Delay On" or label == "Reverb On" then
      print (when .. ": " .. label .. " = " .. tostring (ARDOUR.LuaAPI.get_processor_param (proc, i)))
    end
  end
end

local track
if mode == "reopened" then
  if not load_session (dir, "sess") then fail ("load_session failed") end
  track = Session:route_by_name ("t1")
  if track:isnil () then fail ("track t1 missing") end
  local proc = track:nth_plugin (0)
  if proc:isnil () then fail ("plug-in missing after reopening") end
  print ("restored: " .. proc:name () .. ", active: " .. tostring (proc:active ()))
  show (proc, "reopened")
else
  if not create_session (dir, "sess", 48000) then fail ("create_session failed") end
  track = Session:new_audio_track (1, 2, nil, 1, "t1", -1, ARDOUR.TrackMode.Normal, true):front ()
  track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  if mode ~= "none" then
    local pid = assert (os.getenv ("PID"), "PID not set")
    local preset = mode == "rack" and (os.getenv ("PRESET") or "") or ""
    local ptype = ARDOUR.PluginType[os.getenv ("PTYPE") or "LV2"]
    local proc = ARDOUR.LuaAPI.new_plugin (Session, pid, ptype, preset)
    if proc:isnil () then fail ("plug-in not found: " .. pid) end
    if not track:add_processor_by_index (proc, 0, nil, true) then fail ("add_processor failed") end
    if mode == "dry" then proc:deactivate () end
    print ("inserted: " .. proc:name () .. ", active: " .. tostring (proc:active ()))
    show (proc, "inserted")
    if mode == "preset" then
      local plug = proc:to_insert ():plugin (0)
      local record = plug:preset_by_label (os.getenv ("PRESET") or "")
      if not record then fail ("preset not found: " .. tostring (os.getenv ("PRESET"))) end
      if not plug:load_preset (record) then fail ("load_preset failed") end
      show (proc, "after")
    end
    if mode == "automate" then
      local plug = proc:to_insert ():plugin (0)
      local want = os.getenv ("AUTOMATE") or "Output"
      local port
      for i = 0, plug:parameter_count () - 1 do
        local p = plug:nth_parameter (i, true)
        local label = plug:parameter_label (p)
        if label == "Delay On" or label == "Reverb On" then ARDOUR.LuaAPI.set_processor_param (proc, i, 0) end
        if label == want then port = p end
      end
      if not port then fail ("no knob labelled " .. want) end
      local control = proc:to_automatable ():automation_control (
        Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
      local lane = control:alist ()
      lane:add (Temporal.timepos_t (0), control:lower (), false, true)
      lane:add (Temporal.timepos_t (96000), control:upper (), false, true)
      control:set_automation_state (ARDOUR.AutoState.Play)
      print ("automated: " .. want .. " from " .. tostring (control:lower ()) .. " to " .. tostring (control:upper ()))
    end
  end
end

local e = Session:simple_export ()
e:set_folder (dir .. "/export")
e:set_name (mode)
e:set_range (0, 96000)
if not e:set_preset (exportPreset) then fail ("export preset not found: " .. exportPreset) end
if not e:run_export () then fail ("export failed") end
print ("exported: " .. mode)

if mode == "rack" or mode == "preset" or mode == "none" then
  if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("save_state failed") end
  print ("saved")
end
close_session ()
-- The engine's thread must not run on while exit destroys the libraries.
AudioEngine:stop (false)
os.exit (0)
