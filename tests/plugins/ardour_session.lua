-- An Ardour session with one stereo track into the master bus and one
-- plug-in on it at the given values (control ports in order). For ardour7-lua.
--   ardour7-lua ardour_session.lua DIR NAME RATE PLUGIN LV2|LADSPA VALUE...
-- PLUGIN: an LV2 URI or a LADSPA unique ID.
local dir, name, rate, plugin, kind = arg[1], arg[2], tonumber(arg[3]), arg[4], arg[5]
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
s = create_session(dir, name, rate)
assert(s, "cannot create the session")
track = s:new_audio_track(2, 2, nil, 1, "clip", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
-- Connected here, not left to the session's auto-connect thread, which may
-- not have run when the session is saved.
out, master = track:output(), s:master_out():input()
out:disconnect_all(nil)
for c = 0, 1 do out:audio(c):connect(master:audio(c):name()) end
p = ARDOUR.LuaAPI.new_plugin(s, plugin, kind == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.LADSPA, "")
assert(not p:isnil(), "no plug-in " .. plugin)
track:add_processor_by_index(p, 0, nil, true)
for i = 6, #arg do ARDOUR.LuaAPI.set_processor_param(p, i - 6, tonumber(arg[i])) end
s:save_state("", false, false, false, false, false)
-- Lua's references to the session's objects go before the session: left to
-- the interpreter's exit, they are freed after the engine (a crash or
-- "double free or corruption" in Ardour's ports).
out, master, track, p, s = nil, nil, nil, nil, nil
collectgarbage()
close_session()
