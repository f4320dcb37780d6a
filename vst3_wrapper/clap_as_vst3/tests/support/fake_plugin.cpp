/*
 * Implements a complete CLAP entry, factory and plug-in inside the test program, driven by two
 * globals: config says how to answer and record keeps what was called. The callbacks are lambdas
 * without captures, as tables of C function pointers need, so plug-in instances share both
 * globals. A caller goes from the entry to the factory, from there to a heap-allocated plug-in,
 * and through its get_extension to the extension tables. Those tables are filled by position, so a
 * function must stay in the slot that CLAP's struct gives it. Call reset() first, then adjust
 * config, then create the plug-in.
 */
#include "support/fake_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace fake {

Config config;
Record record;

namespace {

const char* const kFeatures[] = {"audio-effect", "distortion", "limiter", "mono", "stereo", nullptr};
const clap_plugin_descriptor_t kDescriptor{CLAP_VERSION_INIT, "org.example.fake", "Fake Clipper", "Example",
                                           "https://example.invalid", nullptr, nullptr, "2.0", "", kFeatures};

// Returns a pointer into config.params, or null for an unknown id; with duplicate ids the first
// entry wins. The pointer is good until the vector changes, so callers use it at once and do not
// keep it.
Param* find(clap_id id) {
  for (auto& p : config.params) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Applies parameter values as soon as they are read, whatever their time stamp, so with several
// values for one id the last one stands. The record is cleared first and thus holds one call's
// events; a null list just empties it.
void apply_input_events(const clap_input_events_t* in) {
  record.inputEvents.clear();
  for (std::uint32_t i = 0; in && i < in->size(in); ++i) {
    const auto* h = in->get(in, i);
    const auto* b = reinterpret_cast<const std::uint8_t*>(h);
    // The header's size counts the whole event, so this copy keeps the payload behind the header
    // too. An event for an unknown parameter is recorded here but changes nothing below.
    record.inputEvents.emplace_back(b, b + h->size);
    if (h->type == CLAP_EVENT_PARAM_VALUE) {
      const auto* pv = reinterpret_cast<const clap_event_param_value_t*>(h);
      if (Param* p = find(pv->param_id)) p->value = pv->value;
    }
  }
}

// Sends the queued events in the order the test listed them and then empties the queue, so they go
// out once, with whichever call comes first, process or flush.
void push_output_events(const clap_output_events_t* out) {
  for (const auto& e : config.outputEvents) out->try_push(out, reinterpret_cast<const clap_event_header_t*>(e.data()));
  config.outputEvents.clear();
}

const clap_plugin_params_t kParams{
    [](const clap_plugin_t*) { return static_cast<std::uint32_t>(config.params.size()); },
    [](const clap_plugin_t*, std::uint32_t index, clap_param_info_t* info) {
      if (index >= config.params.size()) return false;
      const auto& p = config.params[index];
      std::memset(info, 0, sizeof *info);
      info->id = p.id;
      info->flags = p.flags;
      // A non-null value that differs per parameter (0x100 for index 0, 0x101 for index 1), so a
      // test can tell cookies apart. It is a marker and must not be dereferenced; events are
      // matched by id.
      info->cookie = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x100 + index));
      std::snprintf(info->name, sizeof info->name, "%s", p.name.c_str());
      std::snprintf(info->module, sizeof info->module, "%s", p.module.c_str());
      info->min_value = p.min;
      info->max_value = p.max;
      info->default_value = p.def;
      return true;
    },
    [](const clap_plugin_t*, clap_id id, double* value) {
      const Param* p = find(id);
      if (!p) return false;
      *value = p->value;
      return true;
    },
    [](const clap_plugin_t*, clap_id id, double value, char* out, std::uint32_t size) {
      const Param* p = find(id);
      if (!p) return false;
      // Gain at -6 reads "-6.0 dB". For other parameters the unit is empty but the space stays, so
      // Mode at 1 reads "1.0 " with a trailing blank.
      std::snprintf(out, size, "%.1f %s", value, p->name == "Gain" ? "dB" : "");
      return true;
    },
    [](const clap_plugin_t*, clap_id id, const char* text, double* value) {
      if (!find(id) || !text || !*text) return false;
      char* end = nullptr;
      *value = std::strtod(text, &end);
      // strtod stops at the first character that is not part of a number, so "12 dB" gives 12 and
      // is accepted, while "abc" consumes nothing and is refused.
      return end != text;
    },
    [](const clap_plugin_t*, const clap_input_events_t* in, const clap_output_events_t* out) {
      ++record.flushes;
      apply_input_events(in);
      push_output_events(out);
    }};

const clap_plugin_state_t kState{
    [](const clap_plugin_t*, const clap_ostream_t* stream) {
      // The saved form is text such as "FAKE 1=0.000000 2=1.000000". std::to_string writes six
      // decimals, so a finer value comes back rounded.
      std::string text = "FAKE";
      for (const auto& p : config.params) text += " " + std::to_string(p.id) + "=" + std::to_string(p.value);
      return stream->write(stream, text.data(), text.size()) == static_cast<std::int64_t>(text.size());
    },
    [](const clap_plugin_t*, const clap_istream_t* stream) {
      std::string text;
      // The small buffer makes loading take several reads: the 26 characters of the default state
      // need at least four, and a further read returning 0 ends the loop. A pair may be split
      // between reads, hence parsing waits for the whole text.
      char buffer[7];
      while (true) {
        const auto n = stream->read(stream, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
      }
      if (text.rfind("FAKE", 0) != 0) return false;
      record.loadedState = text;
      // Position 4 is the blank after "FAKE", and at rests on the blank before a pair on each
      // round. For "FAKE 1=0.000000 2=1.000000" eq is 6 and next is 15, so the id is the one
      // character at 5 and the value the eight from 7 on.
      std::size_t at = 4;
      while (at < text.size()) {
        const auto eq = text.find('=', at);
        const auto next = text.find(' ', at + 1);
        if (eq == std::string::npos) break;
        const auto id = static_cast<clap_id>(std::stoul(text.substr(at + 1, eq - at - 1)));
        // For the last pair next is npos, which makes the count huge; substr cuts it at the end of
        // the text. Ids that config does not have are skipped.
        if (Param* p = find(id)) p->value = std::stod(text.substr(eq + 1, next - eq - 1));
        at = next == std::string::npos ? text.size() : next;
      }
      return true;
    }};

const clap_plugin_audio_ports_t kAudioPorts{
    [](const clap_plugin_t*, bool) { return 1u; },
    [](const clap_plugin_t*, std::uint32_t index, bool input, clap_audio_port_info_t* info) {
      if (index != 0) return false;
      std::memset(info, 0, sizeof *info);
      info->id = input ? 0 : 1;
      std::snprintf(info->name, sizeof info->name, "%s", input ? "Main In" : "Main Out");
      info->flags = CLAP_AUDIO_PORT_IS_MAIN | (config.supports64 ? std::uint32_t{CLAP_AUDIO_PORT_SUPPORTS_64BITS} : 0u);
      info->channel_count = input ? config.inputChannels : config.outputChannels;
      // Only one and two channels have a named type; other counts report a null type, so readers
      // must allow for that.
      info->port_type = info->channel_count == 2 ? "stereo" : info->channel_count == 1 ? "mono" : nullptr;
      info->in_place_pair = CLAP_INVALID_ID;
      return true;
    }};

// Takes a request list as a whole or not at all: the first loop logs and checks the requests, and
// the second changes the channel counts once all have passed. A refused list leaves config as it
// was.
const clap_plugin_configurable_audio_ports_t kConfigurable{
    nullptr,
    [](const clap_plugin_t*, const clap_audio_port_configuration_request* requests, std::uint32_t count) {
      std::string call;
      bool accepted = true;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::string type = requests[i].port_type ? requests[i].port_type : "";
        call += std::string(requests[i].is_input ? "in" : "out") + std::to_string(requests[i].port_index) + ":" + type +
                ":" + std::to_string(requests[i].channel_count) + " ";
        if (std::find(config.acceptedTypes.begin(), config.acceptedTypes.end(), type) == config.acceptedTypes.end()) {
          accepted = false;
        }
      }
      // Logged before the verdict, so refused lists show up as well. A mono pair reads "in0:mono:1
      // out0:mono:1 ", with a blank after each request.
      record.configurationCalls.push_back(call);
      if (!accepted) return false;
      for (std::uint32_t i = 0; i < count; ++i) {
        (requests[i].is_input ? config.inputChannels : config.outputChannels) = requests[i].channel_count;
      }
      return true;
    }};

const clap_plugin_latency_t kLatency{[](const clap_plugin_t*) { return config.latency; }};
const clap_plugin_tail_t kTail{[](const clap_plugin_t*) { return config.tail; }};
const clap_plugin_render_t kRender{[](const clap_plugin_t*) { return config.hardRealtime; },
                                   [](const clap_plugin_t*, clap_plugin_render_mode mode) {
                                     record.renderMode = mode;
                                     return true;
                                   }};
const clap_plugin_timer_support_t kTimer{[](const clap_plugin_t*, clap_id id) { record.timerCalls.push_back(id); }};
const clap_plugin_track_info_t kTrackInfo{[](const clap_plugin_t*) {
  const auto* ext = static_cast<const clap_host_track_info_t*>(
      record.host->get_extension(record.host, CLAP_EXT_TRACK_INFO));
  // The && skips the query when the host lacks the extension, so trackInfoFetched turns false and
  // trackInfo keeps its earlier content.
  record.trackInfoFetched = ext && ext->get(record.host, &record.trackInfo);
}};

// Logs the calls whose order matters to the tests. Size adjustment caps at 640x480, so 900x700
// becomes 640x480 and 300x200 stays. set_size is logged without altering guiWidth and guiHeight,
// so get_size goes on reporting the configured size.
const clap_plugin_gui_t kGui{
    [](const clap_plugin_t*, const char* api, bool floating) {
      return !floating && std::string_view(api) == CLAP_WINDOW_API_X11;
    },
    nullptr,
    [](const clap_plugin_t*, const char*, bool) {
      record.guiCalls.push_back("create");
      return true;
    },
    [](const clap_plugin_t*) { record.guiCalls.push_back("destroy"); },
    [](const clap_plugin_t*, double) {
      record.guiCalls.push_back("set_scale");
      return true;
    },
    [](const clap_plugin_t*, std::uint32_t* w, std::uint32_t* h) {
      *w = config.guiWidth;
      *h = config.guiHeight;
      return true;
    },
    [](const clap_plugin_t*) { return config.guiCanResize; },
    nullptr,
    [](const clap_plugin_t*, std::uint32_t* w, std::uint32_t* h) {
      *w = std::min<std::uint32_t>(*w, 640);
      *h = std::min<std::uint32_t>(*h, 480);
      return true;
    },
    [](const clap_plugin_t*, std::uint32_t w, std::uint32_t h) {
      record.guiCalls.push_back("set_size " + std::to_string(w) + "x" + std::to_string(h));
      return true;
    },
    [](const clap_plugin_t*, const clap_window_t* window) {
      // Logged before the answer, so a refused window is recorded too. The window id appears in
      // decimal.
      record.guiCalls.push_back("set_parent " + std::to_string(window->x11));
      return config.guiAcceptsParent;
    },
    nullptr,
    nullptr,
    [](const clap_plugin_t*) {
      record.guiCalls.push_back("show");
      return true;
    },
    [](const clap_plugin_t*) { return true; }};

// Output channels beyond the input's count are filled with silence: with mono in and stereo out,
// channel 1 gets zeros. The test on c also keeps src from being read past its end.
template <typename T>
void process_channels(const clap_audio_buffer_t& in, const clap_audio_buffer_t& out, std::uint32_t frames, double gain,
                      T** src, T** dst) {
  for (std::uint32_t c = 0; c < out.channel_count; ++c) {
    for (std::uint32_t i = 0; i < frames; ++i) dst[c][i] = static_cast<T>((c < in.channel_count ? src[c][i] : 0) * gain);
  }
}

// Builds the plug-in by value; the factory moves it to the heap, which is why destroy can delete
// self. The host pointer is kept in record, so it must stay valid while the track info callback
// may run.
clap_plugin_t make_plugin(const clap_host_t* host) {
  record.host = host;
  record.hostName = host->name ? host->name : "";
  clap_plugin_t p{};
  p.desc = &kDescriptor;
  p.init = [](const clap_plugin_t*) { return true; };
  p.destroy = [](const clap_plugin_t* self) {
    ++record.destroys;
    delete self;
  };
  p.activate = [](const clap_plugin_t*, double rate, std::uint32_t minFrames, std::uint32_t maxFrames) {
    ++record.activations;
    record.active = true;
    record.sampleRate = rate;
    record.minFrames = minFrames;
    record.maxFrames = maxFrames;
    return true;
  };
  p.deactivate = [](const clap_plugin_t*) {
    ++record.deactivations;
    record.active = false;
  };
  p.start_processing = [](const clap_plugin_t*) {
    ++record.starts;
    record.processing = true;
    return true;
  };
  p.stop_processing = [](const clap_plugin_t*) {
    ++record.stops;
    record.processing = false;
  };
  p.reset = [](const clap_plugin_t*) { ++record.resets; };
  p.process = [](const clap_plugin_t*, const clap_process_t* process) -> clap_process_status {
    ++record.processes;
    // Leaves after the call is counted but before time, frames and events are recorded, so
    // processes can be larger than frames.size().
    if (config.failProcess) return CLAP_PROCESS_ERROR;
    record.steadyTimes.push_back(process->steady_time);
    record.frames.push_back(process->frames_count);
    record.transport = *process->transport;
    apply_input_events(process->in_events);
    const auto& in = process->audio_inputs[0];
    const auto& out = process->audio_outputs[0];
    // Looked up after the events are applied, so a new gain covers the whole block. Parameter 1 is
    // in decibels: 20 gives a factor of 10, 0 gives 1, and without that parameter audio passes
    // unchanged.
    const Param* gain = find(1);
    const double g = gain ? std::pow(10.0, gain->value / 20.0) : 1.0;
    record.used64.push_back(out.data64 != nullptr);
    // The output buffer decides the sample width for both sides, so a caller offering data64 for
    // output must supply it for input too.
    if (out.data64) {
      process_channels(in, out, process->frames_count, g, in.data64, out.data64);
    } else {
      process_channels(in, out, process->frames_count, g, in.data32, out.data32);
    }
    push_output_events(process->out_events);
    return CLAP_PROCESS_CONTINUE;
  };
  // Reads the config flags on each query, so a test must set them before the extension is asked
  // for.
  p.get_extension = [](const clap_plugin_t*, const char* id) -> const void* {
    const std::string_view ext(id);
    if (ext == CLAP_EXT_PARAMS) return &kParams;
    if (ext == CLAP_EXT_STATE) return config.state ? &kState : nullptr;
    if (ext == CLAP_EXT_AUDIO_PORTS) return &kAudioPorts;
    if (ext == CLAP_EXT_LATENCY) return &kLatency;
    if (ext == CLAP_EXT_CONFIGURABLE_AUDIO_PORTS) return config.configurable ? &kConfigurable : nullptr;
    if (ext == CLAP_EXT_TAIL) return &kTail;
    if (ext == CLAP_EXT_RENDER) return config.render ? &kRender : nullptr;
    if (ext == CLAP_EXT_TIMER_SUPPORT) return &kTimer;
    if (ext == CLAP_EXT_GUI) return config.gui ? &kGui : nullptr;
    if (ext == CLAP_EXT_TRACK_INFO) return config.trackInfo ? &kTrackInfo : nullptr;
    return nullptr;
  };
  p.on_main_thread = [](const clap_plugin_t*) { ++record.mainThreadCallbacks; };
  return p;
}

const clap_plugin_factory_t kFactory{
    [](const clap_plugin_factory_t*) { return 1u; },
    [](const clap_plugin_factory_t*, std::uint32_t index) { return index == 0 ? &kDescriptor : nullptr; },
    [](const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t* {
      if (std::string_view(id) != kDescriptor.id) return nullptr;
      return new clap_plugin_t(make_plugin(host));
    }};

const clap_plugin_entry_t kEntry{CLAP_VERSION_INIT, [](const char*) { return true; }, [] {},
                                 [](const char* id) -> const void* {
                                   return std::string_view(id) == CLAP_PLUGIN_FACTORY_ID ? &kFactory : nullptr;
                                 }};

}  // namespace

// Replaces both globals whole, which drops record.host too, so call it before a plug-in is
// created, not while one is in use.
void reset() {
  config = Config{};
  // The last number of a row is the current value and starts equal to the default, the third
  // number after the module.
  config.params = {
      {1, "Gain", "", -12, 36, 0, CLAP_PARAM_IS_AUTOMATABLE, 0},
      {2, "Mode", "Shape/Curve", 0, 4, 1, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED, 1},
  };
  record = Record{};
}

const clap_plugin_entry_t* entry() { return &kEntry; }

// The entry is a static constant, so the library's pointer to it holds for the whole test run.
std::unique_ptr<clap_as_vst3::Clap::Library> library() {
  return clap_as_vst3::Clap::Library::from_entry(&kEntry, "/fake/Fake.vst3");
}

}  // namespace fake
