-- Writes the session of the Ardour GUI test (run by ardour_editor.py in Ardour's headless Lua
-- host): <folder> <name> <plug-in name>. The dummy backend's pink noise feeds two tracks
-- ("Noise 1", "Noise 2") that monitor their input, each holding the plug-in first in its chain.
-- Prints "RESULT EDITOR <track> <route id> <processor id>" for each and "RESULT SAVED".

local args = {...}
if #args == 0 and arg then args = arg end
local folder, name, plugin_name = args[1], args[2], args[3]

local function run()
  ARDOUR.config():set_hide_dummy_backend(false)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  if backend:isnil() then error("no dummy backend") end
  backend:set_device_name("Pink Noise")
  if AudioEngine:start(false) ~= 0 then error("the engine did not start") end
  if not create_session(folder, name, 48000) then error("no session") end
  local tracks = {}
  for i = 1, 2 do
    local track_name = "Noise " .. i
    local track = Session:new_audio_track(1, 2, nil, 1, track_name, -1, ARDOUR.TrackMode.Normal, true):front()
    track:input():audio(0):disconnect_all()
    track:input():audio(0):connect("system:capture_" .. i)
    track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
    tracks[#tracks + 1] = track
    local proc = ARDOUR.LuaAPI.new_plugin(Session, plugin_name, ARDOUR.PluginType.VST3, "")
    if proc:isnil() then error("plug-in not found: " .. plugin_name) end
    if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then error("plug-in not added") end
    print(string.format("RESULT EDITOR %s %s %s", track_name:gsub(" ", "_"), track:to_stateful():id():to_s(), proc:to_stateful():id():to_s()))
  end
  -- A real-time control takes its value in the process thread: the session is saved once every
  -- track monitors its input (saved earlier, a track can be left silent).
  for _, track in ipairs(tracks) do
    local waited = 0
    while track:monitoring_control():get_value() ~= ARDOUR.MonitorChoice.MonitorInput do
      if waited >= 10000 then error("a track does not take its input monitoring") end
      ARDOUR.LuaAPI.usleep(10000)
      waited = waited + 10
    end
  end
  Session:save_state("", false, false, false, false, false)
  print("RESULT SAVED")
  close_session()
end

local ok, err = xpcall(run, debug.traceback)
if not ok then print("RESULT FAIL " .. tostring(err)) end
io.stdout:flush()
os.exit(ok and 0 or 1, false)
