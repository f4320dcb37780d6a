// Our declarations of the VST3 binary interface (Linux x86-64, non-COM build of SDK 3.7):
// reference-counted interfaces whose vtables hold FUnknown's three slots followed by the
// methods in declaration order, 16-byte interface ids, UTF-16 strings and the plain records.
// Every size and offset is pinned by static_asserts at the end of this file.
//
//     Steinberg::FUnknown* unknown = ...;
//     Steinberg::Vst::IComponent* component = nullptr;
//     if (unknown->queryInterface(Steinberg::Vst::IComponent::iid.bytes,
//                                 reinterpret_cast<void**>(&component)) == Steinberg::kResultOk) { ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Steinberg {

using int8 = char;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using FIDString = const char8*;
using TSize = int64;
using UCoord = int32;
using TUID = int8[16];

inline constexpr tresult kNoInterface = -1;
// Success is zero, so compare with kResultOk instead of testing the value as a boolean, which
// would read success as false.
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
// The "no" of a yes/no method. It is non-zero like the error codes, so a bare != kResultOk can't
// tell a refusal from a failure.
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// An interface or class id: the four numbers of its declaration, each stored big-endian.
struct Iid {
  // Plain char, the element type of TUID, so the array can be passed straight to queryInterface.
  int8 bytes[16];
  // Compares raw bytes over the full 16, since an id may contain zero bytes; a null pointer simply
  // doesn't match.
  bool matches(const void* tuid) const noexcept { return tuid && std::memcmp(bytes, tuid, 16) == 0; }
};

// Shifts the bytes out of the numbers instead of copying memory, so the result doesn't depend on
// the machine's byte order and can be computed at compile time.
constexpr Iid make_iid(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
  Iid iid{};
  const uint32 words[4] = {l1, l2, l3, l4};
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 4; ++b) {
      // b = 0 shifts by 24 and takes the top byte. For IBStream's first word, 0xC3BF6EA2, bytes 0
      // to 3 become C3, BF, 6E, A2; FUnknown's last word, 0x00000046, puts 46 in byte 15. The cast
      // keeps the bit pattern where char is signed.
      iid.bytes[w * 4 + b] = static_cast<int8>((words[w] >> (24 - 8 * b)) & 0xFF);
    }
  }
  return iid;
}

// Root of the interfaces: its methods take vtable slots 0 to 2, and derived methods start at slot
// 3. It has no virtual destructor, because one would take slots of its own and shift the methods
// behind it; objects end through release(), never through delete on an interface pointer.
class FUnknown {
 public:
  // On success the pointer written to obj carries a reference that the caller has to release. The
  // array parameter is really a pointer, so its length of 16 isn't checked.
  virtual tresult queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32 addRef() = 0;
  virtual uint32 release() = 0;
  // Static, so it adds nothing to the object. A derived interface must declare its own iid;
  // otherwise the name silently resolves to its base's id.
  static constexpr Iid iid = make_iid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

// Byte stream through which state is saved and restored. Adding, removing or reordering methods
// here or in another interface changes which function a slot calls in an already built plug-in.
class IBStream : public FUnknown {
 public:
  enum : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
  // The count is a signed 32-bit number, so larger data takes several calls; the amount really
  // read comes back through numBytesRead and can be smaller than asked.
  virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
  virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
  // The offset is signed, so it can go backwards from the current position or the end; mode takes
  // one of the kIBSeek values.
  virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
  virtual tresult tell(int64* pos) = 0;
  static constexpr Iid iid = make_iid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

// Shared start of IComponent and IEditController, whose own methods therefore begin at slot 5. A
// class implementing both contains this base twice, so a conversion to FUnknown has to say which
// path it takes.
class IPluginBase : public FUnknown {
 public:
  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;
  static constexpr Iid iid = make_iid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

struct PFactoryInfo {
  // Bits to be combined with |, apart from kNoFlags.
  enum : int32 { kNoFlags = 0, kClassesDiscardable = 1, kComponentNonDiscardable = 8, kUnicode = 16 };
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  int32 flags;
};

// Fields are packed without gaps: 16 + 4 + 32 + 64 = 116 bytes. PClassInfo2 begins with the same
// four fields at the same offsets.
struct PClassInfo {
  // The largest int32, used as a cardinality that sets no practical limit.
  enum : int32 { kManyInstances = 0x7FFFFFFF };
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
};

struct PClassInfo2 {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char8 vendor[64];
  char8 version[64];
  char8 sdkVersion[64];
};

// Only name, vendor, version and sdkVersion widen to UTF-16; category and subCategories stay
// 8-bit. The wider name takes 128 bytes from offset 52, which moves classFlags from 116 in
// PClassInfo2 to 180 here.
struct PClassInfoW {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char16 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown {
 public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  // Returns the count itself, not a tresult; valid indices for the getClassInfo methods run from 0
  // to the count minus 1.
  virtual int32 countClasses() = 0;
  virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
  // Both ids are typed as strings but point to 16 raw bytes without a terminator. Compare them as
  // Iid::matches does: a string comparison would stop at the first zero byte or run past the end.
  virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
  static constexpr Iid iid = make_iid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

// Extends the factory's vtable by slot 7. Query for this iid before using it, because a factory
// that offers only the base interface has no such slot and a cast would call whatever lies behind
// its table.
class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
  static constexpr Iid iid = make_iid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

// Adds slots 8 and 9, so a pointer to this interface also serves as either older factory
// interface.
class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
  virtual tresult setHostContext(FUnknown* context) = 0;
  static constexpr Iid iid = make_iid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

class IPluginCompatibility : public FUnknown {
 public:
  // The text goes into the caller's stream, so its length needs no limit in the signature.
  virtual tresult getCompatibilityJSON(IBStream* stream) = 0;
  static constexpr Iid iid = make_iid(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);
};

// Holds edges, not a position and size: left 10 and right 410 give a width of 400. Nothing orders
// the edges, so swapped ones give a negative size.
struct ViewRect {
  int32 left;
  int32 top;
  int32 right;
  int32 bottom;
  int32 getWidth() const noexcept { return right - left; }
  int32 getHeight() const noexcept { return bottom - top; }
};

// Needed ahead of its definition because the frame and the view name each other in their methods.
class IPlugView;

class IPlugFrame : public FUnknown {
 public:
  // Called by the view to ask its host for another size; the view passes itself, so one frame can
  // tell several views apart.
  virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
  static constexpr Iid iid = make_iid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

// The editor window as the host sees it. attached and removed bracket the time in which the parent
// window may be used.
class IPlugView : public FUnknown {
 public:
  // Here FIDString really is a zero-terminated string, one of the kPlatformType names, unlike the
  // ids in createInstance.
  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  // What parent holds depends on type: for X11EmbedWindowID it is the window's number converted to
  // a pointer, which must not be dereferenced.
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* newSize) = 0;
  virtual tresult onFocus(TBool state) = 0;
  // Gives the view the object it calls resizeView on, so before this the view has no way to ask
  // for a resize.
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  // The rectangle is both input and output: the view may change the proposed size in place to one
  // it accepts.
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
  static constexpr Iid iid = make_iid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

// Optional and not a base of IPlugView, so it is reached by querying the view for this iid.
class IPlugViewContentScaleSupport : public FUnknown {
 public:
  using ScaleFactor = float;
  virtual tresult setContentScaleFactor(ScaleFactor factor) = 0;
  static constexpr Iid iid = make_iid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

// Compare these names by content, not by address: a plug-in is a separate binary with its own copy
// of the text.
inline constexpr char kPlatformTypeX11EmbedWindowID[] = "X11EmbedWindowID";
inline constexpr char kPlatformTypeHWND[] = "HWND";
inline constexpr char kPlatformTypeNSView[] = "NSView";

namespace Linux {

using TimerInterval = uint64;
using FileDescriptor = int;

class IEventHandler : public FUnknown {
 public:
  virtual void onFDIsSet(FileDescriptor fd) = 0;
  static constexpr Iid iid = make_iid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

class ITimerHandler : public FUnknown {
 public:
  virtual void onTimer() = 0;
  static constexpr Iid iid = make_iid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

// Lets a plug-in have its descriptors and timers served by the host's event loop instead of
// running one of its own.
class IRunLoop : public FUnknown {
 public:
  virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
  // Takes no descriptor: the handler's address alone identifies what to remove, so it must be the
  // pointer that was registered.
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
  static constexpr Iid iid = make_iid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

}  // namespace Linux

namespace Vst {

using String128 = TChar[128];
using ParamID = uint32;
using ParamValue = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TQuarterNotes = double;
using TSamples = int64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using CtrlNumber = int16;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;
using KnobMode = int32;

// Values for the category field of the class records; with their terminators they fit its 32
// bytes.
inline constexpr char kVstAudioEffectClass[] = "Audio Module Class";
inline constexpr char kPluginCompatibilityClass[] = "Plugin Compatibility Class";
// The view name to pass to IEditController::createView.
inline constexpr char kEditorViewType[] = "editor";

// The enumerators convert silently to the int32 aliases used in signatures, and those aliases are
// one type. kAudio, kInput and kMain are all 0, so swapping a media type and a direction compiles
// without complaint.
enum MediaTypes : int32 { kAudio = 0, kEvent = 1 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
inline constexpr uint32 kNoTail = 0;
// A marker, not a length: check for it before doing arithmetic, since adding even one sample wraps
// to 0.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;
inline constexpr UnitID kRootUnitId = 0;
// Absence is -1 because 0 is already a real id, the root unit.
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;

// Distinct bits that can be reported together in one restartComponent call: kIoChanged |
// kLatencyChanged is 10.
enum RestartFlags : int32 {
  kReloadComponent = 1,
  kIoChanged = 2,
  kParamValuesChanged = 4,
  kLatencyChanged = 8,
  kParamTitlesChanged = 16,
  kMidiCCAssignmentChanged = 32,
  kNoteExpressionChanged = 64,
};

namespace SpeakerArr {
inline constexpr SpeakerArrangement kEmpty = 0;
// An arrangement has one bit per speaker, so the number of set bits is the channel count: one
// here, two in kStereo. Mono isn't bit 0, so building it as "the first n bits" would give a
// different arrangement.
inline constexpr SpeakerArrangement kMono = 0x80000;
inline constexpr SpeakerArrangement kStereo = 0x3;
}  // namespace SpeakerArr

struct BusInfo {
  // Bits for the flags field at the end of the record.
  enum BusFlags : uint32 { kDefaultActive = 1, kIsControlVoltage = 2 };
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  // 128 UTF-16 units including the terminator, so 127 units of text and 256 bytes.
  String128 name;
  BusType busType;
  uint32 flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

struct ParameterInfo {
  // Test these with &, because several can be set at once; the values jump from 16 to 32768, so
  // they can't be numbered by position.
  enum ParameterFlags : int32 {
    kNoFlags = 0,
    kCanAutomate = 1,
    kIsReadOnly = 2,
    kIsWrapAround = 4,
    kIsList = 8,
    kIsHidden = 16,
    kIsProgramChange = 32768,
    kIsBypass = 65536,
  };
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // Number of steps, not of values: 0 is continuous, 1 is a switch with two values, and n gives n
  // + 1 values.
  int32 stepCount;
  // In the normalized range 0 to 1, whatever range the displayed values have;
  // normalizedParamToPlain converts it.
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};

struct UnitInfo {
  UnitID id;
  // Links the units into a tree; the root unit has kNoParentUnitId here.
  UnitID parentUnitId;
  String128 name;
  // Refers to ProgramListInfo::id, or is kNoProgramListId for a unit without programs.
  ProgramListID programListId;
};

struct ProgramListInfo {
  ProgramListID id;
  String128 name;
  int32 programCount;
};

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  // Upper bound for ProcessData::numSamples, so buffers sized from it during setup suffice for
  // later blocks.
  int32 maxSamplesPerBlock;
  SampleRate sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels;
  // One bit per channel, bit 0 for channel 0: the value 3 marks the first two channels as silent.
  // The 64-bit alignment leaves four unused bytes before it.
  uint64 silenceFlags;
  // Both pointers share the same eight bytes and nothing in this record says which one is meant.
  // ProcessData::symbolicSampleSize decides; reading the other one would interpret the samples at
  // the wrong width.
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

struct FrameRate {
  uint32 framesPerSecond;
  uint32 flags;
};

struct Chord {
  uint8 keyNote;
  uint8 rootNote;
  int16 chordMask;
};

// Transport and tempo for one block. Most time fields mean something only while their Valid bit is
// set in state, so test the bit before reading the field; sampleRate and projectTimeSamples have
// no such bit.
struct ProcessContext {
  enum StatesAndFlags : uint32 {
    kPlaying = 2,
    kCycleActive = 4,
    kRecording = 8,
    kSystemTimeValid = 256,
    kProjectTimeMusicValid = 512,
    kTempoValid = 1024,
    kBarPositionValid = 2048,
    kCycleValid = 4096,
    kTimeSigValid = 8192,
    kSmpteValid = 16384,
    kClockValid = 32768,
    kContTimeValid = 131072,
    kChordValid = 262144,
  };
  uint32 state;
  double sampleRate;
  TSamples projectTimeSamples;
  int64 systemTime;
  TSamples continousTimeSamples;
  // Musical positions count quarter notes whatever the time signature: a 3/4 bar is 3.0 long, and
  // so is a 6/8 bar, 6 * 4 / 8.
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;
  int32 timeSigNumerator;
  int32 timeSigDenominator;
  Chord chord;
  int32 smpteOffsetSubframes;
  FrameRate frameRate;
  int32 samplesToNextClock;
};

// Differs from NoteOffEvent in field order: tuning comes before velocity here and last there, so
// one can't be copied over the other as raw bytes.
struct NoteOnEvent {
  int16 channel;
  int16 pitch;
  float tuning;
  float velocity;
  int32 length;
  int32 noteId;
};

struct NoteOffEvent {
  int16 channel;
  int16 pitch;
  float velocity;
  // Matches the id of the note-on it ends, which tells apart notes sharing a channel and pitch.
  int32 noteId;
  float tuning;
};

struct DataEvent {
  enum DataTypes : uint32 { kMidiSysEx = 0 };
  uint32 size;
  uint32 type;
  // Copying the event copies only this pointer, so a receiver that keeps the data beyond the call
  // has to copy the bytes as well.
  const uint8* bytes;
};

struct PolyPressureEvent {
  int16 channel;
  int16 pitch;
  float pressure;
  int32 noteId;
};

struct NoteExpressionValueEvent {
  NoteExpressionTypeID typeId;
  int32 noteId;
  NoteExpressionValue value;
};

// Three 4-byte fields, four bytes of padding and a pointer make 24 bytes, the largest payload in
// Event and so what sets the size of its union.
struct NoteExpressionTextEvent {
  NoteExpressionTypeID typeId;
  int32 noteId;
  uint32 textLen;
  const TChar* text;
};

struct ChordEvent {
  int16 root;
  int16 bassNote;
  int16 mask;
  uint16 textLen;
  const TChar* text;
};

// Has one 16-bit field fewer than ChordEvent, but padding before the pointer brings it to the same
// 16 bytes.
struct ScaleEvent {
  int16 root;
  int16 mask;
  uint16 textLen;
  const TChar* text;
};

struct LegacyMIDICCOutEvent {
  // Unsigned because ControllerNumbers goes up to 140, beyond the 127 a signed byte can hold.
  uint8 controlNumber;
  int8 channel;
  int8 value;
  // Second data byte, for messages such as pitch bend that need two.
  int8 value2;
};

// A tagged union: type says which member is filled in, and reading another one reinterprets its
// bytes. The common header is the same for the different kinds, so events can be sorted by
// sampleOffset without looking at the payload.
struct Event {
  enum EventFlags : uint16 { kIsLive = 1 };
  enum EventTypes : uint16 {
    kNoteOnEvent = 0,
    kNoteOffEvent = 1,
    kDataEvent = 2,
    kPolyPressureEvent = 3,
    kNoteExpressionValueEvent = 4,
    kNoteExpressionTextEvent = 5,
    kChordEvent = 6,
    kScaleEvent = 7,
    kLegacyMIDICCOutEvent = 65535,
  };
  int32 busIndex;
  // Position within the current block in samples, counted from 0.
  int32 sampleOffset;
  TQuarterNotes ppqPosition;
  uint16 flags;
  uint16 type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionTextEvent noteExpressionText;
    ChordEvent chord;
    ScaleEvent scale;
    LegacyMIDICCOutEvent midiCCOut;
  };
};

// Controller numbers of the legacy MIDI output event beyond the 128 MIDI controllers.
enum ControllerNumbers : int16 {
  // Continues after controllers 0 to 127, so one CtrlNumber can name either a controller or one of
  // these messages.
  kAfterTouch = 128,
  kPitchBend = 129,
  kCtrlProgramChange = 130,
  kCtrlPolyPressure = 131,
  kCtrlQuarterFrame = 132,
  kCtrlSongSelect = 133,
  kCtrlSongPosition = 134,
  kCtrlCableSelect = 135,
  kCtrlTuneRequest = 136,
  kCtrlStart = 137,
  kCtrlContinue = 138,
  kCtrlStop = 139,
  kCtrlActiveSensing = 140,
};

// The changes of a single parameter within one block, as points of sample offset and normalized
// value.
class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID getParameterId() = 0;
  virtual int32 getPointCount() = 0;
  virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
  // index is an output that receives the position of the new point; the caller doesn't choose it.
  virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
  static constexpr Iid iid = make_iid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown {
 public:
  virtual int32 getParameterCount() = 0;
  virtual IParamValueQueue* getParameterData(int32 index) = 0;
  // The id is passed by reference, which means its address travels in the call. Passing it by
  // value would look equivalent in source but break calls to built plug-ins.
  virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
  static constexpr Iid iid = make_iid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

class IEventList : public FUnknown {
 public:
  virtual int32 getEventCount() = 0;
  // Copies the event into the caller's record; pointers inside it still refer to the list's data.
  virtual tresult getEvent(int32 index, Event& e) = 0;
  virtual tresult addEvent(Event& e) = 0;
  static constexpr Iid iid = make_iid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  // Can be 0 when the host only wants to deliver parameter changes, and then the audio buffers
  // must not be relied on.
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  // This and the following pointers are optional, so check for null before using one.
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

// The processing half of a plug-in: buses, activation and saved state. Audio itself goes through
// IAudioProcessor, which isn't a base and has to be queried from the same object.
class IComponent : public IPluginBase {
 public:
  // An array parameter is a pointer, so the 16 bytes are written into the caller's buffer.
  virtual tresult getControllerClassId(TUID classId) = 0;
  virtual tresult setIoMode(IoMode mode) = 0;
  virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
  virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
  virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  // Reads what getState wrote, so a change to the written format must still accept states saved
  // earlier.
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  static constexpr Iid iid = make_iid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

class IAudioProcessor : public FUnknown {
 public:
  // The arrays hold one arrangement per bus, with their lengths in numIns and numOuts.
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                     int32 numOuts) = 0;
  virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
  virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
  // If the value changes later, the host learns of it through restartComponent with
  // kLatencyChanged.
  virtual uint32 getLatencySamples() = 0;
  // Comes before setActive(true), and setProcessing(true) follows activation; the sample size and
  // largest block given here then hold for the process calls.
  virtual tresult setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  virtual tresult process(ProcessData& data) = 0;
  // Counted in samples, with kNoTail and kInfiniteTail as the two special answers.
  virtual uint32 getTailSamples() = 0;
  static constexpr Iid iid = make_iid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

class IProcessContextRequirements : public FUnknown {
 public:
  // Returns a bit mask rather than a tresult, so 0 means that nothing is required.
  virtual uint32 getProcessContextRequirements() = 0;
  static constexpr Iid iid = make_iid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

class IComponentHandler : public FUnknown {
 public:
  // Opens an edit gesture: performEdit calls follow, and endEdit with the same id closes it, so
  // the host can record the gesture as one change.
  virtual tresult beginEdit(ParamID id) = 0;
  virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  virtual tresult restartComponent(int32 flags) = 0;
  static constexpr Iid iid = make_iid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

// Not derived from IComponentHandler, so the handler has to be queried for it and may not offer
// it.
class IComponentHandler2 : public FUnknown {
 public:
  virtual tresult setDirty(TBool state) = 0;
  virtual tresult requestOpenEditor(FIDString name) = 0;
  virtual tresult startGroupEdit() = 0;
  virtual tresult finishGroupEdit() = 0;
  static constexpr Iid iid = make_iid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
};

// A plain record without a vtable, unlike the interfaces around it: 256 + 4 + 4 = 264 bytes.
struct IContextMenuItem {
  enum Flags : int32 {
    kIsSeparator = 1,
    kIsDisabled = 2,
    kIsChecked = 4,
    // Not a single bit: 10 is 8 + kIsDisabled, and kIsGroupEnd's 17 is 16 + kIsSeparator. Test
    // with (flags & kIsGroupStart) == kIsGroupStart, since a plain & is also non-zero for an item
    // that is merely disabled.
    kIsGroupStart = 10,
    kIsGroupEnd = 17,
  };
  String128 name;
  int32 tag;
  int32 flags;
};

class IContextMenuTarget : public FUnknown {
 public:
  // tag is the one from the chosen item, which lets one target serve several items.
  virtual tresult executeMenuItem(int32 tag) = 0;
  static constexpr Iid iid = make_iid(0x3CDF2E75, 0x85D34144, 0xBF86D36B, 0xD7C4894D);
};

class IContextMenu : public FUnknown {
 public:
  using Item = IContextMenuItem;
  virtual int32 getItemCount() = 0;
  virtual tresult getItem(int32 index, Item& item, IContextMenuTarget** target) = 0;
  virtual tresult addItem(const Item& item, IContextMenuTarget* target) = 0;
  virtual tresult removeItem(const Item& item, IContextMenuTarget* target) = 0;
  virtual tresult popup(UCoord x, UCoord y) = 0;
  static constexpr Iid iid = make_iid(0x2E93C863, 0x0C9C4588, 0x97DBECF5, 0xAD17817D);
};

class IComponentHandler3 : public FUnknown {
 public:
  // Returns the menu itself, so failure shows as null, and the caller releases the menu when done.
  // paramID is a pointer so that null can stand for no particular parameter.
  virtual IContextMenu* createContextMenu(IPlugView* plugView, const ParamID* paramID) = 0;
  static constexpr Iid iid = make_iid(0x69F11617, 0xD26B400D, 0xA4B6B964, 0x7B6EBBAB);
};

// The editing half of a plug-in. Its setState and getState have the same signatures as
// IComponent's, so in a class deriving from both a single override serves both interfaces, and the
// two states can't be told apart.
class IEditController : public IPluginBase {
 public:
  // Receives the stream written by the component's getState, to bring the parameters in line with
  // it; setState below reads the controller's own data instead.
  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual int32 getParameterCount() = 0;
  virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
  // The String128 parameter is only a pointer, so the caller must provide room for 128 units, and
  // no length is passed to catch a shorter buffer.
  virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
  virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
  // Returns the value directly and so can't report an unknown id.
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  // Null means there is no such view; otherwise the caller owns the returned reference.
  virtual IPlugView* createView(FIDString name) = 0;
  static constexpr Iid iid = make_iid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

class IEditController2 : public FUnknown {
 public:
  virtual tresult setKnobMode(KnobMode mode) = 0;
  // With onlyCheck set, the call just answers whether help exists and opens nothing.
  virtual tresult openHelp(TBool onlyCheck) = 0;
  virtual tresult openAboutBox(TBool onlyCheck) = 0;
  static constexpr Iid iid = make_iid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

class IUnitInfo : public FUnknown {
 public:
  virtual int32 getUnitCount() = 0;
  virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
  virtual int32 getProgramListCount() = 0;
  virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
  virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
  virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, const char8* attributeId,
                                 String128 attributeValue) = 0;
  virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
  virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                      String128 name) = 0;
  virtual UnitID getSelectedUnit() = 0;
  virtual tresult selectUnit(UnitID unitId) = 0;
  virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                               UnitID& unitId) = 0;
  // One parameter takes either kind of id; both are int32 aliases, so the compiler can't catch a
  // mix-up.
  virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
  static constexpr Iid iid = make_iid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

class IUnitHandler : public FUnknown {
 public:
  virtual tresult notifyUnitSelection(UnitID unitId) = 0;
  virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;
  static constexpr Iid iid = make_iid(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
};

class IMidiMapping : public FUnknown {
 public:
  // id is an output, meaningful only when the result reports that the controller is assigned.
  virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                              ParamID& id) = 0;
  static constexpr Iid iid = make_iid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

class IAttributeList : public FUnknown {
 public:
  using AttrID = const char*;
  virtual tresult setInt(AttrID id, int64 value) = 0;
  virtual tresult getInt(AttrID id, int64& value) = 0;
  virtual tresult setFloat(AttrID id, double value) = 0;
  virtual tresult getFloat(AttrID id, double& value) = 0;
  virtual tresult setString(AttrID id, const TChar* string) = 0;
  // The size is in bytes, not characters: a String128 buffer is 256, and passing 128 would offer
  // only half of it.
  virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
  virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
  // Hands out a pointer to the list's own data instead of filling a buffer, so copy the bytes if
  // they have to outlive the list.
  virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
  static constexpr Iid iid = make_iid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

namespace ChannelContext {
// Keys for the attribute list that setChannelContextInfos receives.
inline constexpr char kChannelNameKey[] = "channel name";
inline constexpr char kChannelColorKey[] = "channel color";

class IInfoListener : public FUnknown {
 public:
  virtual tresult setChannelContextInfos(IAttributeList* list) = 0;
  static constexpr Iid iid = make_iid(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);
};
}  // namespace ChannelContext

class IHostApplication : public FUnknown {
 public:
  virtual tresult getName(String128 name) = 0;
  // Unlike the plug-in factory's method, this one types both ids as TUID; the created object's
  // reference goes to the caller through obj.
  virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
  static constexpr Iid iid = make_iid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

}  // namespace Vst
}  // namespace Steinberg

// Binary layout of the records (Linux x86-64, natural alignment).
#define VST3_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)
// Just the vtable pointer: a data member or a second polymorphic base added to FUnknown would fail
// here.
static_assert(sizeof(Steinberg::FUnknown) == 8);
static_assert(sizeof(Steinberg::PFactoryInfo) == 452 && alignof(Steinberg::PFactoryInfo) == 4);
VST3_AT(Steinberg::PFactoryInfo, url, 64);
VST3_AT(Steinberg::PFactoryInfo, email, 320);
VST3_AT(Steinberg::PFactoryInfo, flags, 448);
static_assert(sizeof(Steinberg::PClassInfo) == 116);
VST3_AT(Steinberg::PClassInfo, cardinality, 16);
VST3_AT(Steinberg::PClassInfo, category, 20);
VST3_AT(Steinberg::PClassInfo, name, 52);
static_assert(sizeof(Steinberg::PClassInfo2) == 440);
VST3_AT(Steinberg::PClassInfo2, classFlags, 116);
VST3_AT(Steinberg::PClassInfo2, subCategories, 120);
VST3_AT(Steinberg::PClassInfo2, vendor, 248);
VST3_AT(Steinberg::PClassInfo2, version, 312);
VST3_AT(Steinberg::PClassInfo2, sdkVersion, 376);
static_assert(sizeof(Steinberg::PClassInfoW) == 696);
VST3_AT(Steinberg::PClassInfoW, name, 52);
VST3_AT(Steinberg::PClassInfoW, classFlags, 180);
VST3_AT(Steinberg::PClassInfoW, subCategories, 184);
VST3_AT(Steinberg::PClassInfoW, vendor, 312);
VST3_AT(Steinberg::PClassInfoW, version, 440);
VST3_AT(Steinberg::PClassInfoW, sdkVersion, 568);
static_assert(sizeof(Steinberg::ViewRect) == 16);
// Three int32 fields end at 12, and the double needs a multiple of 8, so sampleRate starts at 16.
static_assert(sizeof(Steinberg::Vst::ProcessSetup) == 24 && alignof(Steinberg::Vst::ProcessSetup) == 8);
VST3_AT(Steinberg::Vst::ProcessSetup, maxSamplesPerBlock, 8);
VST3_AT(Steinberg::Vst::ProcessSetup, sampleRate, 16);
static_assert(sizeof(Steinberg::Vst::AudioBusBuffers) == 24);
VST3_AT(Steinberg::Vst::AudioBusBuffers, silenceFlags, 8);
VST3_AT(Steinberg::Vst::AudioBusBuffers, channelBuffers32, 16);
VST3_AT(Steinberg::Vst::AudioBusBuffers, channelBuffers64, 16);
// Five int32 fields end at 20, padding leads to 24, and seven 8-byte pointers bring the total to
// 80.
static_assert(sizeof(Steinberg::Vst::ProcessData) == 80);
VST3_AT(Steinberg::Vst::ProcessData, numSamples, 8);
VST3_AT(Steinberg::Vst::ProcessData, numOutputs, 16);
VST3_AT(Steinberg::Vst::ProcessData, inputs, 24);
VST3_AT(Steinberg::Vst::ProcessData, outputs, 32);
VST3_AT(Steinberg::Vst::ProcessData, inputParameterChanges, 40);
VST3_AT(Steinberg::Vst::ProcessData, outputParameterChanges, 48);
VST3_AT(Steinberg::Vst::ProcessData, inputEvents, 56);
VST3_AT(Steinberg::Vst::ProcessData, outputEvents, 64);
VST3_AT(Steinberg::Vst::ProcessData, processContext, 72);
// The last field ends at 108; the size rounds up to 112 because the doubles give the record an
// alignment of 8.
static_assert(sizeof(Steinberg::Vst::ProcessContext) == 112);
VST3_AT(Steinberg::Vst::ProcessContext, sampleRate, 8);
VST3_AT(Steinberg::Vst::ProcessContext, projectTimeSamples, 16);
// systemTime has no check of its own, but it must fill bytes 24 to 31 between its two neighbours.
VST3_AT(Steinberg::Vst::ProcessContext, continousTimeSamples, 32);
VST3_AT(Steinberg::Vst::ProcessContext, projectTimeMusic, 40);
VST3_AT(Steinberg::Vst::ProcessContext, barPositionMusic, 48);
VST3_AT(Steinberg::Vst::ProcessContext, cycleStartMusic, 56);
VST3_AT(Steinberg::Vst::ProcessContext, cycleEndMusic, 64);
VST3_AT(Steinberg::Vst::ProcessContext, tempo, 72);
VST3_AT(Steinberg::Vst::ProcessContext, timeSigNumerator, 80);
VST3_AT(Steinberg::Vst::ProcessContext, timeSigDenominator, 84);
VST3_AT(Steinberg::Vst::ProcessContext, chord, 88);
VST3_AT(Steinberg::Vst::ProcessContext, smpteOffsetSubframes, 92);
VST3_AT(Steinberg::Vst::ProcessContext, frameRate, 96);
VST3_AT(Steinberg::Vst::ProcessContext, samplesToNextClock, 104);
static_assert(sizeof(Steinberg::Vst::NoteOnEvent) == 20);
static_assert(sizeof(Steinberg::Vst::NoteOffEvent) == 16);
VST3_AT(Steinberg::Vst::NoteOffEvent, tuning, 12);
static_assert(sizeof(Steinberg::Vst::DataEvent) == 16);
static_assert(sizeof(Steinberg::Vst::PolyPressureEvent) == 12);
static_assert(sizeof(Steinberg::Vst::NoteExpressionValueEvent) == 16);
static_assert(sizeof(Steinberg::Vst::NoteExpressionTextEvent) == 24);
static_assert(sizeof(Steinberg::Vst::ChordEvent) == 16);
static_assert(sizeof(Steinberg::Vst::ScaleEvent) == 16);
static_assert(sizeof(Steinberg::Vst::LegacyMIDICCOutEvent) == 4);
// The header ends at 20, the union starts at 24 because its members contain pointers and a double,
// and 24 + 24 gives 48.
static_assert(sizeof(Steinberg::Vst::Event) == 48);
VST3_AT(Steinberg::Vst::Event, ppqPosition, 8);
VST3_AT(Steinberg::Vst::Event, flags, 16);
VST3_AT(Steinberg::Vst::Event, type, 18);
VST3_AT(Steinberg::Vst::Event, noteOn, 24);
VST3_AT(Steinberg::Vst::Event, midiCCOut, 24);
// 4 + 3 * 256 puts stepCount at 772, so the double falls on 776 without padding and the two last
// int32 fields end at 792.
static_assert(sizeof(Steinberg::Vst::ParameterInfo) == 792);
VST3_AT(Steinberg::Vst::ParameterInfo, title, 4);
VST3_AT(Steinberg::Vst::ParameterInfo, shortTitle, 260);
VST3_AT(Steinberg::Vst::ParameterInfo, units, 516);
VST3_AT(Steinberg::Vst::ParameterInfo, stepCount, 772);
VST3_AT(Steinberg::Vst::ParameterInfo, defaultNormalizedValue, 776);
VST3_AT(Steinberg::Vst::ParameterInfo, unitId, 784);
VST3_AT(Steinberg::Vst::ParameterInfo, flags, 788);
static_assert(sizeof(Steinberg::Vst::BusInfo) == 276);
VST3_AT(Steinberg::Vst::BusInfo, name, 12);
VST3_AT(Steinberg::Vst::BusInfo, busType, 268);
VST3_AT(Steinberg::Vst::BusInfo, flags, 272);
static_assert(sizeof(Steinberg::Vst::RoutingInfo) == 12);
static_assert(sizeof(Steinberg::Vst::UnitInfo) == 268);
// Two ids and a 256-byte name come first: 4 + 4 + 256 = 264.
VST3_AT(Steinberg::Vst::UnitInfo, programListId, 264);
static_assert(sizeof(Steinberg::Vst::ProgramListInfo) == 264);
VST3_AT(Steinberg::Vst::ProgramListInfo, programCount, 260);
static_assert(sizeof(Steinberg::Vst::IContextMenuItem) == 264);
VST3_AT(Steinberg::Vst::IContextMenuItem, tag, 256);
VST3_AT(Steinberg::Vst::IContextMenuItem, flags, 260);
#undef VST3_AT
