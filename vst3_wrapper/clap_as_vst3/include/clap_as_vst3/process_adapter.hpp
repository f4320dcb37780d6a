// Turns one VST3 process call into one CLAP process call (or a parameter flush when no audio
// can be processed), and the CLAP output events back into VST3 output events, output
// parameter changes and edits for the controller.
//
//     Clap::ProcessAdapter adapter;
//     adapter.setupProcessing(plugin, params, inputs, outputs, maxBlock, eventInputs, noteMap,
//                             container, handler, automation, gestures, false, false);
//     adapter.process(data);    // audio thread
#pragma once

#include <clap/clap.h>
#include <vst3/vst3.hpp>

#include <array>
#include <cstdint>
#include <vector>

#include "clap_as_vst3/parameter.hpp"
#include "clap_as_vst3/plugin_proxy.hpp"

namespace clap_as_vst3::Clap {

// Why a block's outputs are silence instead of the plug-in's audio.
enum class BlockFailure : std::uint8_t {
  None,
  PluginFailed,    // the plug-in's process answered CLAP_PROCESS_ERROR
  AboveMaximum,    // more frames than the plug-in was activated for
  BusMismatch,     // the host's buffers do not match the declared buses
  NullChannel,     // a channel pointer of a bus is null
  NotProcessing,   // the component is not active and processing
};

struct BlockResult {
  clap_process_status status = CLAP_PROCESS_ERROR;
  BlockFailure failure = BlockFailure::None;
};

class ProcessAdapter {
 public:
  ProcessAdapter() = default;
  ProcessAdapter(const ProcessAdapter&) = delete;
  ProcessAdapter& operator=(const ProcessAdapter&) = delete;

  // `inputChannels` and `outputChannels` are the channel counts of the declared audio buses;
  // `maxBlockSize` is the largest block the plug-in was activated for.
  void setupProcessing(const clap_plugin_t* plugin, const clap_plugin_params_t* params,
                       const std::vector<std::uint32_t>& inputChannels, const std::vector<std::uint32_t>& outputChannels,
                       std::uint32_t maxBlockSize, std::size_t eventInputBusCount,
                       const std::vector<std::int32_t>& noteOutputBusMap, ParameterContainer* parameters,
                       IAutomation* automation, std::vector<std::uint32_t>* gestures, bool pressureAsExpression,
                       bool tuningAsExpression);

  // Runs one block and answers the plug-in's status. A block the plug-in cannot be given
  // (buffers that do not match the buses, a null channel, more frames than it was activated
  // for) only flushes the parameter changes; such a block, and one the plug-in fails, leaves
  // every output channel silent with its silence flags set, and names the failure.
  BlockResult process(Steinberg::Vst::ProcessData& data);
  void flush();
  void activateAudioBus(Steinberg::Vst::BusDirection, std::int32_t, bool) {}

  std::uint32_t maxBlockSize() const noexcept { return maxBlockSize_; }
  std::int64_t steadyTime() const noexcept { return process_.steady_time; }
  const clap_event_transport_t& transport() const noexcept { return transport_; }

  // Zeros every output channel of a block and marks it silent (null channels are skipped).
  static void silenceOutputs(Steinberg::Vst::ProcessData& data) noexcept;
  // After a processed block: each output channel whose samples are all zero gets its silence
  // flag, so that the host may skip work on it; the others are cleared. No allocation.
  void flagSilentOutputs(Steinberg::Vst::ProcessData& data) const noexcept;

 private:
  static std::uint32_t input_events_size(const clap_input_events_t* list);
  static const clap_event_header_t* input_events_get(const clap_input_events_t* list, std::uint32_t index);
  static bool output_events_try_push(const clap_output_events_t* list, const clap_event_header_t* event);

  void queue(const void* event, std::size_t size);
  void processInputEvents(Steinberg::Vst::IEventList* events);
  void processParameterChanges(Steinberg::Vst::IParameterChanges* changes);
  bool enqueueOutputEvent(const clap_event_header_t* event);
  bool enqueueMidi1OutputEvent(const clap_event_midi_t* event);
  bool enqueueSysexOutputEvent(const clap_event_midi_sysex_t* event);
  bool pushOutput(Steinberg::Vst::Event& event, std::uint16_t port);
  bool isGesture(std::uint32_t id) const;

  struct ActiveNote {
    bool used = false;
    std::int32_t note_id = -1;
    std::int16_t port_index = 0;
    std::int16_t channel = 0;
    std::int16_t key = 0;
  };
  using EventRecord = std::array<std::uint8_t, 56>;

  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ = nullptr;
  ParameterContainer* parameters_ = nullptr;
  IAutomation* automation_ = nullptr;
  std::vector<std::uint32_t>* gestures_ = nullptr;
  std::vector<clap_audio_buffer_t> inputs_;
  std::vector<clap_audio_buffer_t> outputs_;
  std::vector<std::int32_t> noteMap_;
  std::vector<ActiveNote> notes_;
  std::vector<EventRecord> events_;
  std::vector<std::uint32_t> order_;
  std::uint32_t eventCount_ = 0;
  std::uint32_t maxBlockSize_ = 0;
  clap_event_transport_t transport_{};
  clap_process_t process_{};
  clap_input_events_t inEvents_{};
  clap_output_events_t outEvents_{};
  std::vector<std::uint8_t> sysex_;
  std::size_t sysexUsed_ = 0;
  bool pressureAsExpression_ = false;
  bool tuningAsExpression_ = false;
  Steinberg::Vst::ProcessData* data_ = nullptr;
  // Our own monotonic sample position: the host's project time jumps and loops.
  std::int64_t samplePosition_ = 0;
};

}  // namespace clap_as_vst3::Clap
