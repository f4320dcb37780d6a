-- A headless Ardour session around one VST3 plug-in (run by ardour_session.cmake):
--   create <folder> <plug-in name> <setup> <change>
--     a session on the dummy backend whose sine input feeds a track holding the plug-in;
--     applies <setup> ("Label=value,Label=value", plug-in values), rolls and reads the track's
--     peak, applies <change> the same way, reads the peak again and saves.
--   reopen <folder> <plug-in name>
--     loads the saved session and reports the plug-in's parameter values and the peak again.
-- Lines starting with "RESULT " are what the driver reads.

local args = {...}
if #args == 0 and arg then args = arg end
local phase, folder, plugin_name, setup, change = args[1], args[2], args[3], args[4] or "", args[5] or ""
local session_name = "realhost"
local rate = 48000

local function fail(message)
  print("RESULT FAIL " .. message)
end

local function start_engine()
  ARDOUR.config():set_hide_dummy_backend(false)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  if backend:isnil() then return false end
  backend:set_device_name("Sine Wave")
  return AudioEngine:start(false) == 0
end

local function find_plugin(track)
  local i = 0
  while true do
    local proc = track:nth_plugin(i)
    if proc:isnil() then return nil end
    if proc:display_name() == plugin_name then return proc end
    i = i + 1
  end
end

local function parameters(proc)
  local plug = proc:to_insert():plugin(0)
  local list = {}
  for i = 0, plug:parameter_count() - 1 do
    if plug:parameter_is_input(i) and plug:parameter_is_control(i) then
      local _, t = plug:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
      list[#list + 1] = {index = i, label = t[2].label}
    end
  end
  return list
end

-- The track's output peak while the transport rolls, in dBFS: the highest of several meter
-- readings taken after the plug-in had time to take its new values. (Ardour 7's headless
-- exporter corrupts its own heap over repeated exports, with or without plug-ins, so the
-- rendered level is read from the meter instead.)
local function rendered_peak(track)
  ARDOUR.LuaAPI.usleep(1000000)
  local peak = -200
  for k = 1, 8 do
    ARDOUR.LuaAPI.usleep(50000)
    local level = track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
    if level > peak then peak = level end
  end
  return peak
end

-- Sets "Label=value,..." on the plug-in's controls.
local function apply(proc, assignments)
  for label, value in string.gmatch(assignments, "([^=,]+)=([^,]+)") do
    local target
    for _, p in ipairs(parameters(proc)) do
      if p.label == label then target = p.index end
    end
    if not target then return false, "no parameter " .. label end
    if not ARDOUR.LuaAPI.set_processor_param(proc, target, tonumber(value)) then
      return false, "parameter not set: " .. label
    end
  end
  return true
end

local function report(proc)
  for _, p in ipairs(parameters(proc)) do
    local value = ARDOUR.LuaAPI.get_processor_param(proc, p.index, true)
    print(string.format("RESULT PARAM %s %.6f", p.label, value))
  end
end

local function create()
  if not start_engine() then return fail("no engine") end
  if not create_session(folder .. "/session", session_name, rate) then return fail("no session") end
  local track = Session:new_audio_track(1, 2, nil, 1, "Tone", -1, ARDOUR.TrackMode.Normal, true):front()
  track:input():audio(0):disconnect_all()
  track:input():audio(0):connect("system:capture_1")
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

  local proc = ARDOUR.LuaAPI.new_plugin(Session, plugin_name, ARDOUR.PluginType.VST3, "")
  if proc:isnil() then return fail("plug-in not found: " .. plugin_name) end
  if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then return fail("plug-in not added") end

  local ready, reason = apply(proc, setup)
  if not ready then return fail(reason) end

  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  local before = rendered_peak(track)
  print("RESULT ROLLING " .. tostring(Session:transport_rolling()))
  print(string.format("RESULT PEAK_BEFORE %.2f", before))

  local changed, why = apply(proc, change)
  if not changed then return fail(why) end
  local after = rendered_peak(track)
  print(string.format("RESULT PEAK_AFTER %.2f", after))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  report(proc)

  Session:save_state("", false, false, false, false, false)
  print("RESULT SAVED")
  close_session()
  print("RESULT CLOSED")
end

local function reopen()
  if not start_engine() then return fail("no engine") end
  if not load_session(folder .. "/session", session_name) then return fail("session not loaded") end
  local track = Session:route_by_name("Tone")
  if track:isnil() then return fail("no track") end
  local proc = find_plugin(track)
  if not proc then return fail("plug-in missing after reopening") end
  report(proc)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  print(string.format("RESULT PEAK_REOPENED %.2f", rendered_peak(track)))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  close_session()
  print("RESULT CLOSED")
end

local ok, err = xpcall(phase == "create" and create or reopen, debug.traceback)
if not ok then fail(tostring(err)) end
io.stdout:flush()
os.exit(ok and 0 or 1, false)
