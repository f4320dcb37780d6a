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

-- The dummy backend's input signal: a sine of fixed frequency (its first input 1 kHz), so that
-- every engine start (create, reopen) feeds the plug-in the same tone. The backend's plain
-- "Sine Wave" picks another period for each start, and the clipped tone's peak moves with it.
local SINE_DEVICE = "^Sine Wave 1K"

local function start_engine()
  ARDOUR.config():set_hide_dummy_backend(false)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  if backend:isnil() then return false, "no dummy backend" end
  local names, device = {}, nil
  for d in backend:enumerate_devices():iter() do
    names[#names + 1] = d.name
    if not device and d.name:find(SINE_DEVICE) then device = d.name end
  end
  if not device then
    return false, "the dummy backend lists no fixed-frequency sine (" .. table.concat(names, ", ") .. ")"
  end
  backend:set_device_name(device)
  if AudioEngine:start(false) ~= 0 then return false, "the engine did not start on " .. device end
  print("RESULT SIGNAL " .. device)
  return true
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

-- Waits until the engine has processed count more samples (the engine's time, which a loaded
-- machine stretches, not the wall clock's); an error when the engine stands.
local function wait_samples(count)
  local target = AudioEngine:processed_samples() + count
  local stood, last = 0, AudioEngine:processed_samples()
  while AudioEngine:processed_samples() < target do
    ARDOUR.LuaAPI.usleep(10000)
    local now = AudioEngine:processed_samples()
    stood = now == last and stood + 1 or 0
    last = now
    if stood >= 3000 then error("the engine processed nothing for 30 s") end
  end
end

-- The track's output peak, in dBFS: the highest level the meter saw over windows of a quarter
-- of a second of audio (in engine samples), once two windows in a row agree (the plug-in has
-- taken its new values and passed their smoothing). The meter's held maximum is reset for each
-- window; the reset lands at the next cycle, hence the margin of a few cycles. (Ardour 7's
-- headless exporter corrupts its own heap over repeated exports, with or without plug-ins, so
-- the rendered level is read from the meter instead.)
local WINDOW = rate // 4
local MARGIN = 4 * 1024
local function rendered_peak(track)
  local meter = track:peak_meter()
  local last
  for _ = 1, 40 do
    meter:reset_max()
    wait_samples(WINDOW + MARGIN)
    local level = meter:meter_level(0, ARDOUR.MeterType.MeterMaxPeak)
    if last and math.abs(level - last) < 0.01 then return level end
    last = level
  end
  error(string.format("the track's peak did not settle in 40 windows (last %.2f dBFS)", last))
end

-- Rolls the transport; whether it rolls within two seconds of engine time.
local function roll()
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  for _ = 1, 20 do
    if Session:transport_rolling() then return true end
    wait_samples(rate // 10)
  end
  return Session:transport_rolling()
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
  local started, why_not = start_engine()
  if not started then return fail(why_not) end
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

  print("RESULT ROLLING " .. tostring(roll()))
  local before = rendered_peak(track)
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
  local started, why_not = start_engine()
  if not started then return fail(why_not) end
  if not load_session(folder .. "/session", session_name) then return fail("session not loaded") end
  local track = Session:route_by_name("Tone")
  if track:isnil() then return fail("no track") end
  local proc = find_plugin(track)
  if not proc then return fail("plug-in missing after reopening") end
  report(proc)
  print("RESULT ROLLING " .. tostring(roll()))
  print(string.format("RESULT PEAK_REOPENED %.2f", rendered_peak(track)))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  close_session()
  print("RESULT CLOSED")
end

local ok, err = xpcall(phase == "create" and create or reopen, debug.traceback)
if not ok then fail(tostring(err)) end
io.stdout:flush()
os.exit(ok and 0 or 1, false)
