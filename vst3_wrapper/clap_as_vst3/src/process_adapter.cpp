/*
 * Turns a VST3 audio block into a CLAP process call and the plug-in's output events back into VST3
 * ones. Setup sizes the stores and wires them into the process record. Each block fills the
 * transport, copies notes and parameter changes into one store, sorts them by time, binds the
 * host's channel pointers and calls the plug-in, which pushes its own events straight to the
 * host's queues meanwhile. A block that cannot be processed is flushed and silenced instead. Setup
 * must come first, and process and flush must not overlap, because they share the event store.
 */
#include "clap_as_vst3/process_adapter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace clap_as_vst3::Clap {
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
constexpr std::size_t kEventCapacity = 8192;
constexpr std::size_t kSysexCapacity = 65536;

clap_event_header_t header(std::uint32_t size, std::uint32_t time, std::uint16_t type, std::uint32_t flags) {
  return clap_event_header_t{size, time, CLAP_CORE_EVENT_SPACE_ID, type, flags};
}

// Used for beats and seconds alike, as CLAP scales both by 2^31: 1.5 becomes 3221225472. Rounding
// keeps a value just under a step from falling to the one below.
std::int64_t to_fixed(double value) { return static_cast<std::int64_t>(std::round(value * CLAP_BEATTIME_FACTOR)); }
}  // namespace

// Prepares everything process relies on, so that a normal block need not allocate. The plug-in,
// parameter, automation and gesture pointers are kept, not owned, and must stay valid while blocks
// run. The gesture list is shared with the caller.
void ProcessAdapter::setupProcessing(const clap_plugin_t* plugin, const clap_plugin_params_t* params,
                                     const std::vector<std::uint32_t>& inputChannels,
                                     const std::vector<std::uint32_t>& outputChannels, std::uint32_t maxBlockSize,
                                     std::size_t, const std::vector<std::int32_t>& noteOutputBusMap,
                                     ParameterContainer* parameters, IAutomation* automation,
                                     std::vector<std::uint32_t>* gestures, bool pressureAsExpression,
                                     bool tuningAsExpression) {
  plugin_ = plugin;
  params_ = params;
  parameters_ = parameters;
  automation_ = automation;
  gestures_ = gestures;
  noteMap_ = noteOutputBusMap;
  pressureAsExpression_ = pressureAsExpression;
  tuningAsExpression_ = tuningAsExpression;
  maxBlockSize_ = maxBlockSize;
  // Only the channel counts are fixed here. The sample pointers stay null until process binds the
  // host's buffers for the block.
  const auto buffers = [](const std::vector<std::uint32_t>& channels) {
    std::vector<clap_audio_buffer_t> out(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) out[i] = clap_audio_buffer_t{nullptr, nullptr, channels[i], 0, 0};
    return out;
  };
  inputs_ = buffers(inputChannels);
  outputs_ = buffers(outputChannels);
  // Never shrinks the store on a repeated setup. order_ is reserved to the same figure because it
  // holds one index for each queued record.
  events_.resize(std::max(events_.size(), kEventCapacity));
  order_.reserve(kEventCapacity);
  notes_.reserve(32);
  // The map gives the VST3 event bus for each CLAP note port, with a negative entry meaning no
  // bus. SysEx storage is needed only if at least one port leads somewhere.
  if (std::any_of(noteMap_.begin(), noteMap_.end(), [](std::int32_t bus) { return bus >= 0; })) {
    sysex_.resize(kSysexCapacity);
  }
  inEvents_.ctx = this;
  inEvents_.size = &ProcessAdapter::input_events_size;
  inEvents_.get = &ProcessAdapter::input_events_get;
  outEvents_.ctx = this;
  outEvents_.try_push = &ProcessAdapter::output_events_try_push;
  process_.steady_time = -1;
  process_.transport = &transport_;
  // These pointers go into the vectors' own storage, so inputs_ and outputs_ must not be resized
  // without running setup again.
  process_.audio_inputs = inputs_.data();
  process_.audio_inputs_count = static_cast<std::uint32_t>(inputs_.size());
  process_.audio_outputs = outputs_.data();
  process_.audio_outputs_count = static_cast<std::uint32_t>(outputs_.size());
  process_.in_events = &inEvents_;
  process_.out_events = &outEvents_;
  samplePosition_ = 0;
}

// Writes zeros and marks the channels silent, so that the host neither plays nor processes what
// was left in the buffers. Null channels are skipped, and a block without samples leaves
// everything untouched.
void ProcessAdapter::silenceOutputs(ProcessData& data) noexcept {
  if (data.numSamples <= 0 || !data.outputs) return;
  const bool is64 = data.symbolicSampleSize == kSample64;
  for (int32 b = 0; b < data.numOutputs; ++b) {
    auto& bus = data.outputs[b];
    // The 32-bit and 64-bit channel pointers share a union in AudioBusBuffers, so this one test
    // covers both sample sizes.
    if (bus.numChannels <= 0 || !bus.channelBuffers32) continue;
    for (int32 c = 0; c < bus.numChannels; ++c) {
      if (is64) {
        if (bus.channelBuffers64[c]) std::fill_n(bus.channelBuffers64[c], data.numSamples, 0.0);
      } else if (bus.channelBuffers32[c]) {
        std::fill_n(bus.channelBuffers32[c], data.numSamples, 0.0f);
      }
    }
    // One bit for each channel: two channels give (1 << 2) - 1 = 3. The case of 64 or more is
    // separate because shifting a 64-bit value by 64 is undefined.
    bus.silenceFlags = bus.numChannels >= 64 ? ~0ull : ((1ull << bus.numChannels) - 1);
  }
}

namespace {

template <class Sample>
bool all_zero(const Sample* samples, int32 count) noexcept {
  for (int32 i = 0; i < count; ++i) {
    // Negative zero compares equal to zero and counts as silent, while NaN does not.
    if (samples[i] != 0) return false;
  }
  return true;
}

}  // namespace

// Runs after a successful process call and derives the flags from the samples themselves. With two
// channels of which only the second is silent, the result is binary 10, so 2.
void ProcessAdapter::flagSilentOutputs(ProcessData& data) const noexcept {
  if (!data.outputs) return;
  const bool is64 = data.symbolicSampleSize == kSample64;
  for (int32 b = 0; b < data.numOutputs; ++b) {
    auto& bus = data.outputs[b];
    // Starting from zero also clears what the host had left in silenceFlags, even for a bus
    // without buffers.
    std::uint64_t flags = 0;
    if (bus.channelBuffers32) {
      // A channel the plug-in marked constant needs only its first sample looked at.
      const std::uint64_t constant =
          static_cast<std::size_t>(b) < outputs_.size() ? outputs_[static_cast<std::size_t>(b)].constant_mask : 0;
      // The flags have 64 bits, so channels beyond the 64th are not reported.
      const int32 channels = std::min<int32>(bus.numChannels, 64);
      for (int32 c = 0; c < channels; ++c) {
        const int32 count = (constant >> c) & 1 ? 1 : data.numSamples;
        const bool silent = is64 ? bus.channelBuffers64[c] && all_zero(bus.channelBuffers64[c], count)
                                 : bus.channelBuffers32[c] && all_zero(bus.channelBuffers32[c], count);
        if (silent) flags |= std::uint64_t{1} << c;
      }
    }
    bus.silenceFlags = flags;
  }
}

// Copies the event, so the caller may pass a local variable. An event is dropped without notice
// when the store is full or the record too small for it. order_ receives the slot number, and
// process later sorts those numbers instead of moving whole records.
void ProcessAdapter::queue(const void* event, std::size_t size) {
  if (eventCount_ >= events_.size() || size > sizeof(EventRecord)) return;  // room was reserved at setup
  std::memcpy(events_[eventCount_].data(), event, size);
  order_.push_back(eventCount_);
  ++eventCount_;
}

// True while the plug-in is editing this parameter, between its gesture begin and gesture end. The
// search is linear, which suits the few parameters held at one time.
bool ProcessAdapter::isGesture(std::uint32_t id) const {
  return gestures_ && std::find(gestures_->begin(), gestures_->end(), id) != gestures_->end();
}

// The order matters: transport and events are complete before the plug-in runs, and the buffers
// are bound last because they decide whether it may run at all. The result carries the plug-in's
// status or the reason the block was refused.
BlockResult ProcessAdapter::process(ProcessData& data) {
  // Lets the output callbacks reach the host's queues while the plug-in runs. It is cleared before
  // returning, since the reference is good for this call only.
  data_ = &data;
  // SysEx bytes of the previous block stay in place for the host until this point, where their
  // space is reused.
  sysexUsed_ = 0;
  const clap_event_header_t previous = transport_.header;
  (void)previous;
  transport_.header = header(sizeof(clap_event_transport_t), 0, CLAP_EVENT_TRANSPORT, 0);
  // Without a process context the other transport fields keep the last block's values, and the
  // zero flags tell the plug-in that none of them is valid.
  transport_.flags = 0;
  if (const auto* ctx = data.processContext) {
    const auto state = ctx->state;
    std::uint32_t flags = CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
    if (state & ProcessContext::kTempoValid) flags |= CLAP_TRANSPORT_HAS_TEMPO;
    if (state & ProcessContext::kBarPositionValid) flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE;
    if (state & ProcessContext::kTimeSigValid) flags |= CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
    if (state & ProcessContext::kPlaying) flags |= CLAP_TRANSPORT_IS_PLAYING;
    if (state & ProcessContext::kRecording) flags |= CLAP_TRANSPORT_IS_RECORDING;
    if (state & ProcessContext::kCycleActive) flags |= CLAP_TRANSPORT_IS_LOOP_ACTIVE;
    // Sample 72000 at 48000 Hz is 1.5 seconds before scaling. The rate is tested first to avoid
    // dividing by zero.
    transport_.song_pos_seconds =
        ctx->sampleRate > 0 ? to_fixed(static_cast<double>(ctx->projectTimeSamples) / ctx->sampleRate) : 0;
    transport_.song_pos_beats = 0;
    if (state & ProcessContext::kProjectTimeMusicValid) {
      flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
      transport_.song_pos_beats = to_fixed(ctx->projectTimeMusic);
    }
    // A field the host did not supply gets a plausible default, 120 BPM here and 4/4 below, while
    // its missing HAS flag shows that it was not supplied.
    transport_.tempo = (state & ProcessContext::kTempoValid) ? ctx->tempo : 120.0;
    transport_.tempo_inc = 0;
    transport_.loop_start_beats = transport_.loop_end_beats = 0;
    transport_.loop_start_seconds = transport_.loop_end_seconds = 0;
    if (state & ProcessContext::kCycleValid) {
      transport_.loop_start_beats = to_fixed(ctx->cycleStartMusic);
      transport_.loop_end_beats = to_fixed(ctx->cycleEndMusic);
    }
    transport_.tsig_num = 4;
    transport_.tsig_denom = 4;
    if (state & ProcessContext::kTimeSigValid) {
      transport_.tsig_num = static_cast<std::uint16_t>(ctx->timeSigNumerator & 0xFFFF);
      transport_.tsig_denom = static_cast<std::uint16_t>(ctx->timeSigDenominator & 0xFFFF);
    }
    transport_.bar_start = 0;
    transport_.bar_number = 0;
    if (state & ProcessContext::kBarPositionValid) {
      transport_.bar_start = static_cast<std::int64_t>(ctx->barPositionMusic * CLAP_BEATTIME_FACTOR);
    }
    transport_.flags = flags;
  }
  // Counts samples since setup, unlike the song position, which jumps when the host loops or
  // relocates. It also advances over refused blocks, so the plug-in's clock keeps pace with the
  // host's.
  process_.steady_time = samplePosition_;
  process_.frames_count = data.numSamples > 0 ? static_cast<std::uint32_t>(data.numSamples) : 0;
  eventCount_ = 0;
  order_.clear();
  processInputEvents(data.inputEvents);
  processParameterChanges(data.inputParameterChanges);
  // CLAP requires input events in time order, but notes are queued first and parameters after
  // them. A note at 64 in slot 0 and a parameter at 0 in slot 1 give the order 1, 0. The sort is
  // stable, so at equal times notes still precede parameters.
  std::stable_sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return reinterpret_cast<const clap_event_header_t*>(events_[a].data())->time <
           reinterpret_cast<const clap_event_header_t*>(events_[b].data())->time;
  });

  BlockResult result;
  bool processed = false;
  if (data.numSamples > 0) {
    const bool is64 = data.symbolicSampleSize == kSample64;
    // The first reason found why the plug-in cannot be given this block.
    BlockFailure unfit = static_cast<std::uint32_t>(data.numSamples) > maxBlockSize_ ? BlockFailure::AboveMaximum
                                                                                      : BlockFailure::None;
    // Keeps the first reason found. A block above the maximum is reported as such even if a bus
    // mismatch turns up later.
    const auto refuse = [&](BlockFailure why) {
      if (unfit == BlockFailure::None) unfit = why;
    };
    // Points each declared bus at the host's buffers and refuses the block when the bus is absent,
    // has another channel count or contains a null channel. Checking goes on after a refusal,
    // which does no harm because the plug-in is then not called. Buses the host passes beyond the
    // declared ones are ignored.
    const auto bind = [&](std::vector<clap_audio_buffer_t>& buffers, AudioBusBuffers* host, int32 hostCount) {
      for (std::size_t i = 0; i < buffers.size(); ++i) {
        if (!host || static_cast<int32>(i) >= hostCount ||
            host[i].numChannels != static_cast<int32>(buffers[i].channel_count) ||
            (buffers[i].channel_count > 0 && !host[i].channelBuffers32)) {
          refuse(BlockFailure::BusMismatch);
          continue;
        }
        for (std::uint32_t c = 0; c < buffers[i].channel_count; ++c) {
          if (is64 ? !host[i].channelBuffers64[c] : !host[i].channelBuffers32[c]) {
            refuse(BlockFailure::NullChannel);
            break;
          }
        }
        // Exactly one of the two pointers is set, and that is how the plug-in learns the sample
        // size.
        buffers[i].data32 = is64 ? nullptr : host[i].channelBuffers32;
        buffers[i].data64 = is64 ? host[i].channelBuffers64 : nullptr;
        // The plug-in may set this mask during process. Resetting it keeps flagSilentOutputs from
        // trusting the mask of an earlier block.
        buffers[i].constant_mask = 0;
      }
    };
    bind(inputs_, data.inputs, data.numInputs);
    bind(outputs_, data.outputs, data.numOutputs);
    if (unfit == BlockFailure::None && !(plugin_ && plugin_->process)) unfit = BlockFailure::PluginFailed;
    if (unfit == BlockFailure::None) {
      result.status = plugin_->process(plugin_, &process_);
      processed = true;
      if (result.status == CLAP_PROCESS_ERROR) {
        // What a failed block left in the outputs is the host's old audio, or half of it.
        result.failure = BlockFailure::PluginFailed;
        silenceOutputs(data);
      } else {
        flagSilentOutputs(data);
      }
    } else {
      result.failure = unfit;
    }
    samplePosition_ += data.numSamples;
  }
  // Reached for blocks without samples, which VST3 hosts use to deliver parameter changes, and for
  // refused blocks. The events queued above still get to the plug-in through flush.
  if (!processed) {
    if (params_ && params_->flush && plugin_) params_->flush(plugin_, &inEvents_, &outEvents_);
    // Outputs the plug-in did not write are silence, never what the host left in them.
    silenceOutputs(data);
  }
  data_ = nullptr;
  return result;
}

// Exchanges parameters outside a block. The input list is empty and data_ is null, so notes from
// the plug-in are rejected and its parameter values cannot enter a host queue, though gestures and
// edits still reach the automation interface.
void ProcessAdapter::flush() {
  sysexUsed_ = 0;
  eventCount_ = 0;
  order_.clear();
  if (params_ && params_->flush && plugin_) params_->flush(plugin_, &inEvents_, &outEvents_);
}

void ProcessAdapter::processInputEvents(IEventList* list) {
  if (!list) return;
  const int32 count = list->getEventCount();
  for (int32 i = 0; i < count; ++i) {
    Event e{};
    if (list->getEvent(i, e) != kResultOk) continue;
    // A negative offset is moved to the start of the block, because the CLAP time field is
    // unsigned.
    const std::uint32_t time = e.sampleOffset > 0 ? static_cast<std::uint32_t>(e.sampleOffset) : 0;
    const std::uint32_t flags = (e.flags & Event::kIsLive) ? CLAP_EVENT_IS_LIVE : 0;
    switch (e.type) {
      case Event::kNoteOnEvent: {
        clap_event_note_t n{header(sizeof n, time, CLAP_EVENT_NOTE_ON, flags), e.noteOn.noteId, 0, e.noteOn.channel,
                            e.noteOn.pitch, e.noteOn.velocity};
        queue(&n, sizeof n);
        // VST3 pressure and expression events name a note by its id alone, while CLAP also wants
        // port, channel and key. This table supplies them. A released slot is reused before the
        // table grows.
        auto slot = std::find_if(notes_.begin(), notes_.end(), [](const ActiveNote& a) { return !a.used; });
        const ActiveNote note{true, e.noteOn.noteId, 0, e.noteOn.channel, e.noteOn.pitch};
        if (slot != notes_.end()) {
          *slot = note;
        } else {
          notes_.push_back(note);
        }
        // VST3 gives tuning in cents and CLAP in semitones, so 50 becomes 0.5. It is queued after
        // the note at the same time, and the stable sort keeps it there, so the plug-in knows the
        // note first.
        if (tuningAsExpression_ && (e.noteOn.tuning != 0 || std::isnan(e.noteOn.tuning))) {
          clap_event_note_expression_t x{header(sizeof x, time, CLAP_EVENT_NOTE_EXPRESSION, flags),
                                         CLAP_NOTE_EXPRESSION_TUNING,
                                         e.noteOn.noteId,
                                         0,
                                         e.noteOn.channel,
                                         e.noteOn.pitch,
                                         e.noteOn.tuning * 0.01};
          queue(&x, sizeof x);
        }
        break;
      }
      case Event::kNoteOffEvent: {
        // The note stays in the table after its release, so expressions during the tail still find
        // its key. The plug-in's note end or choke frees the slot.
        clap_event_note_t n{header(sizeof n, time, CLAP_EVENT_NOTE_OFF, flags), e.noteOff.noteId, 0,
                            e.noteOff.channel, e.noteOff.pitch, e.noteOff.velocity};
        queue(&n, sizeof n);
        break;
      }
      case Event::kDataEvent:
        if (e.data.type == DataEvent::kMidiSysEx) {
          // Only the pointer to the bytes is copied. They remain the host's and must last until
          // the plug-in has returned.
          clap_event_midi_sysex_t s{header(sizeof s, time, CLAP_EVENT_MIDI_SYSEX, flags), 0, e.data.bytes, e.data.size};
          queue(&s, sizeof s);
        }
        break;
      case Event::kPolyPressureEvent: {
        if (pressureAsExpression_) {
          const ActiveNote* match = nullptr;
          for (const auto& a : notes_) {
            if (a.used && a.note_id == e.polyPressure.noteId) match = &a;
          }
          // Without a known note there is no channel or key to address, so the pressure is
          // dropped.
          if (!match) break;
          clap_event_note_expression_t x{header(sizeof x, time, CLAP_EVENT_NOTE_EXPRESSION, flags),
                                         CLAP_NOTE_EXPRESSION_PRESSURE,
                                         e.polyPressure.noteId,
                                         match->port_index,
                                         match->channel,
                                         match->key,
                                         e.polyPressure.pressure};
          queue(&x, sizeof x);
        } else {
          auto it = std::find_if(notes_.begin(), notes_.end(),
                                 [&](const ActiveNote& a) { return a.used && a.note_id == e.polyPressure.noteId; });
          if (it == notes_.end() || it->key < 0) break;
          // Polyphonic pressure as raw MIDI: status 0xA0 plus the channel, then key and amount.
          // The amount is truncated, so 0.5 gives 63.
          clap_event_midi_t m{header(sizeof m, time, CLAP_EVENT_MIDI, flags), 0,
                              {static_cast<std::uint8_t>(0xA0 + (e.polyPressure.channel & 0x0F)),
                               static_cast<std::uint8_t>(it->key),
                               static_cast<std::uint8_t>(e.polyPressure.pressure * 127.0)}};
          queue(&m, sizeof m);
        }
        break;
      }
      case Event::kNoteExpressionValueEvent: {
        const auto type = e.noteExpressionValue.typeId;
        // VST3 and CLAP number these six expressions alike, from volume at 0 to brightness at 5,
        // so the id can be cast directly. Higher ids have no counterpart here.
        if (type > 5) break;
        double value = e.noteExpressionValue.value;
        // VST3 normalizes tuning around 0.5 over 120 semitones each way: 0.5 gives 0 and 0.75
        // gives (0.75 - 0.5) * 2 * 120 = 60.
        if (type == 2) value = (value - 0.5) * 2 * 120;
        for (const auto& a : notes_) {
          if (!a.used || a.note_id != e.noteExpressionValue.noteId) continue;
          clap_event_note_expression_t x{header(sizeof x, time, CLAP_EVENT_NOTE_EXPRESSION, flags),
                                         static_cast<clap_note_expression>(type),
                                         a.note_id,
                                         a.port_index,
                                         a.channel,
                                         a.key,
                                         value};
          queue(&x, sizeof x);
        }
        break;
      }
      default: break;
    }
  }
}

void ProcessAdapter::processParameterChanges(IParameterChanges* changes) {
  if (!changes || !parameters_) return;
  const int32 count = changes->getParameterCount();
  for (int32 i = 0; i < count; ++i) {
    IParamValueQueue* q = changes->getParameterData(i);
    if (!q) continue;
    const ParamID id = q->getParameterId();
    // While the plug-in is moving a parameter, the host's value for it is ignored, so that an echo
    // of an older value cannot pull the control back.
    if (isGesture(id)) continue;
    Vst3Parameter* param = parameters_->getParameter(id);
    if (!param) continue;
    int32 offset = 0;
    ParamValue value = 0;
    const int32 points = q->getPointCount();
    // Only the last point of a queue is used: with three points, point 2 supplies both value and
    // time, and the plug-in sees one change for the block. An empty or unreadable queue is
    // skipped.
    if (points <= 0 || q->getPoint(points - 1, offset, value) != kResultOk) continue;
    const std::uint32_t time = offset > 0 ? static_cast<std::uint32_t>(offset) : 0;
    const int32 steps = param->getInfo().stepCount;
    if (param->isPresetSelector) {
      // Adding 0.5 before the cast rounds to the nearest index. With 10 steps and a minimum of 0,
      // a value of 0.28 gives 3.3 and so preset 3, where plain truncation would give 2.
      const double raw = steps > 0 ? value * steps + param->min_value + 0.5
                                   : value * (param->max_value - param->min_value) + param->min_value + 0.5;
      const auto index = static_cast<std::int64_t>(raw);
      if (index >= 0 && automation_) automation_->onRequestPresetLoad(static_cast<std::uint32_t>(index));
      continue;
    }
    // This parameter stands for a MIDI controller, so the plug-in receives a MIDI message instead
    // of a parameter value.
    if (param->isMidi) {
      const double raw = steps > 0 ? value * steps + param->min_value
                                   : value * (param->max_value - param->min_value) + param->min_value;
      const auto v = static_cast<std::int32_t>(raw);
      const std::uint8_t ch = param->channel & 0x0F;
      std::uint8_t bytes[3] = {0, 0, 0};
      // Values above the 7-bit controllers select other messages: 130 program change, 129 pitch
      // bend, 128 channel pressure. Pitch bend splits a 14-bit value with the low part first, so
      // 8192 becomes 0 and 64.
      switch (param->controller) {
        case 130: bytes[0] = 0xC0 | ch; bytes[1] = v & 0x7F; break;
        case 129: bytes[0] = 0xE0 | ch; bytes[1] = v & 0x7F; bytes[2] = (v >> 7) & 0x7F; break;
        case 128: bytes[0] = 0xD0 | ch; bytes[1] = static_cast<std::uint8_t>(v & 0xFF); break;
        default: bytes[0] = 0xB0 | ch; bytes[1] = param->controller; bytes[2] = static_cast<std::uint8_t>(v & 0xFF);
      }
      clap_event_midi_t m{header(sizeof m, time, CLAP_EVENT_MIDI, 0), 0, {bytes[0], bytes[1], bytes[2]}};
      queue(&m, sizeof m);
      continue;
    }
    // The four -1 entries are CLAP's wildcards for note, port, channel and key, so the change
    // applies to the whole plug-in. The cookie spares the plug-in a search for the parameter.
    clap_event_param_value_t pv{header(sizeof pv, time, CLAP_EVENT_PARAM_VALUE, 0), param->id, param->cookie, -1, -1, -1,
                                -1, param->asClapValue(value)};
    queue(&pv, sizeof pv);
  }
}

std::uint32_t ProcessAdapter::input_events_size(const clap_input_events_t* list) {
  return static_cast<std::uint32_t>(static_cast<const ProcessAdapter*>(list->ctx)->order_.size());
}

// Goes through order_, so index 0 is the earliest event and not the first one queued. The returned
// pointer is good until the next block or flush overwrites the store.
const clap_event_header_t* ProcessAdapter::input_events_get(const clap_input_events_t* list, std::uint32_t index) {
  const auto* self = static_cast<const ProcessAdapter*>(list->ctx);
  if (index >= self->order_.size()) return nullptr;
  return reinterpret_cast<const clap_event_header_t*>(self->events_[self->order_[index]].data());
}

bool ProcessAdapter::output_events_try_push(const clap_output_events_t* list, const clap_event_header_t* event) {
  return event && static_cast<ProcessAdapter*>(list->ctx)->enqueueOutputEvent(event);
}

// Last step for events that go to a host event bus. With a map of {-1, 0}, port 0 is refused and
// port 1 goes to bus 0. It also refuses when no block is running or the host gave no output list.
bool ProcessAdapter::pushOutput(Event& event, std::uint16_t port) {
  if (port >= noteMap_.size() || noteMap_[port] < 0 || !data_ || !data_->outputEvents) return false;
  event.busIndex = noteMap_[port];
  return data_->outputEvents->addEvent(event) == kResultOk;
}

// Called back by the plug-in during process or flush. False means the event was not taken. Some
// events without a VST3 counterpart return true all the same, since sending them again would
// change nothing.
bool ProcessAdapter::enqueueOutputEvent(const clap_event_header_t* event) {
  if (event->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
  switch (event->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF: {
      const auto* n = reinterpret_cast<const clap_event_note_t*>(event);
      // CLAP allows -1 as a wildcard in these fields, but a VST3 note needs a definite channel and
      // pitch, so such events are refused.
      if (n->port_index < 0 || n->channel < 0 || n->channel > 15 || n->key < 0 || n->key > 127) return false;
      Event e{};
      e.sampleOffset = static_cast<int32>(event->time);
      e.flags = (event->flags & CLAP_EVENT_IS_LIVE) ? Event::kIsLive : 0;
      const float velocity = static_cast<float>(std::clamp(n->velocity, 0.0, 1.0));
      if (event->type == CLAP_EVENT_NOTE_ON) {
        e.type = Event::kNoteOnEvent;
        e.noteOn = NoteOnEvent{n->channel, n->key, 0.f, velocity, 0, n->note_id};
      } else {
        e.type = Event::kNoteOffEvent;
        e.noteOff = NoteOffEvent{n->channel, n->key, velocity, n->note_id, 0.f};
      }
      return pushOutput(e, static_cast<std::uint16_t>(n->port_index));
    }
    case CLAP_EVENT_NOTE_CHOKE:
    case CLAP_EVENT_NOTE_END: {
      const auto* n = reinterpret_cast<const clap_event_note_t*>(event);
      // VST3 has no matching event, so this only frees the slots in the note table. Later pressure
      // or expression for that id then finds nothing.
      for (auto& a : notes_) {
        if (a.used && a.port_index == n->port_index && a.channel == n->channel && a.note_id == n->note_id) a.used = false;
      }
      return true;
    }
    case CLAP_EVENT_NOTE_EXPRESSION:
    case CLAP_EVENT_PARAM_MOD: return true;
    case CLAP_EVENT_PARAM_VALUE: {
      const auto* pv = reinterpret_cast<const clap_event_param_value_t*>(event);
      Vst3Parameter* param = parameters_ ? parameters_->byClapId(pv->param_id) : nullptr;
      if (!param) return true;
      const ParamID id = param->getInfo().id;
      // The edit is reported to automation only inside a gesture. The host's output queue, if
      // there is one, gets the value either way, converted to VST3's normalized range.
      if (isGesture(id) && automation_) automation_->onPerformEdit(pv);
      if (data_ && data_->outputParameterChanges) {
        int32 index = 0;
        if (auto* q = data_->outputParameterChanges->addParameterData(id, index)) {
          int32 point = 0;
          q->addPoint(static_cast<int32>(event->time), param->normalizedFromClapValue(pv->value), point);
        }
      }
      return true;
    }
    case CLAP_EVENT_PARAM_GESTURE_BEGIN: {
      const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(event);
      Vst3Parameter* param = parameters_ ? parameters_->byClapId(g->param_id) : nullptr;
      if (!param || !gestures_) return true;
      // Room for the gestures was reserved at activation; a full list leaves the gesture to the host.
      if (gestures_->size() < gestures_->capacity()) gestures_->push_back(param->getInfo().id);
      if (automation_) automation_->onBeginEdit(param->getInfo().id);
      return true;
    }
    case CLAP_EVENT_PARAM_GESTURE_END: {
      const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(event);
      Vst3Parameter* param = parameters_ ? parameters_->byClapId(g->param_id) : nullptr;
      if (!param || !gestures_) return true;
      // From here the host's changes to this parameter are accepted again. An end without a
      // recorded begin removes nothing and is not passed on, so automation sees no unmatched end.
      const auto removed = std::erase(*gestures_, param->getInfo().id);
      if (removed > 0 && automation_) automation_->onEndEdit(param->getInfo().id);
      return true;
    }
    case CLAP_EVENT_MIDI: return enqueueMidi1OutputEvent(reinterpret_cast<const clap_event_midi_t*>(event));
    case CLAP_EVENT_MIDI_SYSEX:
      return enqueueSysexOutputEvent(reinterpret_cast<const clap_event_midi_sysex_t*>(event));
    default: return false;
  }
}

// Notes become VST3 note events and other messages become legacy controller events. False is
// returned for malformed data and for status bytes without a case here, such as 0xF8.
bool ProcessAdapter::enqueueMidi1OutputEvent(const clap_event_midi_t* m) {
  const std::uint8_t st = m->data[0];
  const std::uint8_t d1 = m->data[1];
  const std::uint8_t d2 = m->data[2];
  Event e{};
  e.sampleOffset = static_cast<int32>(m->header.time);
  e.flags = (m->header.flags & CLAP_EVENT_IS_LIVE) ? Event::kIsLive : 0;
  const auto cc = [&e](int controller, int channel, int value, int value2) {
    e.type = Event::kLegacyMIDICCOutEvent;
    e.midiCCOut = LegacyMIDICCOutEvent{static_cast<uint8>(controller), static_cast<int8>(channel),
                                       static_cast<int8>(value), static_cast<int8>(value2)};
  };
  if (st >= 0x80 && st <= 0xEF) {
    const std::int16_t channel = st & 0x0F;
    // A data byte of 0x80 or more is not valid MIDI. The second byte is not tested for 0xC0 to
    // 0xDF, because program change and channel pressure carry only one.
    if (d1 >= 0x80 || (d2 >= 0x80 && !(st >= 0xC0 && st <= 0xDF))) return false;
    switch (st & 0xF0) {
      case 0x80:
      case 0x90: {
        const float velocity = std::min(static_cast<float>(d2) / 127.f, 1.f);
        // By MIDI convention a note-on with velocity 0 is a note-off. Raw MIDI has no note ids,
        // hence the -1 in both events.
        if ((st & 0xF0) == 0x80 || d2 == 0) {
          e.type = Event::kNoteOffEvent;
          e.noteOff = NoteOffEvent{channel, d1, velocity, -1, 0.f};
        } else {
          e.type = Event::kNoteOnEvent;
          e.noteOn = NoteOnEvent{channel, d1, 0.f, velocity, 0, -1};
        }
        break;
      }
      case 0xA0: cc(kCtrlPolyPressure, channel, d1, d2); break;
      case 0xB0: cc(d1, channel, d2, 0); break;
      case 0xC0: cc(kCtrlProgramChange, channel, d1, 0); break;
      case 0xD0: cc(kAfterTouch, channel, d1, 0); break;
      default: cc(kPitchBend, channel, d1, d2); break;
    }
  } else {
    switch (st) {
      case 0xF1: if (d1 >= 0x80) return false; cc(kCtrlQuarterFrame, 0, d1, 0); break;
      case 0xF2: if (d1 >= 0x80 || d2 >= 0x80) return false; cc(kCtrlSongPosition, 0, d1, d2); break;
      case 0xF3: if (d1 >= 0x80) return false; cc(kCtrlSongSelect, 0, d1, 0); break;
      case 0xF6: cc(kCtrlTuneRequest, 0, 0, 0); break;
      case 0xFA: cc(kCtrlStart, 0, 0, 0); break;
      case 0xFB: cc(kCtrlContinue, 0, 0, 0); break;
      case 0xFC: cc(kCtrlStop, 0, 0, 0); break;
      case 0xFE: cc(kCtrlActiveSensing, 0, 0, 0); break;
      default: return false;
    }
  }
  return pushOutput(e, m->port_index);
}

// Requires a complete message framed by 0xF0 and 0xF7, so fragments are refused, as is everything
// when setup found no mapped bus.
bool ProcessAdapter::enqueueSysexOutputEvent(const clap_event_midi_sysex_t* s) {
  if (sysex_.empty() || !s->buffer || s->size < 2 || s->buffer[0] != 0xF0 || s->buffer[s->size - 1] != 0xF7) return false;
  // Messages of one block lie one after another. With 65000 of 65536 bytes used, a message of 600
  // bytes is refused. sysexUsed_ never exceeds the size, so the subtraction cannot wrap.
  if (s->size > sysex_.size() - sysexUsed_) return false;
  // The plug-in's buffer is only good during the push, while the host reads the event later, so
  // the bytes are copied. The event points into sysex_, which must not be resized before the host
  // is done.
  std::memcpy(sysex_.data() + sysexUsed_, s->buffer, s->size);
  Event e{};
  e.sampleOffset = static_cast<int32>(s->header.time);
  e.flags = (s->header.flags & CLAP_EVENT_IS_LIVE) ? Event::kIsLive : 0;
  e.type = Event::kDataEvent;
  e.data = DataEvent{s->size, DataEvent::kMidiSysEx, sysex_.data() + sysexUsed_};
  if (!pushOutput(e, s->port_index)) return false;
  // Advanced only once the host has accepted the event, so the space of a rejected message is used
  // again by the next.
  sysexUsed_ += s->size;
  return true;
}

}  // namespace clap_as_vst3::Clap
