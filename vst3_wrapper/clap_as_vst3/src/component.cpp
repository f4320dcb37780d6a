/*
 * Presents one CLAP plug-in to a VST3 host as processor and controller in a single object. The
 * plug-in is created in initialize, takes rate and block size in setupProcessing, and is activated
 * in setActive, which also builds the adapter that process runs; terminate undoes these steps. The
 * audio thread and the main thread share that adapter under processSpin_, while stateMutex_ keeps
 * several host calls and the idle tick apart. Edits from the plug-in cross to the main thread
 * through a ring, which onIdle empties into the host's component handler together with other
 * postponed requests.
 */
#include "clap_as_vst3/component.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <tesk_log/log.hpp>
#include <tesk_log/rt.hpp>

#include "clap_as_vst3/channels.hpp"
#include "clap_as_vst3/text.hpp"

namespace clap_as_vst3 {
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr char kLogTarget[] = "clap_as_vst3::component";
constexpr char kProcessLogTarget[] = "clap_as_vst3::process";

// The log's line for the first silenced block of each kind: {0} is the block's frames, {1} the
// most the plug-in was activated for.
struct BlockFailureLine {
  Clap::BlockFailure failure;
  std::string_view text;
};
// A failure without an entry here is not logged, because noteBlockFailure returns when it finds no
// line for it.
constexpr BlockFailureLine kBlockFailureLines[] = {
    {Clap::BlockFailure::PluginFailed, "the plug-in failed a block of {0} frames; its outputs are silence"},
    {Clap::BlockFailure::AboveMaximum,
     "a block of {0} frames is above the {1} frames the plug-in was activated for; its outputs are silence"},
    {Clap::BlockFailure::BusMismatch,
     "the host's audio buffers do not match the declared buses; the block's outputs are silence"},
    {Clap::BlockFailure::NullChannel, "the host gave a null channel pointer; the block's outputs are silence"},
    {Clap::BlockFailure::NotProcessing,
     "process called while the component is not active and processing; its outputs are silence"},
};

bool known_direction(BusDirection dir) { return dir == kInput || dir == kOutput; }

// The host's state stream as CLAP streams.
std::int64_t stream_read(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
  auto* s = static_cast<IBStream*>(stream->ctx);
  int32 done = 0;
  // VST3 streams count in int32 and CLAP in 64 bits, so a larger request is served in part and the
  // returned count tells the plug-in how far it got.
  const auto n = static_cast<int32>(std::min<std::uint64_t>(size, 0x7FFFFFFF));
  const tresult r = s->read(buffer, n, &done);
  // The end of the stream may come as kResultFalse; the bytes read so far still count, and 0 of
  // them is CLAP's end of file, while -1 is an error.
  return r == kResultOk || r == kResultFalse ? done : -1;
}

std::int64_t stream_write(const clap_ostream_t* stream, const void* buffer, std::uint64_t size) {
  auto* s = static_cast<IBStream*>(stream->ctx);
  int32 done = 0;
  const auto n = static_cast<int32>(std::min<std::uint64_t>(size, 0x7FFFFFFF));
  return s->write(const_cast<void*>(buffer), n, &done) == kResultOk ? done : -1;
}

template <typename T>
T* query(FUnknown* unknown) {
  T* out = nullptr;
  // A successful queryInterface has added a reference, so the caller owns the result and gives it
  // back through release_ref.
  if (!unknown || unknown->queryInterface(T::iid.bytes, reinterpret_cast<void**>(&out)) != kResultOk) return nullptr;
  return out;
}

template <typename T>
void release_ref(T*& ref) {
  if (ref) ref->release();
  // Clearing the pointer makes a second release_ref on the same member do nothing, which terminate
  // followed by the destructor relies on.
  ref = nullptr;
}

// "clap.surround/4" and "clap.ambisonic/3" as far as the wrapper reads them.
struct PluginSurround {
  // The plug-in's untyped extension pointer is cast to this struct, so the order and the
  // signatures of the members are a binary layout and must stay as they are. The same holds for
  // PluginAmbisonic.
  bool (*is_channel_mask_supported)(const clap_plugin_t* plugin, std::uint64_t mask);
  std::uint32_t (*get_channel_map)(const clap_plugin_t* plugin, bool is_input, std::uint32_t port_index,
                                   std::uint8_t* channel_map, std::uint32_t capacity);
};
struct PluginAmbisonic {
  bool (*is_config_supported)(const clap_plugin_t* plugin, const Clap::AmbisonicConfig* config);
  bool (*get_config)(const clap_plugin_t* plugin, bool is_input, std::uint32_t port_index,
                     Clap::AmbisonicConfig* config);
};

// For up to 64 channels the mask has exactly as many bits as there are channels, which
// channelCounts relies on when it turns masks back into counts. Five channels give 0x37, which is
// six bits without bit 3; three channels take the default branch and give 0x7. More than 64
// channels do not fit a mask and give the empty arrangement.
SpeakerArrangement arrangement_for_count(std::uint32_t channels) {
  switch (channels) {
    case 0: return SpeakerArr::kEmpty;
    case 1: return SpeakerArr::kMono;
    case 2: return SpeakerArr::kStereo;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0xF7;
    case 8: return 0xFF;
    default:
      if (channels < 64) return (1ull << channels) - 1;
      // Shifting a 64-bit value by 64 is undefined, so the full mask needs its own case.
      if (channels == 64) return ~0ull;
      return SpeakerArr::kEmpty;
  }
}

}  // namespace

// Only records where the plug-in comes from. The plug-in itself is created in initialize, so the
// methods that need it have to cope with an empty plugin_ before that.
ClapAsVst3::ClapAsVst3(Clap::Library* library, int pluginIndex, void* creationContext)
    : library_(library),
      pluginIndex_(pluginIndex),
      creationContext_(creationContext),
      automationRing_(std::make_unique<std::array<AutomationEntry, kRingSize>>()) {
  std::memset(automationRing_->data(), 0, sizeof(AutomationEntry) * kRingSize);
}

ClapAsVst3::~ClapAsVst3() {
  // A host that releases the component without terminate still gets an orderly end: the
  // plug-in stops processing and is deactivated before it is destroyed.
  if (plugin_) terminate();
  if (view_) view_->detachPlugin();
  for (int fd : watchedFds_) os::unwatchFd(fd);
  timers_.clear();
  mainThreadHook_.detach();
  if (idleAttached_) os::detach(this);
  plugin_.reset();
  release_ref(hostApplication_);
  // The component handlers survive terminate, so that a component initialised again still reaches
  // its host; besides this place, setComponentHandler is where they are released.
  release_ref(componentHandler2_);
  release_ref(componentHandler_);
}

FUnknown* ClapAsVst3::createInstance(CreationContext* context) {
  if (!context || !context->library || !context->library->has_entry()) return nullptr;
  auto* instance = new ClapAsVst3(context->library, context->index, context);
  instance->mainThreadHook_.attach(context->library);
  // Several bases derive from FUnknown, so the cast has to name one of them; the caller reaches
  // the other interfaces through queryInterface.
  return static_cast<IAudioProcessor*>(instance);
}

tresult ClapAsVst3::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  // Each base class sits at its own address inside the object, so every interface needs its own
  // cast. Handing out a bare this would give the host the wrong function table.
  void* found = nullptr;
  if (FUnknown::iid.matches(iid) || IPluginBase::iid.matches(iid) || IComponent::iid.matches(iid)) {
    found = static_cast<IComponent*>(this);
  } else if (IAudioProcessor::iid.matches(iid)) {
    found = static_cast<IAudioProcessor*>(this);
  } else if (IEditController::iid.matches(iid)) {
    found = static_cast<IEditController*>(this);
  } else if (IEditController2::iid.matches(iid)) {
    found = static_cast<IEditController2*>(this);
  } else if (IUnitInfo::iid.matches(iid)) {
    found = static_cast<IUnitInfo*>(this);
  } else if (IProcessContextRequirements::iid.matches(iid)) {
    found = static_cast<IProcessContextRequirements*>(this);
  } else if (ChannelContext::IInfoListener::iid.matches(iid) && plugin_ && plugin_->ext().trackInfo) {
    // Offered only while a plug-in with the track-info extension exists, so a query made before
    // initialize is answered with kNoInterface.
    found = static_cast<ChannelContext::IInfoListener*>(this);
  }
  *obj = found;
  if (!found) return kNoInterface;
  addRef();
  return kResultOk;
}

uint32 ClapAsVst3::release() {
  // The count is kept in a local because no member may be touched once the object has deleted
  // itself.
  const uint32 left = --refCount_;
  if (left == 0) delete this;
  return left;
}

// ---- lifecycle ---------------------------------------------------------------------------

tresult ClapAsVst3::initialize(FUnknown* context) {
  // A repeated initialize still takes over the new host context, even though the rest of the
  // component then stays as it is.
  release_ref(hostApplication_);
  hostApplication_ = query<IHostApplication>(context);
  if (plugin_) return kResultOk;  // initialised already; buses and parameters stand

  // A fresh start: nothing of an earlier plug-in instance is kept.
  audioInputs_.clear();
  audioOutputs_.clear();
  // setupMIDIBusses appends to the event lists without clearing them, so buses left over from an
  // earlier instance would stay in front of the new ones.
  eventInputs_.clear();
  eventOutputs_.clear();
  parameters_.clear();
  units_.clear();
  unitsByModule_.clear();
  openGestures_.clear();
  // Edits still waiting in the ring belong to the earlier instance and are dropped by setting both
  // positions back.
  ringRead_ = 0;
  ringWrite_ = 0;
  active_ = false;
  processing_ = false;
  processRan_ = false;
  flushRequested_ = callbackRequested_ = restartRequested_ = false;
  // This value stands for no resize waiting; onIdle puts it back after taking a request.
  pendingResize_ = 0xFFFFFFFFu;
  blockFailuresLogged_ = 0;

  if (hostApplication_) {
    String128 name{};
    if (hostApplication_->getName(name) == kResultOk) vst3HostName_ = utf16_to_utf8(name, 128);
  }
  // gui_request_resize compares its caller with this thread to decide whether it may call the view
  // directly or has to leave the request to onIdle.
  mainThreadId_ = std::this_thread::get_id();
  if (!library_) return kResultFalse;
  plugin_ = Clap::Plugin::createInstance(*library_, static_cast<std::size_t>(pluginIndex_), this);
  if (!plugin_) return kResultFalse;
  plugin_->initialize();
  return kResultOk;
}

void ClapAsVst3::deactivateForTermination() {
  // A host may terminate a processing, active component: stop and deactivate it first, so
  // the plug-in is never destroyed while active.
  {
    // The lock ends before setActive is called. setActive waits for processSpin_, and onIdle takes
    // processingMutex_ while it holds that spin, so holding the mutex across the call could leave
    // both threads waiting for each other.
    std::lock_guard lock(processingMutex_);
    if (processing_) {
      processing_ = false;
      plugin_->stop_processing();
      plugin_->reset();
      processRan_ = false;
    }
  }
  if (active_) setActive(false);
}

// Each step checks what is still there, so a second call does nothing and answers kResultOk. The
// order matters: the view's GUI is destroyed while the plug-in still exists, the plug-in is
// deactivated next, and its timers and descriptors stop being served before it goes away.
tresult ClapAsVst3::terminate() {
  release_ref(hostApplication_);
  if (view_) {
    view_->detachPlugin();
    // The host may still hold the view, so the pointer is only forgotten here, not released.
    view_ = nullptr;
  }
  if (plugin_) {
    deactivateForTermination();
    if (idleAttached_) {
      os::detach(this);
      idleAttached_ = false;
    }
    for (int fd : watchedFds_) os::unwatchFd(fd);
    watchedFds_.clear();
    plugin_->terminate();
    plugin_.reset();
  }
  processAdapter_.reset();
  trackInfo_.reset();
  return kResultOk;
}

int32 ClapAsVst3::getBusCount(MediaType type, BusDirection dir) {
  if (!known_direction(dir)) return 0;
  if (type == kAudio) return static_cast<int32>(dir == kInput ? audioInputs_.size() : audioOutputs_.size());
  if (type == kEvent) return static_cast<int32>(dir == kInput ? eventInputs_.size() : eventOutputs_.size());
  return 0;
}

tresult ClapAsVst3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
  if (!known_direction(dir) || (type != kAudio && type != kEvent)) return kInvalidArgument;
  // With the audio-ports extension the plug-in is asked directly; the stored lists answer only
  // when there is no such extension.
  if (type == kAudio && plugin_ && plugin_->ext().audioports) {
    Clap::MainThreadScope scope;
    clap_audio_port_info_t info{};
    const auto* ports = plugin_->ext().audioports;
    if (index < 0 || !ports->get(plugin_->plugin(), static_cast<std::uint32_t>(index), dir == kInput, &info)) {
      return kResultFalse;
    }
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = kAudio;
    bus.direction = dir;
    bus.channelCount = static_cast<int32>(info.channel_count);
    bus.flags = BusInfo::kDefaultActive;
    // Outputs are reported as main buses whatever their flags say; an input counts as auxiliary
    // unless the plug-in marks it as main. setupAudioBusses applies the same rule.
    bus.busType = dir == kOutput || (info.flags & CLAP_AUDIO_PORT_IS_MAIN) ? kMain : kAux;
    // The name field may be filled to its end without a terminator, so strnlen bounds the read.
    utf8_to_utf16(std::string_view(info.name, strnlen(info.name, sizeof info.name)), bus.name, 128);
    return kResultOk;
  }
  if (index < 0) return kInvalidArgument;
  std::memset(&bus, 0, sizeof bus);
  if (type == kAudio) {
    const auto& list = dir == kInput ? audioInputs_ : audioOutputs_;
    if (static_cast<std::size_t>(index) >= list.size()) return kInvalidArgument;
    const auto& b = list[static_cast<std::size_t>(index)];
    // The channel count is the number of bits in the arrangement: 0x3F reports 6 channels.
    bus = BusInfo{kAudio, dir, std::popcount(b.arrangement), {}, b.type, b.flags};
    // The trip through UTF-8 reuses the bounded conversion, which cuts the name at 127 units and
    // terminates it.
    utf8_to_utf16(utf16_to_utf8(b.name.c_str(), b.name.size()), bus.name, 128);
    return kResultOk;
  }
  if (type == kEvent) {
    const auto& list = dir == kInput ? eventInputs_ : eventOutputs_;
    if (static_cast<std::size_t>(index) >= list.size()) return kInvalidArgument;
    const auto& b = list[static_cast<std::size_t>(index)];
    bus = BusInfo{kEvent, dir, b.channelCount, {}, b.type, b.flags};
    utf8_to_utf16(utf16_to_utf8(b.name.c_str(), b.name.size()), bus.name, 128);
    return kResultOk;
  }
  return kInvalidArgument;
}

// Only records the flag. setActive passes the audio flags to the plug-in before activating it, so
// a change made while the component is active waits for the next activation.
tresult ClapAsVst3::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  std::lock_guard lock(stateMutex_);
  if (index < 0 || !known_direction(dir)) return kInvalidArgument;
  const auto i = static_cast<std::size_t>(index);
  if (type == kAudio) {
    auto& list = dir == kInput ? audioInputs_ : audioOutputs_;
    if (i >= list.size()) return kInvalidArgument;
    list[i].active = state != 0;
    return kResultTrue;
  }
  if (type == kEvent) {
    auto& list = dir == kInput ? eventInputs_ : eventOutputs_;
    if (i >= list.size()) return kInvalidArgument;
    list[i].active = state != 0;
    return kResultTrue;
  }
  return kInvalidArgument;
}

// The adapter checks the host's buffers against these counts, so they follow the arrangements last
// stored in the bus lists.
std::vector<std::uint32_t> ClapAsVst3::channelCounts(const std::vector<AudioBus>& buses) const {
  std::vector<std::uint32_t> counts;
  for (const auto& b : buses) counts.push_back(static_cast<std::uint32_t>(std::popcount(b.arrangement)));
  return counts;
}

void ClapAsVst3::updateIdleAttachment() {
  // The tick runs while the component is active, and while its editor is open so that the
  // editor's timers keep running.
  const bool wanted = plugin_ && (active_ || view_ != nullptr);
  if (wanted && !idleAttached_) {
    os::attach(this);
    idleAttached_ = true;
  } else if (!wanted && idleAttached_) {
    os::detach(this);
    idleAttached_ = false;
  }
}

tresult ClapAsVst3::setActive(TBool state) {
  if (state) {
    if (active_ || !plugin_) return kResultFalse;
    // The plug-in learns which ports are in use before activate, so it can take this into account
    // when it prepares itself.
    for (std::size_t i = 0; i < audioInputs_.size(); ++i) {
      plugin_->setAudioPortActive(true, static_cast<std::uint32_t>(i), audioInputs_[i].active);
    }
    for (std::size_t i = 0; i < audioOutputs_.size(); ++i) {
      plugin_->setAudioPortActive(false, static_cast<std::uint32_t>(i), audioOutputs_[i].active);
    }
    if (!plugin_->activate()) return kResultFalse;
    // The adapter gets this vector by pointer. With the room reserved here, up to kRingSize open
    // gestures can be noted during processing without allocating on the audio thread.
    if (openGestures_.capacity() < kRingSize) openGestures_.reserve(kRingSize);
    // From here on process may enter its active branch although the adapter is not in place yet;
    // it finds a null pointer there and answers with silence.
    active_ = true;
    if (const auto* latency = plugin_->ext().latency) cachedLatency_ = latency->get(plugin_->plugin());
    auto adapter = std::make_unique<Clap::ProcessAdapter>();
    // The adapter's block limit is the plug-in's own maxFrames, the size it was activated for.
    // Bits 6 and 2 of supportedNoteExpressions_ decide the pressureAsExpression and
    // tuningAsExpression arguments.
    adapter->setupProcessing(plugin_->plugin(), plugin_->ext().params, channelCounts(audioInputs_),
                             channelCounts(audioOutputs_), plugin_->maxFrames(),
                             eventInputs_.size(), noteOutputBusMap_, &parameters_, this, &openGestures_,
                             (supportedNoteExpressions_ & (1u << 6)) != 0, (supportedNoteExpressions_ & (1u << 2)) != 0);
    for (std::size_t i = 0; i < audioInputs_.size(); ++i) {
      adapter->activateAudioBus(kInput, static_cast<int32>(i), audioInputs_[i].active);
    }
    for (std::size_t i = 0; i < audioOutputs_.size(); ++i) {
      adapter->activateAudioBus(kOutput, static_cast<int32>(i), audioOutputs_[i].active);
    }
    // The adapter is built completely before the spin is taken, so the audio thread waits only for
    // the pointer to be exchanged.
    while (processSpin_.test_and_set(std::memory_order_acquire)) {
    }
    processAdapter_ = std::move(adapter);
    processSpin_.clear(std::memory_order_release);
    // A host that asked for the latency while the component was inactive got the cached value,
    // which activation may have changed, so it is told to ask again.
    if (latencyAskedInactive_) {
      latencyAskedInactive_ = false;
      latency_changed();
    }
    updateIdleAttachment();
    return kResultOk;
  }
  // The audio thread lets go of the adapter before the plug-in is deactivated.
  const bool wasActive = active_.exchange(false);
  // Since active_ is already false, new process calls take the silent path, and taking the spin
  // waits for a call that is still inside the adapter.
  while (processSpin_.test_and_set(std::memory_order_acquire)) {
  }
  processAdapter_.reset();
  processSpin_.clear(std::memory_order_release);
  // The earlier state is tested because a host may deactivate twice; the plug-in then sees a
  // single deactivate.
  if (wasActive && plugin_) plugin_->deactivate();
  // A gesture still open when processing ends would leave the host with an edit that has begun but
  // not ended. The adapter that writes to the ring during processing is gone by now, so this
  // thread may write the end entries itself.
  for (std::uint32_t id : openGestures_) onEndEdit(id);
  openGestures_.clear();
  updateIdleAttachment();
  return kResultOk;
}

// 64-bit processing is offered only if every port in both directions supports it, since one
// process call uses a single sample size for all buses. A port whose description cannot be read
// counts as not supporting it.
tresult ClapAsVst3::canProcessSampleSize(int32 size) {
  if (size == kSample32) return kResultOk;
  if (size != kSample64) return kResultFalse;
  if (!plugin_ || !plugin_->ext().audioports) return kResultFalse;
  const auto* ports = plugin_->ext().audioports;
  for (const bool input : {true, false}) {
    const std::uint32_t count = ports->count(plugin_->plugin(), input);
    for (std::uint32_t i = 0; i < count; ++i) {
      clap_audio_port_info_t info{};
      if (!ports->get(plugin_->plugin(), i, input, &info) || !(info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS)) {
        return kResultFalse;
      }
    }
  }
  return kResultOk;
}

uint32 ClapAsVst3::getLatencySamples() {
  if (!plugin_ || !plugin_->ext().latency) return 0;
  // CLAP allows the latency to be read only while the plug-in is active or being activated. An
  // inactive component answers with the last known value and remembers the question, so that
  // setActive can report a change.
  if (!active_) {
    latencyAskedInactive_ = true;
    return cachedLatency_;
  }
  latencyAskedInactive_ = false;
  cachedLatency_ = plugin_->ext().latency->get(plugin_->plugin());
  return cachedLatency_;
}

uint32 ClapAsVst3::getTailSamples() {
  if (!active_ || !plugin_ || !plugin_->ext().tail) return 0;
  const std::uint32_t tail = plugin_->ext().tail->get(plugin_->plugin());
  // CLAP treats a tail of 0x7FFFFFFF or more as endless, which VST3 expresses as kInfiniteTail; a
  // tail of 48000 samples passes through unchanged.
  return tail >= 0x7FFFFFFFu ? kInfiniteTail : tail;
}

tresult ClapAsVst3::setupProcessing(ProcessSetup& setup) {
  std::lock_guard lock(stateMutex_);
  // The plug-in stays activated with the setup it was activated with; a new one can only
  // take effect through the next activation.
  if (active_) return kResultFalse;
  if (canProcessSampleSize(setup.symbolicSampleSize) != kResultOk || !plugin_) return kResultFalse;
  if (const auto* render = plugin_->ext().render) {
    // A plug-in bound to real hardware time cannot run faster or slower than real time, so any
    // mode other than kRealtime is refused before a setting has been changed.
    if (render->has_hard_realtime_requirement && render->has_hard_realtime_requirement(plugin_->plugin()) &&
        setup.processMode != kRealtime) {
      return kResultFalse;
    }
    if (render->set) {
      // Only kOffline becomes CLAP's offline mode; kPrefetch is passed on as realtime.
      render->set(plugin_->plugin(), setup.processMode == kOffline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
    }
  }
  plugin_->setSampleRate(setup.sampleRate);
  // Hosts may send blocks of any length up to the maximum, so the plug-in is prepared for 1.
  const auto maximum = setup.maxSamplesPerBlock > 0 ? static_cast<std::uint32_t>(setup.maxSamplesPerBlock) : 1u;
  plugin_->setBlockSizes(1, maximum);
  maxBlockSize_ = setup.maxSamplesPerBlock;
  processSetup_ = setup;
  return kResultOk;
}

// Repeating a state the component is already in succeeds without calling the plug-in, which keeps
// start_processing and stop_processing paired.
tresult ClapAsVst3::setProcessing(TBool state) {
  std::lock_guard lock(processingMutex_);
  if (!plugin_) return kResultFalse;
  if (state) {
    if (processing_) return kResultOk;
    // The flag follows the plug-in's answer, so after a refused start process keeps giving silence
    // instead of running a plug-in that is not processing.
    processing_ = plugin_->start_processing();
    return processing_ ? kResultOk : kResultFalse;
  }
  if (processing_) {
    processing_ = false;
    plugin_->stop_processing();
    plugin_->reset();
    // With this cleared, onIdle flushes parameters itself again, until a block has run after the
    // next start.
    processRan_ = false;
  }
  return kResultOk;
}

tresult ClapAsVst3::process(ProcessData& data) {
  // The flags are read without a lock and can change right after the test, which is why the
  // adapter is checked again once the spin is held.
  if (active_ && processing_) {
    while (processSpin_.test_and_set(std::memory_order_acquire)) {
    }
    if (processAdapter_) {
      Clap::AudioThreadScope scope;
      // Tells onIdle that blocks are arriving, and that pending parameter changes travel with them
      // and need no flush of their own.
      processRan_ = true;
      const Clap::BlockResult result = processAdapter_->process(data);
      if (result.failure != Clap::BlockFailure::None) {
        noteBlockFailure(result.failure, data.numSamples, processAdapter_->maxBlockSize());
      }
    } else {
      // Deactivation took the adapter away while this call was on its way in.
      Clap::ProcessAdapter::silenceOutputs(data);
    }
    processSpin_.clear(std::memory_order_release);
    // A silenced block also answers kResultOk: the outputs are valid and the failure goes to the
    // log.
    return kResultOk;
  }
  // Outputs the plug-in does not process are silence, in 32 and in 64 bits.
  Clap::ProcessAdapter::silenceOutputs(data);
  // A call without frames carries parameters only and has no audio to lose, so it does not count
  // as a failure.
  if (data.numSamples > 0) noteBlockFailure(Clap::BlockFailure::NotProcessing, data.numSamples, 0);
  return kNotInitialized;
}

void ClapAsVst3::noteBlockFailure(Clap::BlockFailure failure, int32 frames, std::uint32_t maxFrames) noexcept {
  // The first block of each kind is logged; a host that keeps sending them would otherwise
  // fill the log at the block rate. A kind counts as logged once the log has queued its line.
  const auto bit = static_cast<std::uint32_t>(1u << static_cast<unsigned>(failure));
  if (blockFailuresLogged_.load(std::memory_order_relaxed) & bit) return;
  const auto* line = std::find_if(std::begin(kBlockFailureLines), std::end(kBlockFailureLines),
                                  [&](const BlockFailureLine& l) { return l.failure == failure; });
  // While the log level is off the bit stays clear, so the first failure after logging is switched
  // on is still reported.
  if (line == std::end(kBlockFailureLines) || !tesk_log::rt_log_enabled(tesk_log::Level::Warn, kProcessLogTarget)) {
    return;
  }
  // The text is chosen at run time and cannot be checked by the compiler; a line that uses only
  // {0} simply ignores maxFrames.
  if (tesk_log::write_rt_log(tesk_log::Level::Warn, kProcessLogTarget, fmt::runtime(line->text), frames, maxFrames)) {
    blockFailuresLogged_.fetch_or(bit, std::memory_order_relaxed);
  }
}

// ---- buses -------------------------------------------------------------------------------

SpeakerArrangement ClapAsVst3::speakerArrangementFor(std::uint32_t portIndex, const clap_audio_port_info_t& info,
                                                     bool isInput) {
  // The declared type is trusted only when it fits the channel count; a port that calls itself
  // stereo but has three channels falls through to the arrangement by count.
  if (info.port_type && info.channel_count > 0) {
    const std::string_view type(info.port_type);
    if (type == "mono" && info.channel_count == 1) return SpeakerArr::kMono;
    if (type == "stereo" && info.channel_count == 2) return SpeakerArr::kStereo;
    const auto* plugin = plugin_ ? plugin_->plugin() : nullptr;
    if (type == "surround" && plugin) {
      const auto* surround = static_cast<const PluginSurround*>(plugin_->ext().surround);
      std::vector<std::uint8_t> map(info.channel_count);
      // The plug-in has to fill in the whole map. A shorter answer, or a map that a mask cannot
      // express, leads to the fallback at the end, so the port still gets an arrangement with the
      // right number of channels.
      if (surround && surround->get_channel_map &&
          surround->get_channel_map(plugin, isInput, portIndex, map.data(), info.channel_count) == info.channel_count) {
        if (const auto a = Clap::Vst3Channels::arrangementFromChannelMap(map.data(), info.channel_count)) return a;
      }
    }
    if (type == "ambisonic" && plugin) {
      const auto* ambisonic = static_cast<const PluginAmbisonic*>(plugin_->ext().ambisonic);
      Clap::AmbisonicConfig config{};
      if (ambisonic && ambisonic->get_config && ambisonic->get_config(plugin, isInput, portIndex, &config)) {
        if (const auto a = Clap::Vst3Channels::arrangementFromAmbisonicConfig(config, info.channel_count)) return a;
      }
    }
  }
  return arrangement_for_count(info.channel_count);
}

void ClapAsVst3::setupAudioBusses(const clap_plugin_t* plugin, const clap_plugin_audio_ports_t* ports) {
  if (!ports) return;
  std::vector<bool> inputActive, outputActive;
  // The lists are rebuilt from nothing, so the host's activation choices are saved first and put
  // back by position below. Buses that did not exist before start inactive.
  for (const auto& b : audioInputs_) inputActive.push_back(b.active);
  for (const auto& b : audioOutputs_) outputActive.push_back(b.active);
  audioInputs_.clear();
  audioOutputs_.clear();
  const std::uint32_t ins = ports->count(plugin, true);
  const std::uint32_t outs = ports->count(plugin, false);
  std::fprintf(stderr, "\tAUDIO in: %d, out: %d\n", static_cast<int>(ins), static_cast<int>(outs));
  const auto add = [&](bool input, std::uint32_t count, std::vector<AudioBus>& list) {
    for (std::uint32_t i = 0; i < count; ++i) {
      clap_audio_port_info_t info{};
      if (!ports->get(plugin, i, input, &info)) continue;
      char16_t name[256];
      utf8_to_utf16(std::string_view(info.name, strnlen(info.name, sizeof info.name)), name, 256);
      const BusType type = !input || (info.flags & CLAP_AUDIO_PORT_IS_MAIN) ? kMain : kAux;
      list.push_back(AudioBus{name, type, BusInfo::kDefaultActive, false, speakerArrangementFor(i, info, input)});
    }
  };
  add(true, ins, audioInputs_);
  add(false, outs, audioOutputs_);
  for (std::size_t i = 0; i < std::min(inputActive.size(), audioInputs_.size()); ++i) audioInputs_[i].active = inputActive[i];
  for (std::size_t i = 0; i < std::min(outputActive.size(), audioOutputs_.size()); ++i) {
    audioOutputs_[i].active = outputActive[i];
  }
}

void ClapAsVst3::setupMIDIBusses(const clap_plugin_t* plugin, const clap_plugin_note_ports_t* ports) {
  if (!ports) return;
  const std::uint32_t outs = ports->count(plugin, false);
  // Maps each CLAP note output port to its event bus, with -1 for a port that has none. With three
  // ports, of which the middle one speaks neither accepted dialect, the result is {0, -1, 1}. The
  // adapter receives this map and uses it for output events.
  noteOutputBusMap_.assign(outs, -1);
  const std::uint32_t ins = ports->count(plugin, true);
  for (std::uint32_t i = 0; i < ins; ++i) {
    clap_note_port_info_t info{};
    if (!ports->get(plugin, i, true, &info)) continue;
    // A port gets a bus only if it speaks CLAP notes or MIDI 1; ports limited to other dialects
    // are left out.
    if (!(info.supported_dialects & (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI))) continue;
    char16_t name[256];
    utf8_to_utf16(std::string_view(info.name, strnlen(info.name, sizeof info.name)), name, 256);
    eventInputs_.push_back(EventBus{name, kMain, BusInfo::kDefaultActive, false, 16});
  }
  for (std::uint32_t i = 0; i < outs; ++i) {
    clap_note_port_info_t info{};
    if (!ports->get(plugin, i, false, &info)) continue;
    if (!(info.supported_dialects & (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI))) continue;
    noteOutputBusMap_[i] = static_cast<std::int32_t>(eventOutputs_.size());
    char16_t name[256];
    utf8_to_utf16(std::string_view(info.name, strnlen(info.name, sizeof info.name)), name, 256);
    eventOutputs_.push_back(EventBus{name, kMain, BusInfo::kDefaultActive, false, 16});
  }
}

void ClapAsVst3::setupWrapperSpecifics(const clap_plugin_t* plugin) {
  hasMidiInput_ = false;
  if (plugin_ && plugin_->ext().params && plugin_->ext().noteports) {
    const auto* ports = plugin_->ext().noteports;
    const std::uint32_t ins = ports->count(plugin, true);
    // The first port that accepts MIDI settles the question, so the loop ends there.
    for (std::uint32_t i = 0; i < ins && !hasMidiInput_; ++i) {
      clap_note_port_info_t info{};
      hasMidiInput_ = ports->get(plugin, i, true, &info) && (info.supported_dialects & CLAP_NOTE_DIALECT_MIDI);
    }
  }
  // The extension pointer is cast to this struct, so the two members must keep this order and
  // these signatures.
  struct PluginInfoAsVst3 {
    std::uint32_t (*get_num_midi_channels)(const clap_plugin_t*, std::uint32_t);
    std::uint32_t (*supported_note_expressions)(const clap_plugin_t*);
  };
  infoAsVst3_ = plugin && plugin->get_extension ? plugin->get_extension(plugin, "clap.plugin-info-as-vst3/0") : nullptr;
  if (const auto* info = static_cast<const PluginInfoAsVst3*>(infoAsVst3_)) {
    // Port 0 is asked on behalf of the whole plug-in, and without an answer the member keeps the
    // value it had.
    if (info->get_num_midi_channels) midiChannelCount_ = static_cast<std::uint8_t>(info->get_num_midi_channels(plugin, 0));
    if (info->supported_note_expressions) supportedNoteExpressions_ = info->supported_note_expressions(plugin);
  }
}

// Tries the richest description first: a detailed request to a configurable plug-in, then a plain
// one, and finally a check whether the present ports already have the wanted channel counts. Only
// an accepted layout is written into the bus lists, by base.
tresult ClapAsVst3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) {
  std::lock_guard lock(stateMutex_);
  if (!plugin_ || !plugin_->ext().audioports) return kResultFalse;
  if (numIns < 0 || numOuts < 0) return kInvalidArgument;
  if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs)) return kInvalidArgument;
  Clap::MainThreadScope scope;
  const auto* plugin = plugin_->plugin();
  // As the bus lists take arrangements: the first buses of each direction, as many as given.
  const auto base = [&]() -> tresult {
    if (static_cast<std::size_t>(numIns) > audioInputs_.size() ||
        static_cast<std::size_t>(numOuts) > audioOutputs_.size()) {
      return kResultFalse;
    }
    for (int32 i = 0; i < numIns; ++i) audioInputs_[static_cast<std::size_t>(i)].arrangement = inputs[i];
    for (int32 i = 0; i < numOuts; ++i) audioOutputs_[static_cast<std::size_t>(i)].arrangement = outputs[i];
    return kResultTrue;
  };
  if (const auto* configurable = plugin_->ext().configurableAudioPorts) {
    // The plain requests name mono and stereo only; the detailed ones also describe
    // ambisonic and surround arrangements, and are tried first.
    std::vector<clap_audio_port_configuration_request_t> plain, detailed;
    std::vector<Clap::AmbisonicConfig> ambisonic;
    std::vector<std::vector<std::uint8_t>> maps;
    // Requests keep pointers to elements of ambisonic, so the vector must not move while it is
    // filled. Each bus adds one entry at most, which makes this reservation sufficient.
    ambisonic.reserve(static_cast<std::size_t>(numIns + numOuts));
    maps.reserve(static_cast<std::size_t>(numIns + numOuts));
    const auto add = [&](bool input, SpeakerArrangement* arrangements, int32 count) {
      for (int32 i = 0; i < count; ++i) {
        const SpeakerArrangement a = arrangements[i];
        const char* type = a == SpeakerArr::kStereo ? "stereo" : a == SpeakerArr::kMono ? "mono" : nullptr;
        // The plain request leaves the type null for anything other than mono and stereo. The mask
        // 0x3F becomes 6 channels without a type here, and a surround request with the channels 0
        // to 5 in the detailed list.
        const clap_audio_port_configuration_request_t request{
            input, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(std::popcount(a)), type, nullptr};
        plain.push_back(request);
        auto rich = request;
        Clap::AmbisonicConfig config{};
        std::vector<std::uint8_t> map;
        if (!type && Clap::Vst3Channels::ambisonicConfigFromArrangement(a, config)) {
          ambisonic.push_back(config);
          rich.port_type = "ambisonic";
          rich.port_details = &ambisonic.back();
        } else if (!type && Clap::Vst3Channels::channelMapFromArrangement(a, map)) {
          maps.push_back(std::move(map));
          rich.port_type = "surround";
          rich.port_details = maps.back().data();
        }
        detailed.push_back(rich);
      }
    };
    add(true, inputs, numIns);
    add(false, outputs, numOuts);
    const auto apply = [&](const std::vector<clap_audio_port_configuration_request_t>& requests) {
      return configurable->apply_configuration &&
             configurable->apply_configuration(plugin, requests.data(), static_cast<std::uint32_t>(requests.size()));
    };
    // Without ambisonic or surround details both lists are equal, and a second attempt would only
    // repeat the refusal.
    const bool differs = !ambisonic.empty() || !maps.empty();
    if (apply(detailed) || (differs && apply(plain))) {
      // The new configuration may have changed ports, names and channel counts, so the buses are
      // read again before base stores the arrangements the host asked for.
      setupAudioBusses(plugin, plugin_->ext().audioports);
      return base();
    }
  }
  const auto* ports = plugin_->ext().audioports;
  // A plug-in that cannot be reconfigured, or that refused, is accepted only with exactly its
  // present ports and channel counts. The speaker positions are not compared: any mask with two
  // bits fits a port with two channels.
  if (ports->count(plugin, true) != static_cast<std::uint32_t>(numIns) ||
      ports->count(plugin, false) != static_cast<std::uint32_t>(numOuts)) {
    return kResultFalse;
  }
  for (const bool input : {true, false}) {
    const int32 count = input ? numIns : numOuts;
    for (int32 i = 0; i < count; ++i) {
      clap_audio_port_info_t info{};
      const SpeakerArrangement a = input ? inputs[i] : outputs[i];
      if (!ports->get(plugin, static_cast<std::uint32_t>(i), input, &info) ||
          info.channel_count != static_cast<std::uint32_t>(std::popcount(a))) {
        return kResultFalse;
      }
    }
  }
  return base();
}

tresult ClapAsVst3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  if (!known_direction(dir)) return kInvalidArgument;
  const auto& list = dir == kInput ? audioInputs_ : audioOutputs_;
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return kInvalidArgument;
  // This is the stored mask, including one the host set through setBusArrangements.
  arr = list[static_cast<std::size_t>(index)].arrangement;
  return kResultTrue;
}

// ---- state -------------------------------------------------------------------------------

tresult ClapAsVst3::componentSetState(IBStream* state) {
  std::lock_guard lock(stateMutex_);
  if (!plugin_ || !state) return kResultFalse;
  Clap::MainThreadScope scope;
  // While loading, the plug-in may call param_rescan, which synchronises the values and sets this
  // flag; only if that did not happen are they read below. param_rescan takes no lock, so it can
  // run while stateMutex_ is held here.
  valuesSynced_ = false;
  clap_istream_t stream{state, &stream_read};
  if (!plugin_->loadState(&stream)) return kResultFalse;
  if (!valuesSynced_) syncParameterValuesFromClap();
  return kResultOk;
}

tresult ClapAsVst3::componentGetState(IBStream* state) {
  std::lock_guard lock(stateMutex_);
  if (!plugin_ || !state) return kResultFalse;
  clap_ostream_t stream{state, &stream_write};
  return plugin_->saveState(&stream) ? kResultOk : kResultFalse;
}

void ClapAsVst3::syncParameterValuesFromClap() {
  if (!plugin_ || !plugin_->ext().params) return;
  const auto* params = plugin_->ext().params;
  for (int32 i = 0; i < parameters_.size(); ++i) {
    Vst3Parameter* p = parameters_.at(i);
    // MIDI and preset-selector parameters exist only on the VST3 side, so there is no CLAP value
    // to read for them.
    if (p->isMidi || p->isPresetSelector) continue;
    double value = 0;
    if (params->get_value(plugin_->plugin(), p->id, &value)) {
      const double normalized = p->normalizedFromClapValue(value);
      // Updates the wrapper's copy only; telling the host is left to the caller.
      if (normalized != p->getNormalized()) p->setNormalized(normalized);
    }
  }
}

// ---- controller ----------------------------------------------------------------------------

UnitID ClapAsVst3::getOrCreateUnitInfo(const std::string& modulePath) {
  // Finds the unit for a module path and creates the missing levels. On an empty tree "Osc/Filter"
  // creates unit 1 "Osc" below the root and unit 2 "Filter" below unit 1, and returns 2; "Osc/Env"
  // then reuses unit 1 and creates unit 3. Leading slashes are dropped, so "/Osc" meets the same
  // unit through its prefix.
  if (auto it = unitsByModule_.find(modulePath); it != unitsByModule_.end()) return it->second;
  std::string_view rest(modulePath);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return kRootUnitId;
  std::vector<std::string> segments;
  while (true) {
    const auto slash = rest.find('/');
    segments.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  UnitID parent = kRootUnitId;
  std::string prefix;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    prefix = i == 0 ? segments[0] : prefix + "/" + segments[i];
    if (auto it = unitsByModule_.find(prefix); it != unitsByModule_.end()) {
      parent = it->second;
      continue;
    }
    UnitInfo unit{};
    // An id is the unit's position in units_, which requires setupParameters to have stored the
    // root at position 0 first.
    unit.id = static_cast<UnitID>(units_.size());
    unit.parentUnitId = parent;
    utf8_to_utf16(segments[i], unit.name, 128);
    unit.programListId = kNoProgramListId;
    units_.push_back(unit);
    unitsByModule_[prefix] = unit.id;
    parent = unit.id;
  }
  return parent;
}

void ClapAsVst3::setupParameters(const clap_plugin_t* plugin, const clap_plugin_params_t* params) {
  if (!params) return;
  unitsByModule_.clear();
  units_.clear();
  UnitInfo root{};
  root.id = kRootUnitId;
  root.parentUnitId = kNoParentUnitId;
  utf8_to_utf16("Root", root.name, 128);
  root.programListId = kNoProgramListId;
  units_.push_back(root);

  const std::uint32_t count = params->count(plugin);
  parameters_.clear();
  parameters_.reserve(count);
  const auto unitOf = [this](const std::string& module) { return getOrCreateUnitInfo(module); };
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_param_info_t info{};
    if (!params->get_info(plugin, i, &info)) continue;
    auto p = Vst3Parameter::create(info, unitOf);
    // Positions in the container may differ from the plug-in's own, for example when get_info
    // skipped one, so the plug-in's index is kept for param_rescan.
    p->param_index_for_clap_get_info = static_cast<std::int32_t>(i);
    // CLAP ids that differ only in the top bit meet in one VST3 id: the later parameter
    // moves to the next free id instead of being lost.
    if (parameters_.getParameter(p->getInfo().id)) {
      ParamID candidate = p->getInfo().id;
      // With VST3 id 5 already taken the parameter gets 6, or 7 if 6 is taken as well; the mask
      // makes the search wrap within 31 bits. Only the VST3 id moves, while calls into the plug-in
      // keep using p->id.
      do {
        candidate = (candidate + 1) & 0x7FFFFFFF;
      } while (parameters_.getParameter(candidate));
      TESK_LOG_WARN(kLogTarget, "CLAP parameter id {:#x} collides with VST3 parameter id {:#x}; it is offered as {:#x}",
                    info.id, p->getInfo().id, candidate);
      p->getInfo().id = candidate;
    }
    parameters_.add(std::move(p));
  }
}

int32 ClapAsVst3::getParameterCount() { return parameters_.size(); }

tresult ClapAsVst3::getParameterInfo(int32 index, ParameterInfo& info) {
  const Vst3Parameter* p = parameters_.at(index);
  if (!p) return kResultFalse;
  info = p->getInfo();
  return kResultOk;
}

tresult ClapAsVst3::getParamStringByValue(ParamID id, ParamValue normalized, String128 string) {
  std::lock_guard lock(stateMutex_);
  Vst3Parameter* p = parameters_.getParameter(id);
  if (!p || !string) return kResultFalse;
  const double plain = p->asClapValue(normalized);
  // Program changes, MIDI and preset parameters are worded here because the plug-in does not know
  // them; the plain value is cut to a whole number.
  if (p->getInfo().flags & ParameterInfo::kIsProgramChange) {
    utf8_to_utf16(fmt::format("Program {}", static_cast<std::int64_t>(plain)), string, 128);
    return kResultOk;
  }
  if (p->isMidi || p->isPresetSelector) {
    utf8_to_utf16(fmt::format("{}", static_cast<std::int64_t>(plain)), string, 128);
    return kResultOk;
  }
  if (plugin_ && plugin_->ext().params && plugin_->ext().params->value_to_text) {
    Clap::MainThreadScope scope;
    char text[128] = {};
    // The plug-in is told of 127 bytes although there are 128, so the last one stays free for the
    // terminator set below.
    if (plugin_->ext().params->value_to_text(plugin_->plugin(), p->id, plain, text, 127)) {
      text[127] = 0;
      utf8_to_utf16(text, string, 128);
      return kResultOk;
    }
  }
  // If the plug-in gives no text, the host still gets the normalized value with four decimals: 0.5
  // reads "0.5000".
  utf8_to_utf16(fmt::format("{:.4f}", normalized), string, 128);
  return kResultOk;
}

tresult ClapAsVst3::getParamValueByString(ParamID id, TChar* string, ParamValue& normalized) {
  std::lock_guard lock(stateMutex_);
  Vst3Parameter* p = parameters_.getParameter(id);
  // Parameters that exist only on the VST3 side cannot be parsed by the plug-in, so they are
  // refused together with a missing converter.
  if (!p || p->isMidi || p->isPresetSelector || !string || !plugin_ || !plugin_->ext().params ||
      !plugin_->ext().params->text_to_value) {
    return kResultFalse;
  }
  std::string text = utf16_to_utf8(string, 128);
  if (text.size() > 128) text.resize(128);
  Clap::MainThreadScope scope;
  double plain = 0;
  if (!plugin_->ext().params->text_to_value(plugin_->plugin(), p->id, text.c_str(), &plain)) return kResultFalse;
  normalized = p->normalizedFromClapValue(plain);
  return kResultOk;
}

ParamValue ClapAsVst3::normalizedParamToPlain(ParamID id, ParamValue normalized) {
  const Vst3Parameter* p = parameters_.getParameter(id);
  // For an unknown id the value comes back unchanged, here and in plainParamToNormalized.
  return p ? p->asClapValue(normalized) : normalized;
}

ParamValue ClapAsVst3::plainParamToNormalized(ParamID id, ParamValue plain) {
  const Vst3Parameter* p = parameters_.getParameter(id);
  return p ? std::clamp(p->normalizedFromClapValue(plain), 0.0, 1.0) : plain;
}

ParamValue ClapAsVst3::getParamNormalized(ParamID id) {
  const Vst3Parameter* p = parameters_.getParameter(id);
  return p ? p->getNormalized() : 0.0;
}

tresult ClapAsVst3::setParamNormalized(ParamID id, ParamValue value) {
  Vst3Parameter* p = parameters_.getParameter(id);
  if (!p) return kResultFalse;
  // Changes the controller's copy only; the plug-in receives parameter changes with the data of a
  // process call.
  p->setNormalized(value);
  return kResultTrue;
}

tresult ClapAsVst3::setComponentHandler(IComponentHandler* handler) {
  std::lock_guard lock(stateMutex_);
  // Setting the same handler again has to stop here: releasing it below before taking a new
  // reference could destroy it.
  if (handler == componentHandler_) return kResultTrue;
  release_ref(componentHandler2_);
  release_ref(componentHandler_);
  if (handler) {
    handler->addRef();
    componentHandler_ = handler;
    // The second interface is optional; with a host that lacks it the pointer stays null and its
    // users check for that.
    componentHandler2_ = query<IComponentHandler2>(handler);
  }
  return kResultTrue;
}

IPlugView* ClapAsVst3::createView(FIDString) {
  std::lock_guard lock(stateMutex_);
  if (!plugin_ || !plugin_->ext().gui) return nullptr;
  if (!view_) {
    // The new view starts with one reference, which belongs to the host. view_ merely observes it,
    // and the callback clears it when the view is destroyed, so that a later createView does not
    // touch a dead object.
    view_ = new WrappedView(
        plugin_->plugin(), plugin_->ext().gui, [] {},
        [this](bool) {
          view_ = nullptr;
          updateIdleAttachment();
        });
    updateIdleAttachment();
  }
  // The host owns what createView returns; a second call hands out another reference.
  else {
    view_->addRef();
  }
  return view_;
}

tresult ClapAsVst3::getUnitInfo(int32 index, UnitInfo& info) {
  if (index < 0 || static_cast<std::size_t>(index) >= units_.size()) return kResultFalse;
  info = units_[static_cast<std::size_t>(index)];
  return kResultTrue;
}

tresult ClapAsVst3::setChannelContextInfos(IAttributeList* list) {
  if (!plugin_ || !plugin_->ext().trackInfo) return kResultFalse;
  if (!list) return kInvalidArgument;
  if (!trackInfo_) trackInfo_.emplace(clap_track_info_t{});
  auto& info = *trackInfo_;
  // The flags start from zero on each call, so an attribute the host no longer gives is not
  // reported as present.
  info.flags = 0;
  int64 color = 0;
  if (list->getInt(ChannelContext::kChannelColorKey, color) == kResultOk) {
    info.flags |= CLAP_TRACK_INFO_HAS_TRACK_COLOR;
    const auto c = static_cast<std::uint32_t>(color);
    // The colour is packed as alpha, red, green and blue from the top byte down: 0xFF102030 gives
    // alpha 255, red 16, green 32 and blue 48.
    info.color = clap_color_t{static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                              static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
  }
  char16_t name[257] = {};
  if (list->getString(ChannelContext::kChannelNameKey, name, 256 * sizeof(char16_t)) == kResultOk) {
    name[256] = 0;  // the host's text may fill the whole buffer without a terminator
    info.flags |= CLAP_TRACK_INFO_HAS_TRACK_NAME;
    copy_cut(info.name, sizeof info.name, utf16_to_utf8(name, 256));
  }
  // The plug-in hears only that something changed and fetches the details through track_info_get,
  // so trackInfo_ has to be complete by now.
  if (plugin_->ext().trackInfo->changed) plugin_->ext().trackInfo->changed(plugin_->plugin());
  return kResultOk;
}

// ---- host callbacks -------------------------------------------------------------------------

void ClapAsVst3::mark_dirty() {
  if (componentHandler2_) componentHandler2_->setDirty(true);
}

void ClapAsVst3::param_rescan(clap_param_rescan_flags flags) {
  if (!plugin_) return;
  int32 restart = 0;
  if (flags & CLAP_PARAM_RESCAN_ALL) {
    // Rebuilding creates new parameter objects, so pointers obtained from the container before
    // this call are no longer valid.
    setupParameters(plugin_->plugin(), plugin_->ext().params);
    restart |= kMidiCCAssignmentChanged;
  }
  if (flags & CLAP_PARAM_RESCAN_VALUES) restart |= kParamValuesChanged;
  if (flags & CLAP_PARAM_RESCAN_INFO) restart |= kParamValuesChanged | kParamTitlesChanged;
  // Flags that concern neither values, titles nor the whole list need no work here.
  if (restart == 0) return;
  // Tells a componentSetState that may be running further up the stack that the values need not be
  // read a second time.
  valuesSynced_ = true;
  syncParameterValuesFromClap();
  if ((flags & CLAP_PARAM_RESCAN_INFO) && plugin_->ext().params) {
    for (int32 i = 0; i < parameters_.size(); ++i) {
      Vst3Parameter* p = parameters_.at(i);
      if (p->isMidi || p->isPresetSelector) continue;
      clap_param_info_t info{};
      if (plugin_->ext().params->get_info(plugin_->plugin(), static_cast<std::uint32_t>(p->param_index_for_clap_get_info),
                                          &info)) {
        std::memset(p->getInfo().title, 0, sizeof p->getInfo().title);
        utf8_to_utf16(std::string_view(info.name, strnlen(info.name, sizeof info.name)), p->getInfo().title, 127);
      }
    }
  }
  // The host may read values and titles during this call, so it comes after the container has been
  // brought up to date.
  if (componentHandler_) componentHandler_->restartComponent(restart);
}

void ClapAsVst3::param_clear(clap_id id, clap_param_clear_flags flags) {
  if (!(flags & CLAP_PARAM_CLEAR_ALL)) return;
  // The search goes by CLAP id and the removal by VST3 id, since the two differ for a parameter
  // that was moved after a collision.
  if (Vst3Parameter* p = parameters_.byClapId(id)) parameters_.remove(p->getInfo().id);
}

void ClapAsVst3::latency_changed() {
  if (componentHandler_) componentHandler_->restartComponent(kLatencyChanged);
}

void ClapAsVst3::tail_changed() {
  // VST3 has no restart flag of its own for the tail, so the latency flag is used to make the host
  // ask again.
  if (componentHandler_) componentHandler_->restartComponent(kLatencyChanged);
}

bool ClapAsVst3::gui_request_resize(std::uint32_t width, std::uint32_t height) {
  // Each side has to fit 16 bits because both are packed into one atomic word: 800 by 600 is
  // stored as 0x03200258. From another thread the answer true means only that the request was
  // noted; onIdle carries out the latest one.
  if (width > 0xFFFF || height > 0xFFFF) return false;
  if (std::this_thread::get_id() != mainThreadId_) {
    pendingResize_ = (width << 16) | height;
    return true;
  }
  return view_ && view_->request_resize(width, height);
}

bool ClapAsVst3::gui_request_show() {
  return componentHandler2_ && componentHandler2_->requestOpenEditor(kEditorViewType) == kResultOk;
}

bool ClapAsVst3::register_timer(std::uint32_t periodMs, clap_id* id) {
  // Periods below 30 ms are raised to 30.
  const std::uint32_t period = std::max<std::uint32_t>(periodMs, 30);
  const std::uint64_t due = os::getTickInMS() + period;
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    // A period of 0 marks a free slot. Reusing it keeps the list short, and since the id is 1000
    // plus the slot's position, no two running timers share one.
    if (timers_[i].period == 0) {
      timers_[i] = TimerRecord{period, due, static_cast<clap_id>(1000 + i)};
      *id = timers_[i].id;
      return true;
    }
  }
  timers_.push_back(TimerRecord{period, due, static_cast<clap_id>(1000 + timers_.size())});
  *id = timers_.back().id;
  return true;
}

bool ClapAsVst3::unregister_timer(clap_id id) {
  for (auto& t : timers_) {
    if (t.id == id && t.period != 0) {
      // The slot is emptied rather than erased, because a timer may be unregistered from its own
      // on_timer while onIdle is walking the list, and erasing would shift the others away from
      // their ids.
      t.period = 0;
      t.nextDue = 0;
      return true;
    }
  }
  return false;
}

bool ClapAsVst3::register_fd(int fd, clap_posix_fd_flags_t flags) {
  // The watch callback must not keep the plug-in alive, so it holds a weak reference and does
  // nothing once the plug-in is gone.
  std::weak_ptr<Clap::Plugin> weak = plugin_;
  const bool ok = os::watchFd(fd, flags, [weak](int ready, std::uint32_t events) {
    if (auto plugin = weak.lock(); plugin && plugin->plugin() && plugin->ext().posixFd && plugin->ext().posixFd->on_fd) {
      Clap::MainThreadScope scope;
      plugin->ext().posixFd->on_fd(plugin->plugin(), ready, events);
    }
  });
  // Remembered so that terminate can drop watches the plug-in left behind, and so that modify_fd
  // and unregister_fd touch only descriptors registered here.
  if (ok) watchedFds_.push_back(fd);
  return ok;
}

bool ClapAsVst3::modify_fd(int fd, clap_posix_fd_flags_t flags) {
  if (std::find(watchedFds_.begin(), watchedFds_.end(), fd) == watchedFds_.end()) return false;
  return os::modifyFd(fd, flags);
}

bool ClapAsVst3::unregister_fd(int fd) {
  if (std::erase(watchedFds_, fd) == 0) return false;
  return os::unwatchFd(fd);
}

bool ClapAsVst3::track_info_get(clap_track_info_t* info) {
  if (!trackInfo_) return false;
  *info = *trackInfo_;
  return true;
}

const char* ClapAsVst3::host_get_name() {
  // The text is built in a member because the plug-in receives a bare pointer that has to remain
  // valid after the return.
  if (!vst3HostName_.empty()) hostName_ = vst3HostName_ + " (CLAP-as-VST3)";
  return hostName_.c_str();
}

// ---- automation ring -------------------------------------------------------------------------

bool ClapAsVst3::writeRing(std::uint64_t kind, const void* payload, std::size_t size) {
  const std::uint32_t write = ringWrite_.load(std::memory_order_relaxed);
  const std::uint32_t read = ringRead_.load(std::memory_order_acquire);
  // The mask works because kRingSize is a power of two, and one slot stays empty so that a full
  // ring differs from an empty one. With a size of 8, write at 2 and read at 6, 4 slots are used
  // and 3 are free.
  const std::uint32_t used = (write - read) & (kRingSize - 1);
  const std::uint32_t free = kRingSize - 1 - used;
  // Values give way first: the begin and end of an edit always find room.
  if (free == 0 || (kind == 1 && free <= kRingReserve)) return false;
  auto& entry = (*automationRing_)[write & (kRingSize - 1)];
  entry.kind = kind;
  std::memset(entry.payload, 0, sizeof entry.payload);
  std::memcpy(entry.payload, payload, std::min(size, sizeof entry.payload));
  // Published last with release order, so that a reader who sees the new position also sees the
  // finished entry.
  ringWrite_.store((write + 1) & (kRingSize - 1), std::memory_order_release);
  return true;
}

// The kinds are 0 for the start of an edit, 1 for a value and 2 for the end; onIdle tells the
// entries apart by them.
void ClapAsVst3::onBeginEdit(clap_id id) { writeRing(0, &id, sizeof id); }
void ClapAsVst3::onPerformEdit(const clap_event_param_value_t* event) { writeRing(1, event, sizeof *event); }
void ClapAsVst3::onEndEdit(clap_id id) { writeRing(2, &id, sizeof id); }

void ClapAsVst3::onIdle() {
  if (!plugin_) return;
  // The tick does not wait for a host call that holds the mutex; it skips this turn, and
  // everything pending stays in place for the next one.
  std::unique_lock lock(stateMutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  Clap::MainThreadScope scope;

  while (true) {
    const std::uint32_t read = ringRead_.load(std::memory_order_relaxed);
    if (read == ringWrite_.load(std::memory_order_acquire)) break;
    // The entry is copied before its slot is given back, because the writer may overwrite it
    // immediately afterwards.
    const AutomationEntry entry = (*automationRing_)[read];
    ringRead_.store((read + 1) & (kRingSize - 1), std::memory_order_release);
    if (entry.kind == 0 || entry.kind == 2) {
      std::uint32_t id = 0;
      std::memcpy(&id, entry.payload, sizeof id);
      // Without a handler the entries are still consumed, so the ring does not fill up.
      if (componentHandler_) {
        if (entry.kind == 0) {
          componentHandler_->beginEdit(id);
        } else {
          componentHandler_->endEdit(id);
        }
      }
    } else if (entry.kind == 1) {
      clap_event_param_value_t event{};
      std::memcpy(&event, entry.payload, sizeof event);
      if (Vst3Parameter* p = parameters_.byClapId(event.param_id)) {
        const double normalized = p->normalizedFromClapValue(event.value);
        p->setNormalized(normalized);
        // The value is read back from the parameter, so the host is told what the controller now
        // holds.
        if (componentHandler_) componentHandler_->performEdit(p->getInfo().id, p->getNormalized());
      }
    }
  }

  if (flushRequested_) {
    // The spin keeps process out while parameters are flushed, so the plug-in is not entered from
    // two threads and the ring has one writer at a time. The mutex inside keeps processing from
    // starting or stopping meanwhile.
    while (processSpin_.test_and_set(std::memory_order_acquire)) {
    }
    {
      std::lock_guard processingLock(processingMutex_);
      flushRequested_ = false;
      // When blocks are running, the next one carries the changes and the request is simply
      // dropped.
      if (!(processing_ && processRan_)) {
        // A temporary adapter is enough, since a flush needs no audio: it gets a block size of 0
        // and no event buses. Edits it reports enter the ring and are delivered on the next tick.
        Clap::ProcessAdapter adapter;
        adapter.setupProcessing(plugin_->plugin(), plugin_->ext().params, channelCounts(audioInputs_),
                                channelCounts(audioOutputs_), 0, 0, {}, &parameters_, this, &openGestures_, false,
                                false);
        Clap::AudioThreadScope audio;
        adapter.flush();
      }
    }
    processSpin_.clear(std::memory_order_release);
  }

  // The request is cleared before the call, so one the plug-in makes from inside on_main_thread is
  // kept for the next tick.
  if (callbackRequested_.exchange(false)) {
    if (plugin_->plugin()->on_main_thread) plugin_->plugin()->on_main_thread(plugin_->plugin());
  }
  if (restartRequested_.exchange(false)) {
    if (componentHandler_) componentHandler_->restartComponent(kIoChanged | kLatencyChanged);
  }
  if (view_) {
    // Taken only while a view exists; the exchange fetches the size and marks it as done in one
    // step, so a request arriving at the same moment is not lost.
    const std::uint32_t resize = pendingResize_.exchange(0xFFFFFFFFu);
    if (resize != 0xFFFFFFFFu) view_->request_resize(resize >> 16, resize & 0xFFFF);
  }
  const std::uint64_t now = os::getTickInMS();
  // The loop goes by index because on_timer may register a timer and make the vector grow. For the
  // same reason the slot is updated and its id copied before the call, and t is not used after it.
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    auto& t = timers_[i];
    if (t.period == 0 || t.nextDue >= now) continue;
    // The next time counts from now, so missed periods are not made up: with a period of 30, due
    // at 100 and reached at 175, the timer fires once and is due again at 205.
    t.nextDue = now + t.period;
    const clap_id id = t.id;
    if (plugin_->ext().timer && plugin_->ext().timer->on_timer) plugin_->ext().timer->on_timer(plugin_->plugin(), id);
  }
}

}  // namespace clap_as_vst3
