// The object a VST3 host gets for the "Audio Module Class": component, audio processor and
// edit controller in one (a single-component effect), owning one CLAP plug-in instance through
// the plug-in proxy, and that proxy's host.
//
//     FUnknown* object = ClapAsVst3::createInstance(context);   // from the factory
//     component->initialize(hostContext);                         // creates the CLAP plug-in
//     processor->setupProcessing(setup); component->setActive(true);
//     processor->setProcessing(true); processor->process(data);   // audio thread
#pragma once

#include <clap/clap.h>
#include <vst3/vst3.hpp>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clap_as_vst3/factory.hpp"
#include "clap_as_vst3/os.hpp"
#include "clap_as_vst3/parameter.hpp"
#include "clap_as_vst3/plugin_proxy.hpp"
#include "clap_as_vst3/process_adapter.hpp"
#include "clap_as_vst3/view.hpp"

namespace clap_as_vst3 {

// IComponent and IEditController both have setState/getState in different vtable slots;
// these two sides route them to differently named functions.
class ComponentSide : public Steinberg::Vst::IComponent {
 public:
  Steinberg::tresult setState(Steinberg::IBStream* state) final { return componentSetState(state); }
  Steinberg::tresult getState(Steinberg::IBStream* state) final { return componentGetState(state); }

 protected:
  // Protected and pure: outside callers go through IComponent's own setState and getState, and the
  // derived class must supply both bodies.
  virtual Steinberg::tresult componentSetState(Steinberg::IBStream* state) = 0;
  virtual Steinberg::tresult componentGetState(Steinberg::IBStream* state) = 0;
};

// The same routing for the controller's pair of functions. The two base classes are separate
// because a single class overriding setState once would fill both interfaces' slots with the same
// function, leaving no way to tell which side the host called.
class ControllerSide : public Steinberg::Vst::IEditController {
 public:
  Steinberg::tresult setState(Steinberg::IBStream* state) final { return setEditorState(state); }
  Steinberg::tresult getState(Steinberg::IBStream* state) final { return getEditorState(state); }
  virtual Steinberg::tresult setEditorState(Steinberg::IBStream* state) = 0;
  virtual Steinberg::tresult getEditorState(Steinberg::IBStream* state) = 0;
};

// One entry of the automation ring: kind (0 begin, 1 value, 2 end) and the CLAP id or event.
struct AutomationEntry {
  // Eight bytes wide, so the payload starts at offset 8 and an event copied into it keeps the
  // 8-byte alignment of its pointer and double fields.
  std::uint64_t kind;
  // Large enough for a whole clap_event_param_value_t, which takes 56 bytes on a 64-bit platform;
  // begin and end need only the 4-byte id.
  std::uint8_t payload[56];
};
static_assert(sizeof(AutomationEntry) == 64);

// One reference-counted object answers all these interfaces. Each VST3 base brings its own
// FUnknown, so a conversion to FUnknown* has to name the base it goes through. Calls arrive from
// two directions: the host calls the VST3 methods, and the CLAP plug-in calls back through IHost
// and IAutomation. Several of those callbacks only raise an atomic flag and return, because CLAP
// lets a plug-in make such requests from any thread.
class ClapAsVst3 final : public ComponentSide,
                         public Steinberg::Vst::IAudioProcessor,
                         public ControllerSide,
                         public Steinberg::Vst::IEditController2,
                         public Steinberg::Vst::IUnitInfo,
                         public Steinberg::Vst::IProcessContextRequirements,
                         public Steinberg::Vst::ChannelContext::IInfoListener,
                         public Clap::IHost,
                         public Clap::IAutomation,
                         public os::IPlugObject {
 public:
  // Must stay a power of two, because ringFill wraps with the mask kRingSize - 1. A difference of
  // exactly 8192 would be masked to 0 and look empty, so the fill can tell at most 8191 waiting
  // entries.
  static constexpr std::uint32_t kRingSize = 8192;
  // Value edits leave this many ring entries free, so the begin and end of an edit always fit.
  static constexpr std::uint32_t kRingReserve = 1024;

  ClapAsVst3(Clap::Library* library, int pluginIndex, void* creationContext);
  ~ClapAsVst3() override;
  ClapAsVst3(const ClapAsVst3&) = delete;
  ClapAsVst3& operator=(const ClapAsVst3&) = delete;

  static Steinberg::FUnknown* createInstance(CreationContext* context);

  // FUnknown
  Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
  // One count serves every interface, whichever base the call came through. The increment is
  // atomic, so references can be taken on several threads; the result is the new count.
  Steinberg::uint32 addRef() override { return ++refCount_; }
  Steinberg::uint32 release() override;

  // IPluginBase
  Steinberg::tresult initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult terminate() override;

  // IComponent
  Steinberg::tresult getControllerClassId(Steinberg::TUID) override { return Steinberg::kNotImplemented; }
  Steinberg::tresult setIoMode(Steinberg::Vst::IoMode) override { return Steinberg::kNotImplemented; }
  Steinberg::int32 getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
  Steinberg::tresult getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
  Steinberg::tresult getRoutingInfo(Steinberg::Vst::RoutingInfo&, Steinberg::Vst::RoutingInfo&) override {
    return Steinberg::kNotImplemented;
  }
  Steinberg::tresult activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                 Steinberg::int32 index, Steinberg::TBool state) override;
  Steinberg::tresult setActive(Steinberg::TBool state) override;

  // IAudioProcessor
  Steinberg::tresult setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                        Steinberg::Vst::SpeakerArrangement* outputs,
                                        Steinberg::int32 numOuts) override;
  Steinberg::tresult getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                       Steinberg::Vst::SpeakerArrangement& arr) override;
  Steinberg::tresult canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
  Steinberg::uint32 getLatencySamples() override;
  Steinberg::tresult setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
  Steinberg::tresult setProcessing(Steinberg::TBool state) override;
  Steinberg::tresult process(Steinberg::Vst::ProcessData& data) override;
  Steinberg::uint32 getTailSamples() override;

  // IProcessContextRequirements
  Steinberg::uint32 getProcessContextRequirements() override { return 0; }

  // IEditController
  Steinberg::tresult setComponentState(Steinberg::IBStream* state) override { return componentSetState(state); }
  // Component and controller are the same object, so the editor's state is the component's state.
  // A host that saves both gets the same content twice, and restoring both applies it twice.
  Steinberg::tresult setEditorState(Steinberg::IBStream* state) override { return componentSetState(state); }
  Steinberg::tresult getEditorState(Steinberg::IBStream* state) override { return componentGetState(state); }
  Steinberg::int32 getParameterCount() override;
  Steinberg::tresult getParameterInfo(Steinberg::int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
  Steinberg::tresult getParamStringByValue(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized,
                                           Steinberg::Vst::String128 string) override;
  Steinberg::tresult getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::TChar* string,
                                           Steinberg::Vst::ParamValue& valueNormalized) override;
  Steinberg::Vst::ParamValue normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                    Steinberg::Vst::ParamValue valueNormalized) override;
  Steinberg::Vst::ParamValue plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                    Steinberg::Vst::ParamValue plainValue) override;
  Steinberg::Vst::ParamValue getParamNormalized(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
  Steinberg::IPlugView* createView(Steinberg::FIDString name) override;

  // IEditController2
  Steinberg::tresult setKnobMode(Steinberg::Vst::KnobMode) override { return Steinberg::kResultOk; }
  Steinberg::tresult openHelp(Steinberg::TBool) override { return Steinberg::kResultFalse; }
  Steinberg::tresult openAboutBox(Steinberg::TBool) override { return Steinberg::kResultFalse; }

  // IUnitInfo
  Steinberg::int32 getUnitCount() override { return static_cast<Steinberg::int32>(units_.size()); }
  Steinberg::tresult getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
  // With no program lists announced, a host has no valid list id to ask about, which is why the
  // program queries below just decline.
  Steinberg::int32 getProgramListCount() override { return 0; }
  Steinberg::tresult getProgramListInfo(Steinberg::int32, Steinberg::Vst::ProgramListInfo&) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult getProgramName(Steinberg::Vst::ProgramListID, Steinberg::int32,
                                    Steinberg::Vst::String128) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult getProgramInfo(Steinberg::Vst::ProgramListID, Steinberg::int32, const Steinberg::char8*,
                                    Steinberg::Vst::String128) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult hasProgramPitchNames(Steinberg::Vst::ProgramListID, Steinberg::int32) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult getProgramPitchName(Steinberg::Vst::ProgramListID, Steinberg::int32, Steinberg::int16,
                                         Steinberg::Vst::String128) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::Vst::UnitID getSelectedUnit() override { return selectedUnit_; }
  Steinberg::tresult selectUnit(Steinberg::Vst::UnitID unitId) override {
    selectedUnit_ = unitId;
    return Steinberg::kResultTrue;
  }
  Steinberg::tresult getUnitByBus(Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection, Steinberg::int32,
                                  Steinberg::int32, Steinberg::Vst::UnitID&) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult setUnitProgramData(Steinberg::int32, Steinberg::int32, Steinberg::IBStream*) override {
    return Steinberg::kResultFalse;
  }

  // ChannelContext::IInfoListener
  Steinberg::tresult setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

  // Clap::IHost
  void mark_dirty() override;
  // Only noted here: CLAP allows this request from any thread, while restarting means deactivating
  // the plug-in, which belongs on the main thread.
  void restartPlugin() override { restartRequested_ = true; }
  void request_process() override {}
  void request_callback() override { callbackRequested_ = true; }
  void setupWrapperSpecifics(const clap_plugin_t* plugin) override;
  void setupAudioBusses(const clap_plugin_t* plugin, const clap_plugin_audio_ports_t* audioPorts) override;
  void setupMIDIBusses(const clap_plugin_t* plugin, const clap_plugin_note_ports_t* notePorts) override;
  void setupParameters(const clap_plugin_t* plugin, const clap_plugin_params_t* params) override;
  void param_rescan(clap_param_rescan_flags flags) override;
  void param_clear(clap_id id, clap_param_clear_flags flags) override;
  // A flag holds one request, however often it is raised before it is served.
  void param_request_flush() override { flushRequested_ = true; }
  void latency_changed() override;
  bool request_latency_change(std::uint32_t) override { return false; }
  void tail_changed() override;
  // The answer depends on the host's handler interface: without an IComponentHandler2, the plug-in
  // is told that its window can't be resized.
  bool gui_can_resize() override { return componentHandler2_ != nullptr; }
  bool gui_request_resize(std::uint32_t width, std::uint32_t height) override;
  bool gui_request_show() override;
  bool gui_request_hide() override { return false; }
  bool register_timer(std::uint32_t periodMs, clap_id* id) override;
  bool unregister_timer(clap_id id) override;
  bool register_fd(int fd, clap_posix_fd_flags_t flags) override;
  bool modify_fd(int fd, clap_posix_fd_flags_t flags) override;
  bool unregister_fd(int fd) override;
  bool track_info_get(clap_track_info_t* info) override;
  const char* host_get_name() override;
  const char* hostFormatName() override { return "vst3"; }
  // Null, not an empty string, tells the caller that no host name is known. Otherwise the pointer
  // refers to vst3HostName_ and is valid only until that string changes.
  const char* hostApplicationName() override { return vst3HostName_.empty() ? nullptr : vst3HostName_.c_str(); }

  // Clap::IAutomation (audio thread, or the idle flush)
  void onBeginEdit(clap_id id) override;
  // Begin, value and end share one ring, so the reader can take the steps of an edit in the order
  // in which they were made; with a ring per kind that order would be lost.
  void onPerformEdit(const clap_event_param_value_t* event) override;
  void onEndEdit(clap_id id) override;
  void onRequestPresetLoad(std::uint32_t) override {}

  // os::IPlugObject
  void onIdle() override;

  // Tests: the ring's fill and the plug-in proxy.
  std::uint32_t ringFill() const noexcept { return (ringWrite_.load() - ringRead_.load()) & (kRingSize - 1); }
  const std::shared_ptr<Clap::Plugin>& plugin() const noexcept { return plugin_; }
  bool isActive() const noexcept { return active_; }
  bool isProcessing() const noexcept { return processing_; }

 protected:
  Steinberg::tresult componentSetState(Steinberg::IBStream* state) override;
  Steinberg::tresult componentGetState(Steinberg::IBStream* state) override;

 private:
  struct AudioBus {
    std::u16string name;
    Steinberg::Vst::BusType type;
    Steinberg::uint32 flags;
    bool active;
    // One bit per speaker, so the number of set bits is the number of channels: 0x3F has six.
    Steinberg::Vst::SpeakerArrangement arrangement;
  };
  struct EventBus {
    std::u16string name;
    Steinberg::Vst::BusType type;
    Steinberg::uint32 flags;
    bool active;
    Steinberg::int32 channelCount;
  };
  struct TimerRecord {
    std::uint32_t period;
    std::uint64_t nextDue;
    clap_id id;
  };

  Steinberg::Vst::SpeakerArrangement speakerArrangementFor(std::uint32_t portIndex, const clap_audio_port_info_t& info,
                                                           bool isInput);
  Steinberg::Vst::UnitID getOrCreateUnitInfo(const std::string& modulePath);
  void syncParameterValuesFromClap();
  // The size may be at most 56, the capacity of an entry's payload.
  bool writeRing(std::uint64_t kind, const void* payload, std::size_t size);
  void updateIdleAttachment();
  void deactivateForTermination();
  // Audio thread: logs the first block of each kind whose outputs had to be silenced.
  void noteBlockFailure(Clap::BlockFailure failure, Steinberg::int32 frames, std::uint32_t maxFrames) noexcept;
  std::vector<std::uint32_t> channelCounts(const std::vector<AudioBus>& buses) const;

  // Starts at 1: whoever creates the object holds a reference without calling addRef, and must
  // balance it with release.
  std::atomic<Steinberg::uint32> refCount_{1};
  // Plain pointers don't count references by themselves. Whatever reference is held through these
  // three has to be taken and released by hand.
  Steinberg::Vst::IComponentHandler* componentHandler_ = nullptr;
  Steinberg::Vst::IComponentHandler2* componentHandler2_ = nullptr;
  Steinberg::Vst::IHostApplication* hostApplication_ = nullptr;
  std::string hostName_ = "CLAP-As-VST3-Wrapper";
  std::string vst3HostName_;
  std::vector<std::uint32_t> openGestures_;
  // Keyed by the module path, so a path maps to one unit however many parameters name it.
  std::map<std::string, Steinberg::Vst::UnitID> unitsByModule_;
  std::vector<Steinberg::Vst::UnitInfo> units_;
  Steinberg::Vst::UnitID selectedUnit_ = Steinberg::Vst::kRootUnitId;
  Clap::Library* library_;
  int pluginIndex_;
  std::shared_ptr<Clap::Plugin> plugin_;
  // Declared after plugin_, and members are destroyed in reverse order, so the adapter goes before
  // this object's reference to the plug-in. Keep that order when moving fields.
  std::unique_ptr<Clap::ProcessAdapter> processAdapter_;
  std::vector<std::int32_t> noteOutputBusMap_;
  // createView passes the view to the host, whose references help decide how long it lives, so
  // this pointer must not be used once the view is gone.
  WrappedView* view_ = nullptr;
  void* creationContext_;
  std::optional<clap_track_info_t> trackInfo_;
  // Active and processing are separate states: a host activates first and then starts processing,
  // as in the example at the top, and stops in the reverse order.
  std::atomic<bool> active_{false};
  // Unlike the flags around it this one isn't atomic, so it must be kept to one thread or read and
  // written under a lock.
  bool idleAttached_ = false;
  std::atomic<bool> processing_{false};
  std::atomic<bool> processRan_{false};
  std::mutex processingMutex_;
  std::atomic<bool> flushRequested_{false};
  // An atomic_flag is guaranteed to be lock-free, so testing it can't put the calling thread to
  // sleep as waiting on a mutex can.
  std::atomic_flag processSpin_ = ATOMIC_FLAG_INIT;
  std::atomic<bool> callbackRequested_{false};
  std::atomic<bool> restartRequested_{false};
  // Recursive, so the thread that holds it can lock it again, for instance in a callback made
  // during a state call; a plain mutex could deadlock there.
  std::recursive_mutex stateMutex_;
  bool latencyAskedInactive_ = false;
  std::uint32_t cachedLatency_ = 0;
  Clap::MainThreadHookAttachment mainThreadHook_;
  std::thread::id mainThreadId_;
  std::atomic<std::uint32_t> pendingResize_{0xFFFFFFFFu};
  // 8192 entries of 64 bytes make 512 KiB, held on the heap so that the object itself stays small.
  std::unique_ptr<std::array<AutomationEntry, kRingSize>> automationRing_;
  // The masked difference of the two positions is the fill even after wrapping: with write at 5
  // and read at 8190, (5 - 8190) & 8191 = 7.
  std::atomic<std::uint32_t> ringWrite_{0};
  std::atomic<std::uint32_t> ringRead_{0};
  bool valuesSynced_ = false;
  bool hasMidiInput_ = false;
  std::uint8_t midiChannelCount_ = 16;
  std::int32_t maxBlockSize_ = 0;
  std::atomic<std::uint32_t> blockFailuresLogged_{0};
  std::vector<TimerRecord> timers_;
  std::vector<int> watchedFds_;
  std::uint32_t supportedNoteExpressions_ = 0x40;
  const void* infoAsVst3_ = nullptr;

  // VST3 numbers buses from 0 within each pair of media type and direction, hence four lists.
  std::vector<AudioBus> audioInputs_;
  std::vector<AudioBus> audioOutputs_;
  std::vector<EventBus> eventInputs_;
  std::vector<EventBus> eventOutputs_;
  ParameterContainer parameters_;
  // In order: real-time mode, 32-bit samples, blocks of up to 1024 frames and 44.1 kHz. These
  // values stand until others are assigned, so code that runs before setupProcessing still finds a
  // filled-in setup.
  Steinberg::Vst::ProcessSetup processSetup_{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 1024, 44100.0};
};

}  // namespace clap_as_vst3
