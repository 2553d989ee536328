-- Renders two seconds through one VST2 plug-in in Ardour's headless Lua
-- session tool, on the Dummy backend: white noise at -18 dBFS from Ardour's
-- own generator, then the plug-in, exported as WAV from the master bus.
--   ardour7-lua ardour-render.lua <bundle name|none> <session dir> <out dir> [index=value ...]
local plugname, dir, outdir = arg[1], arg[2], arg[3]
AudioEngine:set_backend("None (Dummy)", "Demolition", "Silence")
assert(create_session(dir, "render", 48000), "no session")

-- The bundle's code is <bundle>.so; Ardour lists it under the effect's own name.
local found = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.LXVST and p.path:sub(-(#plugname + 4)) == "/" .. plugname .. ".so" then
    found = p.name
    print("scanned", plugname, "as", p.name, "by", p.creator, "unique id", p.unique_id,
          "audio in", p.n_inputs:n_audio(), "out", p.n_outputs:n_audio())
  end
end

local track = Session:new_audio_track(2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
local noise = ARDOUR.LuaAPI.new_luaproc(Session, "ACE Noise")
assert(not noise:isnil(), "no noise generator")
assert(track:add_processor_by_index(noise, 0, nil, true) == 0, "noise not added")

if plugname ~= "none" then
  assert(found, "not among the scanned plug-ins: " .. plugname)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, found, ARDOUR.PluginType.LXVST, "")
  assert(not proc:isnil(), "plug-in did not load")
  assert(track:add_processor_by_index(proc, 1, nil, true) == 0, "plug-in not added")
  local insert = proc:to_insert()
  print("loaded", proc:name(), "audio in", insert:input_streams():n_audio(), "out", insert:output_streams():n_audio(),
        "parameters", insert:plugin(0):parameter_count())
  for i = 4, #arg do
    local index, value = arg[i]:match("^(%d+)=([%d.]+)$")
    assert(index, "parameter must be index=value: " .. arg[i])
    assert(ARDOUR.LuaAPI.set_processor_param(proc, tonumber(index), tonumber(value)), "cannot set " .. arg[i])
    print("set", index, value)
  end
end

local export = Session:simple_export()
export:set_folder(outdir)
export:set_name(plugname)
export:set_range(0, 96000)
assert(export:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV preset")  -- "WAV @ session-rate"
print("export", export:run_export())
close_session()
