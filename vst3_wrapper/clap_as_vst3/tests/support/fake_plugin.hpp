// An in-process CLAP plug-in for the wrapper's tests: parameters, state, ports, latency,
// tail, render, GUI and timers, each answering as the test configures, and recording what
// the wrapper asked of it.
#pragma once

#include <clap/clap.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clap_as_vst3/library.hpp"

namespace fake {

struct Param {
  clap_id id;
  std::string name;
  std::string module;
  double min, max, def;
  std::uint32_t flags;
  double value;
};

struct Config {
  std::vector<Param> params;
  bool supports64 = true;
  bool state = true;
  bool gui = false;
  bool guiAcceptsParent = true;
  bool guiCanResize = true;
  std::uint32_t guiWidth = 640, guiHeight = 480;
  std::uint32_t latency = 0;
  std::uint32_t tail = 0;
  bool render = false;
  bool hardRealtime = false;
  bool trackInfo = false;
  std::uint32_t inputChannels = 2;
  std::uint32_t outputChannels = 2;
  bool configurable = false;
  // Which request lists the plug-in takes: those whose port types are all listed here.
  std::vector<std::string> acceptedTypes = {"mono", "stereo"};
  // The plug-in answers CLAP_PROCESS_ERROR without touching its outputs.
  bool failProcess = false;
  // Events the plug-in pushes during its next process call.
  std::vector<std::vector<std::uint8_t>> outputEvents;
};

struct Record {
  int activations = 0, deactivations = 0, starts = 0, stops = 0, resets = 0, destroys = 0;
  bool active = false, processing = false;
  double sampleRate = 0;
  std::uint32_t minFrames = 0, maxFrames = 0;
  std::vector<std::int64_t> steadyTimes;
  std::vector<std::uint32_t> frames;
  std::vector<bool> used64;
  std::vector<std::vector<std::uint8_t>> inputEvents;  // of the last process or flush
  clap_event_transport_t transport{};
  int flushes = 0, processes = 0;
  int mainThreadCallbacks = 0;
  std::vector<clap_id> timerCalls;
  std::vector<std::string> guiCalls;
  std::string hostName;
  int renderMode = -1;
  clap_track_info_t trackInfo{};
  bool trackInfoFetched = false;
  const clap_host_t* host = nullptr;
  std::string loadedState;
  // "in0:mono:1" for each configuration request, one line per apply_configuration call.
  std::vector<std::string> configurationCalls;
};

extern Config config;
extern Record record;

// Resets config and record to their defaults: two parameters (Gain -12..36 dB, Mode 0..4).
void reset();
// A library over the fake entry (plug-in id "org.example.fake").
std::unique_ptr<clap_as_vst3::Clap::Library> library();
const clap_plugin_entry_t* entry();

template <typename T>
std::vector<std::uint8_t> bytes_of(const T& event) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&event);
  return std::vector<std::uint8_t>(p, p + sizeof event);
}

}  // namespace fake
