/*
 * Runs a table of checks against a CLAP bundle and gives one result per check and plug-in.
 * run_checks collects the plug-in ids, then hands each check a Context that creates hosts and
 * instances on demand. Checks that play audio describe their blocks and events in a Run;
 * run_blocks activates the instance, plays the blocks on a thread of its own and returns output
 * and statuses, having judged both on the way. A failed expectation throws CheckFailed, which
 * run_checks turns into the result's text, and misbehaviour noted by a host fails a check that
 * otherwise passed.
 */
#include "clap_test_host/check.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "clap_test_host/processes.hpp"
#include "kalvor_rt_check/realtime.hpp"

namespace clap_test_host {
namespace {

using Clock = std::chrono::steady_clock;

// A check's verdict: nothing when it passed, the reason otherwise. `note` carries a
// measurement shown in both cases.
struct Verdict {
  std::optional<std::string> failure;
  std::string note;
};

// Not derived from std::exception, so run_checks can tell a verdict on the plug-in from an
// unexpected failure such as a failed allocation, and process_sample_rates can catch just the
// verdicts to add the rate to them.
struct CheckFailed {
  std::string message;
};

// The noreturn attribute lets a function such as descriptor_features end in this call without a
// return statement.
[[noreturn]] void fail_check(std::string message) { throw CheckFailed{std::move(message)}; }

// Unwraps a Result or ends the check, with `what` in front of the error so that the message names
// the step. A Result<void> has no value to move out, hence the compile-time branch; the call then
// serves as a plain assertion.
template <class T>
T must(Result<T> r, std::string_view what) {
  if (!r) fail_check(fmt::format("{}: {}", what, r.error().message));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Audio-port activation, declared here as the host side sees it.
constexpr const char kExtAudioPortsActivation[] = "clap.audio-ports-activation/draft-2";
// The plug-in's table is read through this struct, so the order and the signatures of its members
// are a binary contract tied to the id above. Changing either would call the wrong function or
// pass the wrong arguments.
struct AudioPortsActivation {
  bool(CLAP_ABI* can_activate_while_processing)(const clap_plugin_t*);
  bool(CLAP_ABI* set_active)(const clap_plugin_t*, bool is_input, uint32_t port_index, bool is_active,
                             uint32_t sample_size);
};

struct Ports {
  std::vector<clap_audio_port_info_t> inputs, outputs;
};

// Asks the plug-in anew at each call, since ports_configurable changes the layout between runs. A
// plug-in without the extension is treated as having one stereo input and one stereo output,
// neither paired for in-place processing. Other code here relies on the limits enforced below,
// such as the 64 channels that threads_load_in_process has buffers for.
Ports read_ports(const Instance& instance) {
  Ports ports;
  const clap_plugin_t* p = instance.plugin();
  const auto* ext = static_cast<const clap_plugin_audio_ports_t*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
  if (ext == nullptr) {
    clap_audio_port_info_t stereo{0, "main", CLAP_AUDIO_PORT_IS_MAIN, 2, CLAP_PORT_STEREO, CLAP_INVALID_ID};
    ports.inputs.push_back(stereo);
    ports.outputs.push_back(stereo);
    return ports;
  }
  for (const bool is_input : {true, false}) {
    const uint32_t count = ext->count(p, is_input);
    // Checked before the loop, so that a nonsensical count ends the check instead of driving
    // thousands of calls into the plug-in.
    if (count > 64) fail_check(fmt::format("audio_ports.count answered {}", count));
    for (uint32_t i = 0; i < count; ++i) {
      clap_audio_port_info_t info{};
      if (!ext->get(p, i, is_input, &info)) fail_check(fmt::format("audio_ports.get({}) returned false", i));
      // The name is a fixed array that later messages print as a C string, so it must hold a
      // terminator within its own size. The upper channel limit equals the number of bits in a
      // constant mask.
      if (info.channel_count == 0 || info.channel_count > 64 || std::memchr(info.name, '\0', sizeof info.name) == nullptr) {
        fail_check(fmt::format("audio port {} has an invalid channel count or name", i));
      }
      (is_input ? ports.inputs : ports.outputs).push_back(info);
    }
  }
  return ports;
}

// An empty list satisfies all_of, so a plug-in without inputs is judged by its outputs alone.
bool supports_64(const Ports& ports) {
  auto all = [](const std::vector<clap_audio_port_info_t>& v) {
    return std::all_of(v.begin(), v.end(), [](const auto& i) { return (i.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) != 0; });
  };
  return all(ports.inputs) && all(ports.outputs);
}

// ---------------------------------------------------------------------------------------
// Events kept at stable addresses for a whole run.

union AnyEvent {
  // The other members begin with this same header, so its address is the address of whichever
  // event was stored. The size and type in it tell the plug-in how to read the rest.
  clap_event_header_t header;
  clap_event_param_value_t value;
  clap_event_param_mod_t mod;
  clap_event_transport_t transport;
};

// Hands out pointers into a deque, whose elements stay put when more are appended; a vector would
// move them and leave the event lists dangling. The store must outlive the run or flush that uses
// its events.
class EventStore {
 public:
  // The four -1 fields are wildcards for note, port, channel and key, so the value addresses the
  // parameter as a whole. `space` lets a check send the same type number in an event space where
  // it does not mean a parameter value.
  const clap_event_header_t* value(uint32_t time, clap_id id, void* cookie, double v, uint16_t space = CLAP_CORE_EVENT_SPACE_ID) {
    AnyEvent& e = events_.emplace_back();
    e.value = clap_event_param_value_t{{sizeof(clap_event_param_value_t), time, space, CLAP_EVENT_PARAM_VALUE, 0},
                                       id, cookie, -1, -1, -1, -1, v};
    return &e.header;
  }
  // Carries an offset to be added to the parameter's value, not a new value; params_modulation
  // depends on that difference.
  const clap_event_header_t* mod(uint32_t time, clap_id id, void* cookie, double amount) {
    AnyEvent& e = events_.emplace_back();
    e.mod = clap_event_param_mod_t{{sizeof(clap_event_param_mod_t), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0},
                                   id, cookie, -1, -1, -1, -1, amount};
    return &e.header;
  }
  const clap_event_transport_t* transport(const clap_event_transport_t& t) {
    AnyEvent& e = events_.emplace_back();
    e.transport = t;
    return &e.transport;
  }

 private:
  std::deque<AnyEvent> events_;
};

// Presents a vector of event pointers as a CLAP input list without copying. It borrows the vector,
// so the vector must stay alive and unchanged while the plug-in reads. An index past the end gives
// null.
struct PointerEvents {
  const std::vector<const clap_event_header_t*>* events = nullptr;
  static uint32_t size(const clap_input_events_t* list) noexcept {
    return static_cast<uint32_t>(static_cast<const PointerEvents*>(list->ctx)->events->size());
  }
  static const clap_event_header_t* get(const clap_input_events_t* list, uint32_t index) noexcept {
    const auto& e = *static_cast<const PointerEvents*>(list->ctx)->events;
    return index < e.size() ? e[index] : nullptr;
  }
};

// Counts what the plug-in pushes and stores none of it. A null event, or one whose stated size is
// smaller than its own header, is refused and counted apart, so that the caller can fail the check
// once the plug-in call has returned.
struct CountingSink {
  uint32_t accepted = 0, malformed = 0;
  static bool try_push(const clap_output_events_t* list, const clap_event_header_t* event) noexcept {
    auto* self = static_cast<CountingSink*>(list->ctx);
    if (event == nullptr || event->size < sizeof(clap_event_header_t)) {
      ++self->malformed;
      return false;
    }
    ++self->accepted;
    return true;
  }
};

// params.flush under the real-time scope.
void flush(Instance& instance, const std::vector<const clap_event_header_t*>& events) {
  PointerEvents list{&events};
  const clap_input_events_t in{&list, PointerEvents::size, PointerEvents::get};
  CountingSink sink;
  const clap_output_events_t out{&sink, CountingSink::try_push};
  {
    // The braces confine the real-time scope to the plug-in's own call. The failure message below
    // allocates and throws, which must not be charged to the plug-in.
    kalvor_rt_check::ScopedRealtime realtime;
    instance.params_ext()->flush(instance.plugin(), &in, &out);
  }
  if (sink.malformed != 0) fail_check("params.flush pushed a malformed event");
}

// ---------------------------------------------------------------------------------------
// Running blocks on an audio thread.

struct Block {
  uint32_t frames = 0;
  // CLAP wants these in ascending time order, with each time below `frames`. run_blocks passes
  // them on as they are, so a check that draws random times has to sort them first.
  std::vector<const clap_event_header_t*> events;
  // Null means that process gets no transport at all, the case transport_absent covers.
  const clap_event_transport_t* transport = nullptr;
  // Goes to every input port alike. A set bit promises that the channel holds one value for the
  // whole block, so the caller must supply samples that keep the promise.
  uint64_t input_constant_mask = 0;
};

// Describes one stretch of playing. Each input channel must hold at least as many frames as the
// blocks add up to, because run_blocks indexes it without a check. With no input channels at all
// the plug-in is fed silence.
struct Run {
  double rate = 48000;
  uint32_t max_frames = 0;  // 0: the largest block
  bool use_double = false;
  bool in_place = false;
  std::vector<std::vector<double>> input;  // channels of the first input port; a mono input feeds all
  std::vector<Block> blocks;
  bool keep_active = false;  // leave the instance active for a later run
  // Called on the audio thread after each block, outside the real-time scope.
  std::function<void(std::size_t block)> after_block;
};

struct RunOutput {
  std::vector<std::vector<double>> output;  // channels of the first output port
  std::vector<clap_process_status> statuses;
  double process_seconds = 0;  // processor time of the audio thread in process()
};

std::size_t total_frames(const Run& run) {
  std::size_t n = 0;
  for (const Block& b : run.blocks) n += b.frames;
  return n;
}

// The calling thread owns the buffers, the activation and the deactivation; start_processing,
// process and stop_processing belong to the thread started here. An exception leaving that thread
// would terminate the program, so its first failure is stored as text and thrown after the join
// and the deactivation.
RunOutput run_blocks(Instance& instance, Run& run) {
  const Ports ports = read_ports(instance);
  if (ports.outputs.empty()) fail_check("the plug-in has no audio output port");
  if (run.use_double && !supports_64(ports)) fail_check("64-bit processing asked of ports without 64-bit support");
  uint32_t largest = 1;
  for (const Block& b : run.blocks) largest = std::max(largest, b.frames);
  const uint32_t max_frames = run.max_frames != 0 ? run.max_frames : largest;

  struct PortBuffers {
    std::vector<std::vector<float>> f32;
    std::vector<std::vector<double>> f64;
    std::vector<float*> p32;
    std::vector<double*> p64;
  };
  // Makes both sample widths, whichever the run uses. The pointer lists refer to the samples' heap
  // storage, which stays where it is when the struct is moved into its vector.
  auto make = [&](uint32_t channels) {
    PortBuffers b;
    b.f32.assign(channels, std::vector<float>(max_frames));
    b.f64.assign(channels, std::vector<double>(max_frames));
    for (auto& c : b.f32) b.p32.push_back(c.data());
    for (auto& c : b.f64) b.p64.push_back(c.data());
    return b;
  };
  std::vector<PortBuffers> ins, outs;
  for (const auto& p : ports.inputs) ins.push_back(make(p.channel_count));
  for (const auto& p : ports.outputs) outs.push_back(make(p.channel_count));
  // In place: an output shares the buffers of the input it is paired with.
  std::vector<int> shares(ports.outputs.size(), -1);
  if (run.in_place) {
    for (std::size_t o = 0; o < ports.outputs.size(); ++o) {
      for (std::size_t i = 0; i < ports.inputs.size(); ++i) {
        // Both ports must name each other and have the same number of channels before they share
        // memory. Where no pair qualifies, the run goes ahead out of place.
        if (ports.outputs[o].in_place_pair == ports.inputs[i].id && ports.inputs[i].in_place_pair == ports.outputs[o].id &&
            ports.inputs[i].channel_count == ports.outputs[o].channel_count) {
          shares[o] = static_cast<int>(i);
        }
      }
    }
  }
  std::vector<clap_audio_buffer_t> in_audio(ins.size()), out_audio(outs.size());
  for (std::size_t i = 0; i < ins.size(); ++i) {
    // One of the two sample pointers is set and the other is null, which is how the plug-in learns
    // the sample width of this call.
    in_audio[i] = {run.use_double ? nullptr : ins[i].p32.data(), run.use_double ? ins[i].p64.data() : nullptr,
                   static_cast<uint32_t>(ins[i].f32.size()), 0, 0};
  }
  for (std::size_t o = 0; o < outs.size(); ++o) {
    PortBuffers& b = shares[o] >= 0 ? ins[static_cast<std::size_t>(shares[o])] : outs[o];
    out_audio[o] = {run.use_double ? nullptr : b.p32.data(), run.use_double ? b.p64.data() : nullptr,
                    static_cast<uint32_t>(b.f32.size()), 0, 0};
  }

  const std::size_t frames = total_frames(run);
  RunOutput result;
  result.output.assign(ports.outputs.front().channel_count, std::vector<double>(frames));
  result.statuses.reserve(run.blocks.size());

  // An instance left active by an earlier run is used as it stands: this run's rate and block
  // limit do not reach the plug-in. A run that follows keep_active must therefore fit the earlier
  // activation, as the two in process_reset do with the same rate and blocks of 500.
  if (!instance.active()) must(instance.activate(run.rate, 1, max_frames), "activate");
  const clap_plugin_t* plugin = instance.plugin();
  std::optional<std::string> failure;
  CountingSink sink;
  std::thread audio([&] {
    // Registered before the first call, so that the host's thread checks recognise this thread
    // while the plug-in runs on it.
    instance.host().set_audio_thread(std::this_thread::get_id());
    // Processing never began in this case, so the thread leaves without calling stop_processing.
    if (!plugin->start_processing(plugin)) {
      failure = "plugin.start_processing returned false";
      return;
    }
    std::size_t start = 0;
    std::chrono::nanoseconds spent{};
    for (std::size_t index = 0; index < run.blocks.size() && !failure; ++index) {
      const Block& block = run.blocks[index];
      const uint32_t n = block.frames;
      // Written again for each block, because an in-place plug-in has overwritten the last block's
      // input with its output.
      for (std::size_t p = 0; p < ins.size(); ++p) {
        for (std::size_t c = 0; c < ins[p].f32.size(); ++c) {
          for (uint32_t i = 0; i < n; ++i) {
            double v = 0;
            // The index is limited to the last channel supplied: mono input reaches each channel
            // of the port, and with two channels given, a third port channel repeats the second.
            // Input ports after the first get silence.
            if (p == 0 && !run.input.empty()) v = run.input[std::min(c, run.input.size() - 1)][start + i];
            ins[p].f64[c][i] = v;
            ins[p].f32[c][i] = static_cast<float>(v);
          }
        }
        in_audio[p].constant_mask = block.input_constant_mask;
      }
      for (std::size_t o = 0; o < outs.size(); ++o) {
        // A shared output is the input that was just filled, so clearing it would wipe the signal.
        // The others are zeroed so that a plug-in that writes nothing yields silence and not the
        // block before.
        if (shares[o] >= 0) continue;
        for (auto& c : outs[o].f32) std::fill(c.begin(), c.end(), 0.0f);
        for (auto& c : outs[o].f64) std::fill(c.begin(), c.end(), 0.0);
        out_audio[o].constant_mask = 0;
      }
      PointerEvents list{&block.events};
      const clap_input_events_t in{&list, PointerEvents::size, PointerEvents::get};
      const clap_output_events_t out{&sink, CountingSink::try_push};
      const clap_process_t process{static_cast<int64_t>(start), n, block.transport, in_audio.data(), out_audio.data(),
                                   static_cast<uint32_t>(in_audio.size()), static_cast<uint32_t>(out_audio.size()), &in, &out};
      clap_process_status status = 0;
      // Thread CPU time and not wall-clock time, so that moments when other programs hold the
      // processor do not count. process_denormals compares such sums.
      const auto t0 = thread_cpu_time();
      {
        kalvor_rt_check::ScopedRealtime realtime;
        status = plugin->process(plugin, &process);
      }
      spent += thread_cpu_time() - t0;
      result.statuses.push_back(status);
      if (status == CLAP_PROCESS_ERROR) {
        failure = fmt::format("process returned CLAP_PROCESS_ERROR in block {} ({} frames)", index, n);
        // Leaves the loop and not the lambda, so stop_processing still runs after a failed block.
        break;
      }
      // The valid statuses are consecutive numbers from CLAP_PROCESS_ERROR to CLAP_PROCESS_SLEEP,
      // so two comparisons find an unknown one.
      if (status < CLAP_PROCESS_ERROR || status > CLAP_PROCESS_SLEEP) {
        failure = fmt::format("process returned the unknown status {} in block {}", status, index);
        break;
      }
      if (sink.malformed != 0) {
        failure = fmt::format("process pushed a malformed output event in block {}", index);
        break;
      }
      // The first output port is the one examined and recorded; the samples of further ports are
      // not looked at.
      const clap_audio_buffer_t& o = out_audio.front();
      for (uint32_t c = 0; c < o.channel_count && !failure; ++c) {
        // The mask has 64 bits, and shifting by 64 or more would be undefined, hence the bound on
        // the channel.
        const bool constant = c < 64 && (o.constant_mask & (uint64_t{1} << c)) != 0;
        const double first = run.use_double ? o.data64[c][0] : o.data32[c][0];
        for (uint32_t i = 0; i < n; ++i) {
          const double v = run.use_double ? o.data64[c][i] : o.data32[c][i];
          if (!std::isfinite(v)) {
            failure = fmt::format("non-finite output at frame {} channel {} (block of {})", start + i, c, n);
            break;
          }
          // Compared exactly: a channel marked constant must repeat its first sample bit for
          // value, and even a tiny fade breaks the promise. NaN has been ruled out above, so the
          // comparison is meaningful.
          if (constant && v != first) {
            failure = fmt::format("output channel {} is marked constant in block {} but is not", c, index);
            break;
          }
          result.output[c][start + i] = v;
        }
      }
      start += n;
      if (run.after_block && !failure) run.after_block(index);
    }
    plugin->stop_processing(plugin);
    result.process_seconds = std::chrono::duration<double>(spent).count();
  });
  // The order matters: the audio thread must be done with stop_processing before the host forgets
  // its id, and deactivate is a main-thread call that may come only after processing has stopped.
  // It also precedes the throw, so a failed run without keep_active leaves no active instance
  // behind.
  audio.join();
  instance.host().set_audio_thread(std::nullopt);
  if (!run.keep_active) instance.deactivate();
  if (failure) fail_check(*failure);
  return result;
}

// ---------------------------------------------------------------------------------------
// Signals

std::vector<double> noise(std::size_t frames, std::mt19937& rng, double amplitude = 0.5) {
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  std::vector<double> v(frames);
  for (auto& s : v) s = u(rng);
  return v;
}

// The last block takes what is left: 1000 frames in blocks of 480 give 480, 480 and 40. The size
// must not be zero, or the loop would not advance.
std::vector<Block> even_blocks(std::size_t frames, uint32_t size) {
  std::vector<Block> blocks;
  for (std::size_t done = 0; done < frames; done += size) {
    blocks.push_back(Block{static_cast<uint32_t>(std::min<std::size_t>(size, frames - done)), {}, nullptr, 0});
  }
  return blocks;
}

// Compares just the channels and frames both sides have, so a shorter output is not in itself a
// difference. `from` skips a start that should not count.
double max_difference(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b,
                      std::size_t from = 0) {
  double worst = 0;
  for (std::size_t c = 0; c < std::min(a.size(), b.size()); ++c) {
    for (std::size_t i = from; i < std::min(a[c].size(), b[c].size()); ++i) worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
  }
  return worst;
}

double energy(const std::vector<std::vector<double>>& audio) {
  double e = 0;
  for (const auto& c : audio) {
    for (const double s : c) e += s * s;
  }
  return e;
}

// ---------------------------------------------------------------------------------------
// The context of one check.

struct Context {
  // Null for library.scan-time, which opens the library itself; that check must therefore not call
  // fresh.
  Bundle* bundle = nullptr;
  std::string path;
  std::string plugin_id;
  // Seeded anew for each check and plug-in, so a check draws the same numbers whether it runs
  // alone or with others. Within a check, an added draw shifts those that follow it.
  std::mt19937 rng;
  std::deque<Host> hosts;  // one per instance, so that each instance has its own complaints
  // Declared after the hosts and so destroyed before them, since an instance keeps a reference to
  // its host. The deque above matters for the same reason: appending a host does not move the
  // earlier ones.
  std::vector<std::unique_ptr<Instance>> instances;

  // The returned reference stays valid for the rest of the check, because the instance is owned
  // through a pointer that the growing vector may move freely.
  Instance& fresh() {
    Host& host = hosts.emplace_back();
    instances.push_back(must(Instance::create(*bundle, host, plugin_id), "create the plug-in"));
    return *instances.back();
  }
  std::vector<ParamInfo> params(const Instance& instance) const { return must(instance.params(), "params"); }
  // Parameters a host may automate.
  std::vector<ParamInfo> writable(const Instance& instance) const {
    std::vector<ParamInfo> result;
    for (const ParamInfo& p : params(instance)) {
      if ((p.flags & CLAP_PARAM_IS_READONLY) == 0 && (p.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0) result.push_back(p);
    }
    return result;
  }
  // A stepped parameter takes whole values, reached by rounding. With a range of 0 to 3, the
  // values 1 and 2 come up about twice as often as 0 and 3, which get just half a rounding
  // interval each.
  double random_value(const ParamInfo& p) {
    std::uniform_real_distribution<double> u(p.min_value, p.max_value);
    const double v = u(rng);
    return (p.flags & CLAP_PARAM_IS_STEPPED) != 0 ? std::round(v) : v;
  }
  std::vector<std::string> complaints() const {
    std::vector<std::string> all;
    for (const Host& h : hosts) {
      for (auto& line : h.misbehaviour()) all.push_back(line);
    }
    return all;
  }
};

// The tolerance grows with the range but does not go below 1e-6: a range of 0 to 1 allows 1e-6,
// one of 20 to 20000 about 0.02. This leaves room for values the plug-in keeps in single precision
// or in normalised form.
bool same_value(const ParamInfo& p, double a, double b) {
  return std::fabs(a - b) <= 1e-6 * std::max(1.0, p.max_value - p.min_value);
}

// ---------------------------------------------------------------------------------------
// Library

Verdict library_missing_factory(Context& c) {
  const void* f = c.bundle->entry()->get_factory("org.kestrane.no-such-factory");
  if (f != nullptr) fail_check("get_factory answered a factory for an unknown id");
  if (c.bundle->entry()->get_factory("") != nullptr) fail_check("get_factory answered a factory for an empty id");
  return {};
}

Verdict library_trailing_garbage(Context& c) {
  const clap_plugin_factory_t* f = c.bundle->factory();
  Host host;
  // For "a.b.c" these are "a.b.cgarbage", "a.b.c " with a space, "a.b." and an empty id. They
  // catch a comparison that stops at the end of the shorter string, from either side.
  const std::string ids[] = {c.plugin_id + "garbage", c.plugin_id + " ", c.plugin_id.substr(0, c.plugin_id.size() - 1), ""};
  for (const std::string& id : ids) {
    // A wrongly accepted plug-in is destroyed before the check fails, so that it does not outlive
    // the host it was given.
    if (const clap_plugin_t* p = f->create_plugin(f, host.clap(), id.c_str()); p != nullptr) {
      if (p->destroy != nullptr) p->destroy(p);
      fail_check(fmt::format("create_plugin accepted the id \"{}\"", id));
    }
  }
  return {};
}

Verdict library_rtld_now(Context& c) {
  // The context's bundle already holds the library open, so this takes a further reference, and
  // the dlclose below drops that one without unloading the code. RTLD_NOW makes an undefined
  // function symbol an error at load and not at its first call.
  void* handle = dlopen(c.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    fail_check(fmt::format("dlopen with RTLD_NOW failed: {}", why != nullptr ? why : "unknown error"));
  }
  const bool has_entry = dlsym(handle, "clap_entry") != nullptr;
  dlclose(handle);
  if (!has_entry) fail_check("no clap_entry symbol");
  return {.note = "every symbol resolved at load"};
}

// Load, init, scan every descriptor, create + init + destroy each plug-in, deinit, unload.
// What counts is the time a host waits for it on a machine of its own: the time the scan took,
// less the time its thread waited for a processor that other programs held. The best of three
// tries counts.
Verdict library_scan_time(Context& c) {
  double best_ms = std::numeric_limits<double>::infinity();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto t0 = Clock::now();
    const auto waited0 = thread_runqueue_wait();
    {
      // The inner scope puts the teardown inside the measured time: each instance goes at the end
      // of its loop pass, then the host, then the bundle.
      auto bundle = must(Bundle::open(c.path), "open");
      Host host;
      for (const PluginSummary& s : bundle->plugins()) {
        auto instance = must(Instance::create(*bundle, host, s.id), "create");
      }
    }
    // If 130 ms passed and the thread spent 45 ms of them ready but without a processor, 85 ms
    // count and the limit of 100 is kept. Where the system does not report the waiting, both
    // readings are zero and the full elapsed time counts.
    const auto took = (Clock::now() - t0) - (thread_runqueue_wait() - waited0);
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(took).count());
  }
  const std::string note = fmt::format("init, scan and destroy took {:.2f} ms", best_ms);
  if (best_ms > 100.0) fail_check(note + ", more than 100 ms");
  return {.note = note};
}

// ---------------------------------------------------------------------------------------
// Descriptor

Verdict descriptor_features(Context& c) {
  // A feature must be in the second set or contain a colon, and at least one must be in this first
  // set. "stereo" with "acme:warm" is thus made of acceptable names, yet fails for want of a main
  // category.
  static const std::set<std::string_view> kMain = {"instrument", "audio-effect", "note-effect", "note-detector", "analyzer"};
  static const std::set<std::string_view> kKnown = {
      "instrument", "audio-effect", "note-effect", "note-detector", "analyzer", "synthesizer", "sampler", "drum",
      "drum-machine", "filter", "phaser", "equalizer", "de-esser", "phase-vocoder", "granular", "frequency-shifter",
      "pitch-shifter", "distortion", "transient-shaper", "compressor", "expander", "gate", "limiter", "flanger",
      "chorus", "delay", "reverb", "tremolo", "glitch", "utility", "pitch-correction", "restoration",
      "multi-effects", "mixing", "mastering", "mono", "stereo", "surround", "ambisonic"};
  for (const PluginSummary& s : c.bundle->plugins()) {
    if (s.id != c.plugin_id) continue;
    if (s.version.empty() || s.vendor.empty()) fail_check("the descriptor has no vendor or no version");
    std::set<std::string> seen;
    bool has_main = false;
    for (const std::string& f : s.features) {
      if (!seen.insert(f).second) fail_check(fmt::format("the feature \"{}\" is listed twice", f));
      // Vendor-specific features carry a vendor prefix ("vendor:feature").
      if (!kKnown.contains(f) && f.find(':') == std::string::npos) fail_check(fmt::format("unknown feature \"{}\"", f));
      has_main = has_main || kMain.contains(f);
    }
    if (!has_main) fail_check("no main category (instrument, audio-effect, note-effect, note-detector, analyzer)");
    Instance& instance = c.fresh();
    const clap_plugin_descriptor_t* d = instance.plugin()->desc;
    // The summary was copied from the factory's descriptor when the bundle was opened, while this
    // one comes from a live instance. The name is the field compared.
    if (d->name == nullptr || s.name != d->name) fail_check("the instance's descriptor differs from the factory's");
    return {.note = fmt::format("{} features", s.features.size())};
  }
  fail_check("the plug-in is not in the factory");
}

// ---------------------------------------------------------------------------------------
// Processing

Verdict process_audio(Context& c) {
  // Serves to read the ports; each mode below plays on a new instance, so no mode inherits filter
  // or delay state from another.
  Instance& probe = c.fresh();
  const bool wide = supports_64(read_ports(probe));
  const auto input = std::vector<std::vector<double>>{noise(8192, c.rng), noise(8192, c.rng)};
  std::optional<RunOutput> reference;
  int runs = 0;
  // Both loops start with false, so the first run is 32-bit out of place and becomes the reference
  // that the other modes are measured against. Changing the order would change what the failure
  // message below claims.
  for (const bool use_double : {false, true}) {
    if (use_double && !wide) continue;
    for (const bool in_place : {false, true}) {
      Instance& instance = c.fresh();
      Run run{.use_double = use_double, .in_place = in_place, .input = input, .blocks = even_blocks(8192, 512)};
      RunOutput out = run_blocks(instance, run);
      ++runs;
      const std::string mode = fmt::format("{}-bit {}", use_double ? 64 : 32, in_place ? "in place" : "out of place");
      // Silence is a fault only for a plug-in that has an input to pass on; one without input
      // ports may well be silent when no notes arrive.
      if (energy(input) > 0 && !read_ports(instance).inputs.empty() && energy(out.output) == 0) {
        fail_check(mode + ": the output is silent for a noise input");
      }
      if (!reference) {
        reference = std::move(out);
      } else if (const double d = max_difference(reference->output, out.output); d > 1e-4) {
        // The tolerance of 1e-4 lies 80 dB below full scale, which leaves room for the rounding
        // differences between single and double precision.
        fail_check(fmt::format("{}: the output differs from 32-bit out-of-place by {}", mode, d));
      }
    }
  }
  return {.note = fmt::format("{} modes{}", runs, wide ? "" : " (no 64-bit ports)")};
}

Verdict process_denormals(Context& c) {
  const std::size_t frames = 48000;
  std::vector<double> tiny(frames);
  // 1e-41 is an ordinary number in double but lies below the smallest normal float (about
  // 1.2e-38), so it turns denormal in the 32-bit buffers this run uses. The alternating sign keeps
  // the input from being constant.
  for (std::size_t i = 0; i < frames; ++i) tiny[i] = (i % 2 == 0 ? 1.0 : -1.0) * 1e-41;
  const auto normal = noise(frames, c.rng, 0.1);
  double best_normal = std::numeric_limits<double>::infinity(), best_denormal = best_normal;
  // Normal and denormal runs alternate, so a slow phase of the machine touches both, and the best
  // of five counts for each, because disturbance can add time but hardly remove it.
  for (int round = 0; round < 5; ++round) {
    for (const bool denormal : {false, true}) {
      Instance& instance = c.fresh();
      Run run{.input = {denormal ? tiny : normal}, .blocks = even_blocks(frames, 256)};
      const RunOutput out = run_blocks(instance, run);
      double& best = denormal ? best_denormal : best_normal;
      best = std::min(best, out.process_seconds);
    }
  }
  // The lower bound avoids a division by zero when the clock saw no time pass. A ratio of 3 is
  // reported as "more than twice" and still passes; failure starts above 4.
  const double ratio = best_denormal / std::max(best_normal, 1e-9);
  const std::string note = fmt::format("denormal input costs {:.2f}x the time of normal input ({})", ratio,
                                       ratio > 2.0 ? "more than twice" : "within twice");
  // Processor time, measured on a shared machine: only a clear slowdown fails.
  if (ratio > 4.0) fail_check(note);
  return {.note = note};
}

Verdict process_constant_mask(Context& c) {
  Instance& instance = c.fresh();
  // Sound, then long silence flagged constant, then sound again: every status is valid, a
  // constant-marked output really is constant, and a plug-in that went to sleep wakes up.
  const std::size_t frames = 48000 * 3;
  std::vector<double> signal = noise(frames, c.rng);
  for (std::size_t i = 48000; i < 96000; ++i) signal[i] = 0;
  Run run{.input = {signal}, .blocks = even_blocks(frames, 480)};
  for (std::size_t b = 0; b < run.blocks.size(); ++b) {
    // Block 100 starts at frame 100 * 480 = 48000 and block 199 ends at 96000, which is exactly
    // the stretch zeroed above. Change the block size or the signal and these bounds must follow,
    // or the mask would mark noise as constant.
    if (b >= 100 && b < 200) run.blocks[b].input_constant_mask = ~uint64_t{0};
  }
  const RunOutput out = run_blocks(instance, run);
  std::map<int, int> seen;
  for (const auto s : out.statuses) ++seen[s];
  double tail_energy = 0;
  for (const auto& ch : out.output) {
    // The first 4800 frames (100 ms) after the sound returns are left out, which gives latency or
    // a fade-in time to pass before silence is held against the plug-in.
    for (std::size_t i = 96000 + 4800; i < frames; ++i) tail_energy += ch[i] * ch[i];
  }
  if (!read_ports(instance).inputs.empty() && tail_energy == 0) fail_check("the plug-in stays silent after silence");
  std::string note = "statuses:";
  for (const auto& [status, count] : seen) note += fmt::format(" {}x{}", status, count);
  return {.note = note};
}

Verdict process_block_sizes(Context& c) {
  std::vector<uint32_t> sizes = {1, 2, 3, 7, 17, 64, 100, 511, 512, 1024, 2027, 4096, 8191, 16384};
  std::uniform_int_distribution<uint32_t> any(1, 16384);
  for (int i = 0; i < 24; ++i) sizes.push_back(any(c.rng));
  Instance& instance = c.fresh();
  // The limit covers the largest size in the list and the upper bound of the random ones, so one
  // activation serves the whole run. The 14 fixed and 24 random sizes give 38 sizes and 114
  // blocks.
  Run run{.max_frames = 16384};
  std::size_t frames = 0;
  for (const uint32_t s : sizes) {
    // Three blocks of each size in a row, then the next size.
    for (int k = 0; k < 3; ++k) run.blocks.push_back(Block{s, {}, nullptr, 0});
    frames += 3 * s;
  }
  run.input = {noise(frames, c.rng)};
  // The output is not needed: run_blocks itself fails on a bad status, a malformed event or a
  // sample that is not finite.
  run_blocks(instance, run);
  return {.note = fmt::format("{} blocks of {} sizes from 1 to 16384", run.blocks.size(), sizes.size())};
}

Verdict process_sample_rates(Context& c) {
  const double rates[] = {1234.5678, 8000, 11025, 16000, 22050, 32000, 44100, 44100.5, 47999.99, 48000, 88200,
                          96000, 176400, 192000, 352800, 384000, 705600, 768000};
  Instance& instance = c.fresh();
  for (const double rate : rates) {
    // A tenth of a second at each rate: 123 frames in one block at 1234.5678 Hz, 76800 frames in
    // 150 blocks at 768000 Hz.
    const auto frames = static_cast<std::size_t>(rate / 10);
    Run run{.rate = rate, .input = {noise(frames, c.rng)}, .blocks = even_blocks(frames, 512)};
    // Caught and thrown again just to put the rate in front of the message. The same instance goes
    // through all rates, so state left over from one activation can show up in the next.
    try {
      run_blocks(instance, run);
    } catch (const CheckFailed& e) {
      fail_check(fmt::format("at {} Hz: {}", rate, e.message));
    }
  }
  return {.note = fmt::format("{} rates from 1234.5678 to 768000 Hz", std::size(rates))};
}

Verdict process_reset(Context& c) {
  const auto input = noise(24000, c.rng);
  Instance& fresh = c.fresh();
  Run first{.input = {input}, .blocks = even_blocks(24000, 500)};
  const RunOutput reference = run_blocks(fresh, first);

  // Another instance plays other audio, is reset on its audio thread and plays the input:
  // it must sound like the fresh one. Then it is reactivated at another rate and back.
  Instance& used = c.fresh();
  // Kept active, because reset has to be what clears the state; a deactivation in between could
  // clear it by another route and hide a reset that does nothing.
  Run warm{.input = {noise(24000, c.rng, 0.9)}, .blocks = even_blocks(24000, 500), .keep_active = true};
  run_blocks(used, warm);
  // reset belongs to the audio thread, so a short-lived thread is registered as such for the one
  // call. The join ends it before the next run registers its own.
  std::thread([&] {
    used.host().set_audio_thread(std::this_thread::get_id());
    used.plugin()->reset(used.plugin());
    used.host().set_audio_thread(std::nullopt);
  }).join();
  Run again{.input = {input}, .blocks = even_blocks(24000, 500)};
  const RunOutput after_reset = run_blocks(used, again);
  if (const double d = max_difference(reference.output, after_reset.output); d > 1e-4) {
    fail_check(fmt::format("after reset the output differs from a fresh instance's by {}", d));
  }
  // Changes the sample rate and the block size, so that coefficients and buffers derived from them
  // have to be rebuilt on the way back to 48000 Hz. The output must then match the fresh instance
  // once more.
  Run other{.rate = 96000, .input = {noise(9600, c.rng)}, .blocks = even_blocks(9600, 64)};
  run_blocks(used, other);
  Run back{.input = {input}, .blocks = even_blocks(24000, 500)};
  const RunOutput reactivated = run_blocks(used, back);
  if (const double d = max_difference(reference.output, reactivated.output); d > 1e-4) {
    fail_check(fmt::format("after reactivation the output differs from a fresh instance's by {}", d));
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Ports

Verdict ports_activation(Context& c) {
  Instance& instance = c.fresh();
  const Ports ports = read_ports(instance);
  for (const auto* list : {&ports.inputs, &ports.outputs}) {
    // Made anew for each direction, so an input and an output may share an id, but two inputs may
    // not.
    std::set<clap_id> ids;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const auto& p = (*list)[i];
      if (!ids.insert(p.id).second) fail_check(fmt::format("two ports share the id {}", p.id));
      if ((p.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0 && i != 0) fail_check("the main port is not the first");
      // A null port type makes no claim about the layout and is passed over; a declared mono or
      // stereo must agree with the channel count.
      if (p.port_type != nullptr && ((std::strcmp(p.port_type, CLAP_PORT_STEREO) == 0 && p.channel_count != 2) ||
                                     (std::strcmp(p.port_type, CLAP_PORT_MONO) == 0 && p.channel_count != 1))) {
        fail_check(fmt::format("port '{}' says {} but has {} channels", p.name, p.port_type, p.channel_count));
      }
      // CLAP_INVALID_ID stands for no pairing. Any other id must be that of a port in the opposite
      // direction, since run_blocks looks an output's partner up among the inputs.
      if (p.in_place_pair != CLAP_INVALID_ID) {
        const auto& others = list == &ports.inputs ? ports.outputs : ports.inputs;
        if (std::none_of(others.begin(), others.end(), [&](const auto& o) { return o.id == p.in_place_pair; })) {
          fail_check(fmt::format("port '{}' pairs in place with the unknown port {}", p.name, p.in_place_pair));
        }
      }
    }
  }
  const clap_plugin_t* p = instance.plugin();
  const auto* activation = static_cast<const AudioPortsActivation*>(p->get_extension(p, kExtAudioPortsActivation));
  std::string note = fmt::format("{} in, {} out", ports.inputs.size(), ports.outputs.size());
  if (activation != nullptr) {
    if (activation->can_activate_while_processing == nullptr || activation->set_active == nullptr) {
      fail_check("the audio-ports-activation table has a null function");
    }
    // Switching every port off and on again while inactive, then processing.
    for (const bool is_input : {true, false}) {
      const auto& list = is_input ? ports.inputs : ports.outputs;
      for (uint32_t i = 0; i < list.size(); ++i) {
        // Each port is switched off and straight back on, so all of them are active again when the
        // run below processes.
        if (!activation->set_active(p, is_input, i, false, 32) || !activation->set_active(p, is_input, i, true, 32)) {
          fail_check(fmt::format("set_active refused port {} while inactive", i));
        }
      }
    }
    note += ", port activation offered";
  }
  Run run{.input = {noise(4800, c.rng)}, .blocks = even_blocks(4800, 480)};
  run_blocks(instance, run);
  return {.note = note};
}

Verdict ports_configurable(Context& c) {
  Instance& instance = c.fresh();
  const clap_plugin_t* p = instance.plugin();
  const auto* ext = static_cast<const clap_plugin_configurable_audio_ports_t*>(p->get_extension(p, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
  // Falls back to the compatibility id, under which a plug-in built against an earlier draft
  // offers the same table.
  if (ext == nullptr) ext = static_cast<const clap_plugin_configurable_audio_ports_t*>(p->get_extension(p, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT));
  if (ext == nullptr) return {.note = "not offered"};
  if (ext->can_apply_configuration == nullptr || ext->apply_configuration == nullptr) {
    fail_check("the configurable-audio-ports table has a null function");
  }
  // Made before any valid request, so accepting it can only mean that the port index was not
  // checked. Both functions are asked, since a host may call apply without asking first.
  const clap_audio_port_configuration_request_t impossible[] = {{true, 99, 2, CLAP_PORT_STEREO, nullptr}};
  if (ext->can_apply_configuration(p, impossible, 1) || ext->apply_configuration(p, impossible, 1)) {
    fail_check("a request for the non-existent input port 99 was accepted");
  }
  int applied = 0;
  for (const uint32_t channels : {1u, 2u}) {
    const char* type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    const clap_audio_port_configuration_request_t request[] = {{true, 0, channels, type, nullptr},
                                                               {false, 0, channels, type, nullptr}};
    const bool can = ext->can_apply_configuration(p, request, 2);
    const bool did = ext->apply_configuration(p, request, 2);
    // Refusing a layout is no failure; giving two different answers is. A plug-in that takes
    // stereo alone passes with "1 of 2 layouts applied".
    if (can != did) fail_check(fmt::format("can_apply answered {} but apply answered {} for {}", can, did, type));
    if (!did) continue;
    ++applied;
    // Read again after the change, to see whether the layout really took effect. run_blocks
    // deactivates at its end, so the next layout is again requested from an inactive instance.
    const Ports ports = read_ports(instance);
    if (ports.inputs.empty() || ports.outputs.empty() || ports.inputs[0].channel_count != channels ||
        ports.outputs[0].channel_count != channels) {
      fail_check(fmt::format("after applying {} the main ports do not have {} channels", type, channels));
    }
    Run run{.input = {noise(4800, c.rng)}, .blocks = even_blocks(4800, 480)};
    run_blocks(instance, run);
  }
  return {.note = fmt::format("{} of 2 layouts applied", applied)};
}

// ---------------------------------------------------------------------------------------
// Parameters

Verdict params_defaults(Context& c) {
  Instance& instance = c.fresh();
  const auto params = c.params(instance);
  for (const ParamInfo& p : params) {
    const double v = must(instance.param_value(p.id), "get_value");
    if (!same_value(p, v, p.default_value)) fail_check(fmt::format("parameter {} '{}' starts at {}, not its default {}", p.id, p.name, v, p.default_value));
  }
  double unknown = 0;
  // Asks for an id just below CLAP_INVALID_ID. Should the plug-in happen to have a parameter with
  // this very id, the answer is legitimate, so the list is searched before failing.
  if (instance.params_ext() != nullptr && instance.params_ext()->get_value(instance.plugin(), 0xFFFFFFFEu, &unknown)) {
    bool exists = std::any_of(params.begin(), params.end(), [](const ParamInfo& p) { return p.id == 0xFFFFFFFEu; });
    if (!exists) fail_check("get_value answered for an unknown parameter id");
  }
  return {.note = fmt::format("{} parameters", params.size())};
}

// Values sent in process, with and without cookies, land; values in a foreign event space do not.
Verdict params_events(Context& c) {
  Instance& instance = c.fresh();
  const auto params = c.writable(instance);
  if (params.empty()) return {.note = "no automatable parameters"};
  EventStore store;
  // Four blocks: values with cookies in the first, values without in the second, foreign-space
  // events in the third and no events in the fourth.
  Run run{.input = {noise(4 * 256, c.rng)}, .blocks = even_blocks(4 * 256, 256), .keep_active = true};
  std::vector<double> with_cookie, without_cookie;
  for (const ParamInfo& p : params) {
    with_cookie.push_back(c.random_value(p));
    without_cookie.push_back(c.random_value(p));
    run.blocks[0].events.push_back(store.value(0, p.id, p.cookie, with_cookie.back()));
    run.blocks[1].events.push_back(store.value(0, p.id, nullptr, without_cookie.back()));
    // A foreign event space: the same event type number means nothing there.
    run.blocks[2].events.push_back(store.value(0, p.id, p.cookie, p.max_value, 0x4b53));
  }
  std::string failure;
  run.after_block = [&](std::size_t block) {
    // The reading after block 2 covers two things at once: the cookie-less values from block 1
    // must have landed, and the foreign events in block 2, which carry the maximum, must not have
    // replaced them.
    if (block != 0 && block != 2) return;
    for (std::size_t i = 0; i < params.size() && failure.empty(); ++i) {
      double v = 0;
      instance.params_ext()->get_value(instance.plugin(), params[i].id, &v);
      const double expected = block == 0 ? with_cookie[i] : without_cookie[i];
      if (!same_value(params[i], v, expected)) {
        failure = fmt::format("parameter {} '{}' is {} after a {} event of {}{}", params[i].id, params[i].name, v,
                              block == 0 ? "cookie" : "cookie-less", expected,
                              block == 2 ? " and a foreign-space event" : "");
      }
    }
  };
  run_blocks(instance, run);
  // keep_active left this to the check. It comes before the flush, which is meant to reach an
  // inactive plug-in.
  instance.deactivate();
  if (!failure.empty()) fail_check(failure);
  // Through params.flush while inactive as well.
  EventStore flushed_store;
  std::vector<const clap_event_header_t*> events;
  std::vector<double> sent;
  for (const ParamInfo& p : params) {
    sent.push_back(c.random_value(p));
    events.push_back(flushed_store.value(0, p.id, p.cookie, sent.back()));
    // Follows the real event for the same parameter, so a plug-in that ignores the event space
    // ends up at the minimum and not at the value sent.
    events.push_back(flushed_store.value(0, p.id, p.cookie, p.min_value, 0x4b53));
  }
  flush(instance, events);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const double v = must(instance.param_value(params[i].id), "get_value");
    if (!same_value(params[i], v, sent[i])) fail_check(fmt::format("parameter '{}' is {} after flushing {}", params[i].name, v, sent[i]));
  }
  return {.note = fmt::format("{} parameters", params.size())};
}

// Many random value sets at random frames over many blocks, and values beyond the bounds.
Verdict params_fuzz_and_bounds(Context& c) {
  Instance& instance = c.fresh();
  const auto params = c.writable(instance);
  if (params.empty()) return {.note = "no automatable parameters"};
  EventStore store;
  const std::size_t blocks = 200;
  Run run{.input = {noise(blocks * 256, c.rng, 0.9)}, .blocks = even_blocks(blocks * 256, 256), .keep_active = true};
  // Covers the frames of a 256-frame block, 0 to 255; it has to change along with the block size
  // used above.
  std::uniform_int_distribution<uint32_t> when(0, 255);
  std::uniform_int_distribution<std::size_t> which(0, params.size() - 1);
  std::size_t sent = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::vector<std::pair<uint32_t, const clap_event_header_t*>> timed;
    for (int k = 0; k < 8; ++k) {
      const ParamInfo& p = params[which(c.rng)];
      double v = c.random_value(p);
      // Every tenth block has one value out of range, by turns above and below. For a range of 0
      // to 10, blocks 0, 20, 40 and so on send 20, and blocks 10, 30, 50 and so on send -1000000.
      if (k == 7 && b % 10 == 0) v = (b % 20 == 0) ? p.max_value + (p.max_value - p.min_value) : p.min_value - 1e6;
      const uint32_t t = when(c.rng);
      timed.emplace_back(t, store.value(t, p.id, p.cookie, v));
    }
    // The times were drawn at random and CLAP wants them ascending. A stable sort keeps events at
    // the same frame in the order in which they were made. Just the pointers move; the events stay
    // in the store.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, e] : timed) run.blocks[b].events.push_back(e);
    sent += timed.size();
  }
  std::string failure;
  // After each block every parameter must read back finite and within its bounds, whatever was
  // sent. The first failure is kept and the run goes on, so later blocks cannot overwrite the
  // cause.
  run.after_block = [&](std::size_t) {
    for (const ParamInfo& p : params) {
      double v = 0;
      if (!instance.params_ext()->get_value(instance.plugin(), p.id, &v) || !std::isfinite(v) || v < p.min_value || v > p.max_value) {
        if (failure.empty()) failure = fmt::format("parameter '{}' reads {} outside [{}, {}]", p.name, v, p.min_value, p.max_value);
      }
    }
  };
  run_blocks(instance, run);
  instance.deactivate();
  if (!failure.empty()) fail_check(failure);
  return {.note = fmt::format("{} events in {} blocks", sent, blocks)};
}

// A change at frame k of one block must sound like the same change at the start of a
// block that begins at frame k.
Verdict params_sample_accurate(Context& c) {
  Instance& probe = c.fresh();
  auto params = c.writable(probe);
  // Stepped and bypass parameters are left out, which leaves those that can take any value between
  // their bounds.
  std::erase_if(params, [](const ParamInfo& p) { return (p.flags & (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_BYPASS)) != 0; });
  if (params.empty()) return {.note = "no continuous automatable parameters"};
  const auto input = noise(4096, c.rng, 0.9);
  std::size_t compared = 0;
  for (const ParamInfo& p : params) {
    // Takes the bound further from the default for the largest possible jump: with a default of
    // 0.2 in a range of 0 to 1 the target is 1.
    const double target = std::fabs(p.max_value - p.default_value) > std::fabs(p.min_value - p.default_value) ? p.max_value : p.min_value;
    EventStore store;
    Run whole{.input = {input}, .blocks = {Block{1024, {}, nullptr, 0}, Block{1024, {}, nullptr, 0}, Block{2048, {}, nullptr, 0}}};
    // Cookies belong to the instance that gave them out: these runs use fresh instances.
    whole.blocks[1].events.push_back(store.value(300, p.id, nullptr, target));
    // The third block starts at 1024 + 300 = 1324, the same frame at which the undivided run makes
    // its change, and both runs are 4096 frames long. A plug-in that applies changes at block
    // starts would act at 1024 in one run and at 1324 in the other.
    Run split{.input = {input},
              .blocks = {Block{1024, {}, nullptr, 0}, Block{300, {}, nullptr, 0}, Block{724, {}, nullptr, 0}, Block{2048, {}, nullptr, 0}}};
    split.blocks[2].events.push_back(store.value(0, p.id, nullptr, target));
    // Each run gets a new instance, so neither parameter smoothing nor filter state carries over
    // from the other run or from the parameter before.
    const RunOutput a = run_blocks(c.fresh(), whole);
    const RunOutput b = run_blocks(c.fresh(), split);
    if (const double d = max_difference(a.output, b.output); d > 1e-4) {
      fail_check(fmt::format("parameter '{}': a change at frame 300 of a block differs from one at a block start by {}", p.name, d));
    }
    ++compared;
  }
  return {.note = fmt::format("{} parameters", compared)};
}

Verdict params_modulation(Context& c) {
  Instance& instance = c.fresh();
  std::vector<ParamInfo> params;
  for (const ParamInfo& p : c.params(instance)) {
    if ((p.flags & CLAP_PARAM_IS_MODULATABLE) != 0) params.push_back(p);
  }
  if (params.empty()) return {.note = "no modulatable parameters"};
  EventStore store;
  Run run{.input = {noise(64 * 128, c.rng)}, .blocks = even_blocks(64 * 128, 128), .keep_active = true};
  std::uniform_real_distribution<double> amount(-1.0, 1.0);
  for (std::size_t b = 0; b < run.blocks.size(); ++b) {
    // Offsets reach up to the full range in both directions. The events of one block share a
    // single time, so their order is valid, and the remainder keeps that time inside the 128-frame
    // block.
    for (const ParamInfo& p : params) run.blocks[b].events.push_back(store.mod(static_cast<uint32_t>(b % 128), p.id, p.cookie, amount(c.rng) * (p.max_value - p.min_value)));
  }
  // Read before the run: modulation is an offset on top of the value, so get_value must give the
  // same figure afterwards, however strong the modulation was.
  std::vector<double> before;
  for (const ParamInfo& p : params) before.push_back(must(instance.param_value(p.id), "get_value"));
  run_blocks(instance, run);
  instance.deactivate();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const double v = must(instance.param_value(params[i].id), "get_value");
    if (!same_value(params[i], v, before[i])) fail_check(fmt::format("modulating '{}' changed its value from {} to {}", params[i].name, before[i], v));
  }
  return {.note = fmt::format("{} modulatable parameters", params.size())};
}

Verdict params_text(Context& c) {
  Instance& instance = c.fresh();
  const auto params = c.params(instance);
  const auto* ext = instance.params_ext();
  std::size_t trips = 0;
  for (const ParamInfo& p : params) {
    for (double v : {p.min_value, p.default_value, p.max_value, c.random_value(p)}) {
      const std::string text = must(instance.param_text(p.id, v), "value_to_text");
      double back = 0;
      if (!ext->text_to_value(instance.plugin(), p.id, text.c_str(), &back)) {
        fail_check(fmt::format("'{}': text_to_value refused its own text \"{}\"", p.name, text));
      }
      if (!std::isfinite(back) || back < p.min_value || back > p.max_value) {
        fail_check(fmt::format("'{}': \"{}\" reads back as {} outside the range", p.name, text, back));
      }
      const std::string again = must(instance.param_text(p.id, back), "value_to_text");
      // The texts are compared and not the values, because a text may round. 0.12345 shown as
      // "0.12" reads back as 0.12, which shows as "0.12" again and passes.
      if (again != text) fail_check(fmt::format("'{}': {} shows as \"{}\", which reads back as {} shown as \"{}\"", p.name, v, text, back, again));
      ++trips;
    }
    // Text of this kind may be accepted as long as the result is finite and within range; what
    // fails is an accepted value the parameter cannot have.
    for (const char* garbage : {"", "\x01\x02garbage", "nan", "1e999999", "--5"}) {
      double out = 0;
      if (ext->text_to_value(instance.plugin(), p.id, garbage, &out) && (!std::isfinite(out) || out < p.min_value || out > p.max_value)) {
        fail_check(fmt::format("'{}': the text \"{}\" was accepted as {}", p.name, garbage, out));
      }
    }
  }
  char buffer[64];
  if (ext != nullptr && ext->value_to_text(instance.plugin(), 0xFFFFFFFEu, 0.0, buffer, sizeof buffer) &&
      std::none_of(params.begin(), params.end(), [](const ParamInfo& p) { return p.id == 0xFFFFFFFEu; })) {
    fail_check("value_to_text answered for an unknown parameter id");
  }
  return {.note = fmt::format("{} round trips", trips)};
}

// ---------------------------------------------------------------------------------------
// State

struct TrickleWriter {
  std::vector<uint8_t> bytes;
  std::mt19937* rng;
  static int64_t write(const clap_ostream_t* s, const void* buffer, uint64_t size) noexcept {
    auto* self = static_cast<TrickleWriter*>(s->ctx);
    // Takes 1 to 7 bytes a call and never more than offered. CLAP lets a stream accept less than
    // it was given, so the plug-in has to go on from the count returned.
    const uint64_t n = std::min<uint64_t>(size, 1 + (*self->rng)() % 7);
    const auto* p = static_cast<const uint8_t*>(buffer);
    self->bytes.insert(self->bytes.end(), p, p + n);
    return static_cast<int64_t>(n);
  }
};
struct TrickleReader {
  std::span<const uint8_t> bytes;
  std::size_t position = 0;
  std::mt19937* rng;
  bool fail = false;
  std::size_t reads = 0;
  static int64_t read(const clap_istream_t* s, void* buffer, uint64_t size) noexcept {
    auto* self = static_cast<TrickleReader*>(s->ctx);
    ++self->reads;
    // A negative count reports a read error, unlike zero, which means the end of the stream. The
    // call has been counted by then, so `reads` also shows attempts that failed.
    if (self->fail) return -1;
    // The smallest of three limits: what was asked for, what is left, and a random 1 to 7. Once
    // nothing is left this becomes zero, the end of the stream.
    const uint64_t n = std::min<uint64_t>({size, self->bytes.size() - self->position, 1 + (*self->rng)() % 7});
    if (n != 0) std::memcpy(buffer, self->bytes.data() + self->position, n);
    self->position += n;
    return static_cast<int64_t>(n);
  }
};

std::vector<uint8_t> trickle_save(Instance& instance, std::mt19937& rng) {
  TrickleWriter writer{{}, &rng};
  const clap_ostream_t stream{&writer, TrickleWriter::write};
  if (!instance.state_ext()->save(instance.plugin(), &stream)) fail_check("state.save into a slow stream returned false");
  return writer.bytes;
}
bool trickle_load(Instance& instance, std::span<const uint8_t> bytes, std::mt19937& rng) {
  TrickleReader reader{bytes, 0, &rng};
  const clap_istream_t stream{&reader, TrickleReader::read};
  return instance.state_ext()->load(instance.plugin(), &stream);
}

// Moves the writable parameters away from their defaults, so that a state which stores or restores
// nothing shows up in the comparisons. It goes through params.flush, for an instance that is not
// active.
void randomise(Context& c, Instance& instance) {
  EventStore store;
  std::vector<const clap_event_header_t*> events;
  for (const ParamInfo& p : c.writable(instance)) events.push_back(store.value(0, p.id, p.cookie, c.random_value(p)));
  if (instance.params_ext() != nullptr) flush(instance, events);
}

Verdict state_invalid(Context& c) {
  Instance& instance = c.fresh();
  if (instance.state_ext() == nullptr) return {.note = "no state extension"};
  randomise(c, instance);
  const auto before = must(instance.save_state(), "save");
  // 4 << 20 bytes, that is 4194304, enough to show up a loader that trusts a length field found in
  // the data.
  std::vector<uint8_t> garbage(4u << 20);
  for (auto& b : garbage) b = static_cast<uint8_t>(c.rng());
  // Garbage that starts like a real state, too.
  std::vector<uint8_t> lookalike = garbage;
  // Half of a real state overwrites the start, so a header check alone does not catch this case
  // and the loader has to notice the damage further in.
  std::copy(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(before.size() / 2, lookalike.size())), lookalike.begin());
  std::vector<uint8_t> truncated(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(before.size() / 2));
  struct Case {
    const char* what;
    std::span<const uint8_t> bytes;
  };
  const Case cases[] = {{"an empty state", {}}, {"4 MB of random bytes", garbage}, {"a real state's head and random bytes", lookalike},
                        {"half of a real state", truncated}};
  for (const Case& k : cases) {
    // Refusing is half of the rule. The other half, tested next by saving again, is that nothing
    // was applied before the error was found: the bytes must equal those saved at the start.
    if (instance.load_state(k.bytes)) fail_check(fmt::format("{} was accepted", k.what));
    if (must(instance.save_state(), "save") != before) fail_check(fmt::format("refusing {} changed the state", k.what));
  }
  // Holds a complete, valid state but fails at the first read, so the refusal has to come from the
  // error and not from the contents.
  TrickleReader failing{before, 0, &c.rng, true};
  const clap_istream_t stream{&failing, TrickleReader::read};
  if (instance.state_ext()->load(instance.plugin(), &stream)) fail_check("a stream that reports a read error was accepted");
  if (must(instance.save_state(), "save") != before) fail_check("a failed read changed the state");
  return {.note = "refused: empty, 4 MB garbage, garbage with a real head, truncated, read error"};
}

Verdict state_reproducible(Context& c) {
  Instance& original = c.fresh();
  if (original.state_ext() == nullptr) return {.note = "no state extension"};
  randomise(c, original);
  const auto first = must(original.save_state(), "save");
  Instance& copy = c.fresh();
  must(copy.load_state(first), "load into a fresh instance");
  const auto second = must(copy.save_state(), "save again");
  if (first != second) fail_check(fmt::format("saving the loaded state gave {} bytes that differ from the {} loaded", second.size(), first.size()));
  // Equal bytes alone would also come from a plug-in that keeps the loaded block and hands it back
  // without applying it, so the parameters are compared as well.
  for (const ParamInfo& p : c.params(original)) {
    if (!same_value(p, must(original.param_value(p.id), "get_value"), must(copy.param_value(p.id), "get_value"))) {
      fail_check(fmt::format("parameter '{}' differs after loading the state", p.name));
    }
  }
  return {.note = fmt::format("{} bytes, byte-identical", first.size())};
}

Verdict state_trickle(Context& c) {
  Instance& original = c.fresh();
  if (original.state_ext() == nullptr) return {.note = "no state extension"};
  randomise(c, original);
  const auto whole = must(original.save_state(), "save");
  const auto slow = trickle_save(original, c.rng);
  // The bytes must not depend on how the stream divides them; a plug-in that ignores the returned
  // count loses data here.
  if (slow != whole) fail_check("saving into a stream that takes a few bytes at a time gave other bytes");
  Instance& copy = c.fresh();
  if (!trickle_load(copy, whole, c.rng)) fail_check("loading from a stream that gives a few bytes at a time failed");
  if (must(copy.save_state(), "save") != whole) fail_check("the state loaded a few bytes at a time differs");
  return {.note = "1 to 7 bytes per stream call"};
}

// ---------------------------------------------------------------------------------------
// Transport

clap_event_transport_t playing(uint32_t time, double tempo, double beats) {
  // A playing 4/4 transport at the given position. Beats and seconds are fixed-point numbers
  // scaled by CLAP's factors, and the seconds follow from the beats at this tempo: 4 beats at 120
  // are 4 * 60 / 120 = 2 s.
  clap_event_transport_t t{};
  t.header = {sizeof(clap_event_transport_t), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
  t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE |
            CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING;
  t.tempo = tempo;
  t.song_pos_beats = static_cast<clap_beattime>(beats * CLAP_BEATTIME_FACTOR);
  t.song_pos_seconds = static_cast<clap_sectime>(beats * 60.0 / tempo * CLAP_SECTIME_FACTOR);
  t.tsig_num = 4;
  t.tsig_denom = 4;
  return t;
}

Verdict transport_absent(Context& c) {
  Instance& instance = c.fresh();
  Run run{.input = {noise(9600, c.rng)}, .blocks = even_blocks(9600, 480)};
  run_blocks(instance, run);  // every block without transport
  return {};
}

Verdict transport_fuzzed(Context& c) {
  Instance& instance = c.fresh();
  EventStore store;
  Run run{.input = {noise(300 * 128, c.rng)}, .blocks = even_blocks(300 * 128, 128)};
  std::uniform_int_distribution<int64_t> any64(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  // Values a plug-in might divide by or multiply with: zero, negative, vanishingly small, huge,
  // NaN and infinity beside ordinary tempos. The run passes if statuses and samples stay valid.
  const double tempos[] = {0.0, -120.0, 1e-300, 1e300, 120.0, 999999.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
  for (auto& block : run.blocks) {
    clap_event_transport_t t{};
    t.header = {sizeof(clap_event_transport_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    // Random flags as well, so that the random fields are sometimes declared valid and sometimes
    // not.
    t.flags = static_cast<uint32_t>(c.rng());
    t.song_pos_beats = any64(c.rng);
    t.song_pos_seconds = any64(c.rng);
    t.tempo = tempos[c.rng() % std::size(tempos)];
    t.tempo_inc = tempos[c.rng() % std::size(tempos)];
    t.loop_start_beats = any64(c.rng);
    t.loop_end_beats = any64(c.rng);
    t.bar_start = any64(c.rng);
    t.bar_number = static_cast<int32_t>(c.rng());
    t.tsig_num = static_cast<uint16_t>(c.rng());
    t.tsig_denom = static_cast<uint16_t>(c.rng());
    block.transport = store.transport(t);
    // About half the blocks get the same transport a second time as an event inside the block. The
    // store keeps copies, so changing the time here does not touch the one already given to the
    // block.
    if (c.rng() % 2 == 0) {
      t.header.time = static_cast<uint32_t>(c.rng() % 128);
      block.events.push_back(&store.transport(t)->header);
    }
  }
  run_blocks(instance, run);
  return {.note = fmt::format("{} blocks of random transport", run.blocks.size())};
}

Verdict transport_sample_accurate(Context& c) {
  Instance& instance = c.fresh();
  const auto params = c.writable(instance);
  EventStore store;
  Run run{.input = {noise(100 * 512, c.rng)}, .blocks = even_blocks(100 * 512, 512)};
  double beats = 0;
  for (std::size_t b = 0; b < run.blocks.size(); ++b) {
    auto& block = run.blocks[b];
    block.transport = store.transport(playing(0, 120, beats));
    // Tempo changes and jumps inside the block, interleaved with parameter values.
    for (const uint32_t t : {0u, 97u, 256u, 511u}) {
      // The four times ascend, and at each of them the transport goes before the parameter value.
      // The tempo varies with the block from 60 to 180 in steps of 20, while the position keeps
      // moving at a pace of 120.
      block.events.push_back(&store.transport(playing(t, 60 + static_cast<double>(b % 7) * 20, beats + t / 24000.0))->header);
      if (!params.empty()) {
        const ParamInfo& p = params[(b + t) % params.size()];
        block.events.push_back(store.value(t, p.id, p.cookie, c.random_value(p)));
      }
    }
    // At 120 beats a minute and 48000 Hz a beat lasts 24000 frames, so a block of 512 advances the
    // song by about 0.0213 beats.
    beats += 512.0 / 24000.0;
  }
  run_blocks(instance, run);
  return {.note = "transport and parameter events at frames 0, 97, 256, 511"};
}

// ---------------------------------------------------------------------------------------
// Thread rules

// state.load is a main-thread call: made from inside process on the audio thread, it must be
// refused without touching the stream; made from the main thread while the audio thread is
// processing, it is allowed.
Verdict threads_load_in_process(Context& c) {
  Instance& instance = c.fresh();
  if (instance.state_ext() == nullptr) return {.note = "no state extension"};
  const auto saved = must(instance.save_state(), "save");
  std::string failure;
  Run run{.input = {noise(4800, c.rng)}, .blocks = even_blocks(4800, 480)};
  run.after_block = [&](std::size_t block) {
    // Once, in the middle of the run: this callback runs between start_processing and
    // stop_processing on the registered audio thread, so the extra process call below is made
    // where a host would make it.
    if (block != 3) return;
    TrickleReader reader{saved, 0, &c.rng};
    const clap_istream_t stream{&reader, TrickleReader::read};
    // Inside a process call: set up a zero-frame process whose input-event callback performs
    // the load, so that the call happens while the plug-in is inside process.
    struct Nested {
      Instance* instance;
      const clap_istream_t* stream;
      TrickleReader* reader;
      bool result = false;
      bool called = false;
      static uint32_t size(const clap_input_events_t* list) noexcept {
        auto* self = static_cast<Nested*>(list->ctx);
        // The plug-in may ask for the size more than once; the load is made at the first request.
        // The answer of zero events means that it has no reason to call get.
        if (!self->called) {
          self->called = true;
          self->result = self->instance->state_ext()->load(self->instance->plugin(), self->stream);
        }
        return 0;
      }
      static const clap_event_header_t* get(const clap_input_events_t*, uint32_t) noexcept { return nullptr; }
    };
    Nested nested{&instance, &stream, &reader};
    const clap_input_events_t in{&nested, Nested::size, Nested::get};
    CountingSink sink;
    const clap_output_events_t out{&sink, CountingSink::try_push};
    const Ports ports = read_ports(instance);
    // One frame of silence on every port.
    std::vector<float> zero(64, 0.0f);
    std::vector<float*> channels(64, zero.data());
    std::vector<std::vector<float>> out_data(64, std::vector<float>(1, 0.0f));
    std::vector<float*> out_ptr;
    for (auto& v : out_data) out_ptr.push_back(v.data());
    std::vector<clap_audio_buffer_t> ins, outs;
    for (const auto& port : ports.inputs) ins.push_back({channels.data(), nullptr, port.channel_count, 0, 0});
    for (const auto& port : ports.outputs) outs.push_back({out_ptr.data(), nullptr, port.channel_count, 0, 0});
    // A steady time of -1 tells the plug-in that none is available. The status of this call is not
    // examined; what matters is how the load inside it was answered.
    const clap_process_t process{-1, 1, nullptr, ins.data(), outs.data(), static_cast<uint32_t>(ins.size()), static_cast<uint32_t>(outs.size()), &in, &out};
    instance.plugin()->process(instance.plugin(), &process);
    // Tested first, because `result` is false as well when the load was never made, and that would
    // pass for a refusal. Last comes the stream: a refusal has to precede the first read.
    if (!nested.called) {
      failure = "the plug-in never read its input events, so the load could not be made inside process";
    } else if (nested.result) {
      failure = "state.load made inside process on the audio thread was accepted";
    } else if (reader.reads != 0) {
      failure = "state.load made inside process read the stream before refusing";
    }
  };
  run_blocks(instance, run);
  // Thrown here and not in the callback, which runs on the audio thread where an exception would
  // end the program.
  if (!failure.empty()) fail_check(failure);
  // The same load from the main thread is fine.
  must(instance.load_state(saved), "load on the main thread");
  return {.note = "refused inside process, accepted on the main thread"};
}

// ---------------------------------------------------------------------------------------

struct CheckEntry {
  // The name by which a check is selected in options.only and shown in its result, so it has to be
  // unique.
  const char* name;
  Verdict (*run)(Context&);
  bool per_bundle;  // does not depend on the plug-in id beyond the first
};

// Checks run and report in this order. A new check needs just an entry here, but the name of the
// scan-time check is also compared in run_checks and has to change in both places.
const CheckEntry kChecks[] = {
    {"library.scan-time", library_scan_time, true},
    {"library.missing-factory", library_missing_factory, true},
    {"library.rtld-now", library_rtld_now, true},
    {"library.trailing-garbage-id", library_trailing_garbage, false},
    {"descriptor.features", descriptor_features, false},
    {"process.audio", process_audio, false},
    {"process.denormals", process_denormals, false},
    {"process.constant-mask", process_constant_mask, false},
    {"process.block-sizes", process_block_sizes, false},
    {"process.sample-rates", process_sample_rates, false},
    {"process.reset", process_reset, false},
    {"ports.activation", ports_activation, false},
    {"ports.configurable", ports_configurable, false},
    {"params.defaults", params_defaults, false},
    {"params.events", params_events, false},
    {"params.fuzz-bounds", params_fuzz_and_bounds, false},
    {"params.sample-accurate", params_sample_accurate, false},
    {"params.modulation", params_modulation, false},
    {"params.text", params_text, false},
    {"state.invalid", state_invalid, false},
    {"state.reproducible", state_reproducible, false},
    {"state.trickle", state_trickle, false},
    {"transport.absent", transport_absent, false},
    {"transport.fuzzed", transport_fuzzed, false},
    {"transport.sample-accurate", transport_sample_accurate, false},
    {"threads.load-in-process", threads_load_in_process, false},
};

}  // namespace

std::vector<std::string> check_names() {
  std::vector<std::string> names;
  for (const CheckEntry& e : kChecks) names.emplace_back(e.name);
  return names;
}

Result<std::vector<CheckResult>> run_checks(const CheckOptions& options) {
  // A misspelt name is an error before anything is loaded; otherwise it would select nothing and
  // look like a run without failures.
  for (const std::string& name : options.only) {
    if (std::none_of(std::begin(kChecks), std::end(kChecks), [&](const CheckEntry& e) { return name == e.name; })) {
      return std::unexpected(Error{fmt::format("unknown check '{}'", name)});
    }
  }
  std::vector<CheckResult> results;
  std::vector<std::string> ids;
  std::string path;
  {
    // Opened just to read the resolved path and the ids. The scope closes it again, so the
    // scan-time check does not start with the library still held open from here.
    auto bundle = Bundle::open(options.bundle_path);
    if (!bundle) return std::unexpected(bundle.error());
    path = (*bundle)->path();
    for (const PluginSummary& s : (*bundle)->plugins()) {
      if (!options.plugin_id || *options.plugin_id == s.id) ids.push_back(s.id);
    }
  }
  if (ids.empty()) {
    return std::unexpected(Error{options.plugin_id ? fmt::format("the bundle does not offer {}", *options.plugin_id)
                                                   : std::string("the bundle offers no plug-ins")});
  }
  for (const CheckEntry& entry : kChecks) {
    if (!options.only.empty() && std::find(options.only.begin(), options.only.end(), entry.name) == options.only.end()) continue;
    for (const std::string& id : ids) {
      // A check of the bundle as a whole runs once, with the first id.
      if (entry.per_bundle && id != ids.front()) continue;
      // The id is added to the name where several plug-ins would otherwise give results of the
      // same name. `passed` starts as false, so the handlers below need to fill in nothing but the
      // reason.
      CheckResult result{ids.size() > 1 && !entry.per_bundle ? fmt::format("{} [{}]", entry.name, id) : entry.name, false, ""};
      // Declared outside the try block, so that it outlives the context when a check throws: the
      // instances must be destroyed while the library that holds their code is still loaded.
      std::unique_ptr<Bundle> bundle;
      try {
        // The scan-time check loads the library itself, from cold where the system allows.
        if (std::string_view(entry.name) != "library.scan-time") bundle = must(Bundle::open(path), "open the bundle");
        Context context{bundle.get(), path, id, std::mt19937(options.seed), {}, {}};
        const Verdict verdict = entry.run(context);
        const auto complaints = context.complaints();
        context.instances.clear();
        // A check that found nothing wrong itself still fails if one of its hosts noted
        // misbehaviour. The first complaint then takes the place of the check's own note.
        result.passed = complaints.empty();
        result.detail = complaints.empty() ? verdict.note : "the host saw misbehaviour: " + complaints.front();
      } catch (const CheckFailed& e) {
        result.detail = e.message;
      } catch (const std::exception& e) {
        result.detail = fmt::format("unexpected failure: {}", e.what());
      }
      results.push_back(std::move(result));
    }
  }
  return results;
}

}  // namespace clap_test_host
