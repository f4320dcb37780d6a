/*
 * Covers the parameter extension from both sides: queries that copy records, values and text out
 * to the host, and flush, which carries host events to whichever processor is available. The
 * fixture declares one parameter with id 7, and fake objects record what reaches them. The flush
 * tests take the lifecycle guard or processor lock themselves to force contention, so each lock
 * taken must be released before the next step. Since flush returns nothing, its failures can be
 * seen only in the captured log and in the list of recorded flushes.
 */
#include <gtest/gtest.h>

#include <clap/ext/params.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "ext_params.hpp"
#include "support/ext_fakes.hpp"

namespace tesk_clap_adapter::testing {
namespace {

// A host input list of parameter value events.
class ParamEventList {
 public:
  // Stores each value's index as the event time, so an event can still be traced to its original
  // position after filtering.
  explicit ParamEventList(std::vector<double> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      clap_event_param_value event{};
      event.header = {sizeof(event), static_cast<std::uint32_t>(i), CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      event.param_id = 7;
      event.value = values[i];
      events_.push_back(event);
    }
    // The callbacks are plain function pointers without captures and find their object through
    // ctx. A copied or moved list would still point at the original, so this object must stay
    // where it was built.
    list_.ctx = this;
    list_.size = [](const clap_input_events* list) {
      return static_cast<std::uint32_t>(static_cast<ParamEventList*>(list->ctx)->events_.size());
    };
    list_.get = [](const clap_input_events* list, std::uint32_t i) -> const clap_event_header* {
      auto& events = static_cast<ParamEventList*>(list->ctx)->events_;
      // The returned pointer refers into the vector, which is why all events are added before the
      // list is handed out.
      return i < events.size() ? &events[i].header : nullptr;
    };
  }
  const clap_input_events* get() const { return &list_; }

 private:
  std::vector<clap_event_param_value> events_;
  clap_input_events list_{};
};

class Params : public ExtFixture {
 protected:
  void SetUp() override {
    HostParamInfo gain;
    gain.name = "Gain";
    gain.module = "Main";
    gain.min_value = -24;
    gain.max_value = 24;
    gain.default_value = 0;
    gain.id = 7;
    gain.is_automatable = true;
    // Put in place before the base SetUp, so the instance finds the parameter from the start.
    objects->params->infos = {gain};
    objects->params->values = {{7, 1.5}};
    ExtFixture::SetUp();
    ext = static_cast<const clap_plugin_params*>(extension(CLAP_EXT_PARAMS));
    ASSERT_NE(ext, nullptr);
  }
  // A null input list is legal and means no events. The output list is null in all of these
  // flushes.
  void flush(const clap_input_events* in = nullptr) { ext->flush(plugin, in, nullptr); }

  const clap_plugin_params* ext = nullptr;
};

TEST_F(Params, GetInfoPacksEachFlagIntoItsBitAndCopiesTheRecord) {
  // The order is the expectation: the flag at index n must land in bit n. For example, is_bypass
  // is at index 4 and must give 1 << 4 = 16.
  bool HostParamInfo::*flags[] = {
      &HostParamInfo::is_stepped,
      &HostParamInfo::is_periodic,
      &HostParamInfo::is_hidden,
      &HostParamInfo::is_readonly,
      &HostParamInfo::is_bypass,
      &HostParamInfo::is_automatable,
      &HostParamInfo::is_automatable_per_note_id,
      &HostParamInfo::is_automatable_per_key,
      &HostParamInfo::is_automatable_per_channel,
      &HostParamInfo::is_automatable_per_port,
      &HostParamInfo::is_modulatable,
      &HostParamInfo::is_modulatable_per_note_id,
      &HostParamInfo::is_modulatable_per_key,
      &HostParamInfo::is_modulatable_per_channel,
      &HostParamInfo::is_modulatable_per_port,
      &HostParamInfo::requires_process,
      &HostParamInfo::is_enum,
  };
  ASSERT_EQ(std::size(flags), 17u);
  for (std::size_t bit = 0; bit < std::size(flags); ++bit) {
    // A fresh record in each round leaves one flag set, so a flag packed into a wrong or second
    // bit shows up.
    HostParamInfo info;
    info.id = 3;
    info.*flags[bit] = true;
    objects->params->infos = {info};
    clap_param_info out{};
    ASSERT_TRUE(ext->get_info(plugin, 0, &out));
    EXPECT_EQ(out.flags, 1u << bit) << "flag " << bit;
  }

  HostParamInfo all;
  all.id = 9;
  // CLAP's name buffer holds 256 bytes and its module buffer 1024, so both strings are too long
  // and must be cut to 255 and 1023 characters plus the terminator.
  all.name = std::string(300, 'n');
  all.module = std::string(1100, 'm');
  all.min_value = -1;
  all.max_value = 2;
  all.default_value = 0.5;
  for (auto flag : flags) {
    all.*flag = true;
  }
  objects->params->infos = {all};
  clap_param_info out;
  // Fills the record with a non-zero pattern, so a field that get_info leaves untouched, such as
  // the cookie, cannot pass as null or zero by luck.
  std::memset(&out, 0x5a, sizeof out);
  ASSERT_TRUE(ext->get_info(plugin, 0, &out));
  EXPECT_EQ(out.id, 9u);
  // Bits 0 to 16 all set: 131072 - 1 = 131071.
  EXPECT_EQ(out.flags, (1u << 17) - 1);
  EXPECT_EQ(out.cookie, nullptr);
  EXPECT_EQ(std::string(out.name), std::string(255, 'n'));
  EXPECT_EQ(std::string(out.module), std::string(1023, 'm'));
  EXPECT_EQ(out.name[255], '\0');
  EXPECT_EQ(out.module[1023], '\0');
  EXPECT_EQ(out.min_value, -1);
  EXPECT_EQ(out.max_value, 2);
  EXPECT_EQ(out.default_value, 0.5);

  // The output still holds 255 letters from the previous call, so zeros after "ab" can only come
  // from this one.
  all.name = "ab";
  objects->params->infos = {all};
  ASSERT_TRUE(ext->get_info(plugin, 0, &out));
  EXPECT_TRUE(std::all_of(out.name + 2, out.name + sizeof out.name, [](char c) { return c == 0; }))
      << "the rest of the buffer is zero-filled";
}

TEST_F(Params, GetInfoRefusesIdsTheFormatCannotCarry) {
  // VST3 takes ids up to 2147483647, which is 2^31 - 1, while the other formats tried accept 2^31
  // as well. The value 4294967295 is CLAP's invalid id and is refused for both formats it is tried
  // with.
  struct Case {
    std::uint32_t id;
    PluginFormat format;
    bool accepted;
  } cases[] = {
      {2147483647u, PluginFormat::Vst3, true},     {2147483648u, PluginFormat::Vst3, false},
      {2147483648u, PluginFormat::Unknown, true},  {2147483648u, PluginFormat::Au, true},
      {4294967294u, PluginFormat::Aax, true},      {4294967295u, PluginFormat::Unknown, false},
      {4294967295u, PluginFormat::Au, false},
  };
  for (const auto& c : cases) {
    // Changed on a live instance, so the format must be looked up at each get_info call.
    instance().host_context->plugin_format = c.format;
    HostParamInfo info;
    info.id = c.id;
    objects->params->infos = {info};
    capture.clear();
    clap_param_info out{};
    EXPECT_EQ(ext->get_info(plugin, 0, &out), c.accepted) << c.id << " " << name(c.format);
    // Compares both ways: the line must appear on a refusal and must be missing when the id is
    // accepted.
    EXPECT_EQ(capture.contains(fmt::format(
                  "params.get_info: rejecting unsupported parameter id index=0 id={} format={}", c.id, name(c.format))),
              !c.accepted);
  }
}

TEST_F(Params, CallbacksRefuseWithTheirLine) {
  double value = 0;
  clap_param_info info{};
  char buffer[16];
  const clap_plugin* orphan = orphan_plugin();
  // The calls run later, in the loop, and capture the locals above by reference. A non-zero count
  // is turned into true so that count fits the same false-on-refusal check. In the last row 0xC3
  // is followed by a parenthesis, which cannot continue a UTF-8 sequence.
  struct Case {
    std::function<bool()> call;
    std::string line;
  } cases[] = {
      {[&] { return ext->count(orphan) != 0; }, "params.count: missing plugin instance"},
      {[&] { return ext->get_info(plugin, 0, nullptr); }, "params.get_info: null output pointer index=0"},
      {[&] { return ext->get_info(orphan, 1, &info); }, "params.get_info: missing plugin instance index=1"},
      {[&] { return ext->get_info(plugin, 5, &info); }, "params.get_info: invalid index=5"},
      {[&] { return ext->get_value(plugin, 7, nullptr); }, "params.get_value: null output pointer param_id=7"},
      {[&] { return ext->get_value(orphan, 7, &value); }, "params.get_value: missing plugin instance param_id=7"},
      {[&] { return ext->get_value(plugin, 8, &value); }, "params.get_value: invalid param_id=8"},
      {[&] { return ext->value_to_text(orphan, 7, 1, buffer, 16); },
       "params.value_to_text: missing plugin instance param_id=7"},
      {[&] { return ext->value_to_text(plugin, 8, 0.5, buffer, 16); }, "params.value_to_text: invalid param_id=8 value=0.5"},
      {[&] { return ext->text_to_value(plugin, 7, nullptr, &value); }, "params.text_to_value: null pointer param_id=7"},
      {[&] { return ext->text_to_value(plugin, 7, "1", nullptr); }, "params.text_to_value: null pointer param_id=7"},
      {[&] { return ext->text_to_value(orphan, 7, "1", &value); },
       "params.text_to_value: missing plugin instance param_id=7"},
      {[&] { return ext->text_to_value(plugin, 7, "bad", &value); },
       "params.text_to_value: invalid param_id=7 text=bad"},
      {[&] { return ext->text_to_value(plugin, 7, "\xc3(", &value); }, "params.text_to_value: invalid utf8 param_id=7"},
  };
  for (const auto& c : cases) {
    // Two text_to_value rows expect the same null pointer line, so the first must not be left to
    // satisfy the second.
    capture.clear();
    EXPECT_FALSE(c.call()) << c.line;
    EXPECT_TRUE(capture.contains(c.line)) << c.line;
  }
}

TEST_F(Params, AnswersFromTheParameterObject) {
  EXPECT_EQ(ext->count(plugin), 1u);
  EXPECT_TRUE(capture.contains("params.count: count=1"));
  double value = 0;
  ASSERT_TRUE(ext->get_value(plugin, 7, &value));
  EXPECT_EQ(value, 1.5);
  // Three characters but four bytes, because U+00FC takes two in UTF-8. The answer 4 shows that
  // the text arrives byte for byte.
  ASSERT_TRUE(ext->text_to_value(plugin, 7, "G\xc3\xbcn", &value));
  EXPECT_EQ(value, 4.0) << "the fake answers the byte length";
}

TEST_F(Params, ValueToTextFollowsTheTextBufferRule) {
  // Seven bytes, so a capacity of 8 is the smallest that fits everything with the terminator. A
  // capacity of 4 keeps "-3." and 1 keeps only the terminator, and both still succeed. A capacity
  // of 0 or a null buffer is a failure.
  objects->params->text = "-3.5 dB";
  struct Case {
    std::uint32_t capacity;
    bool null_buffer;
    bool result;
    std::string text;
  } cases[] = {
      {0, false, false, ""}, {16, true, false, ""}, {1, false, true, ""},
      {4, false, true, "-3."}, {8, false, true, "-3.5 dB"}, {64, false, true, "-3.5 dB"},
  };
  for (const auto& c : cases) {
    capture.clear();
    char buffer[64];
    // With no zero byte in the buffer beforehand, the terminator has to come from the call itself.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ext->value_to_text(plugin, 7, 0.25, c.null_buffer ? nullptr : buffer, c.capacity), c.result)
        << c.capacity;
    if (c.result) {
      EXPECT_EQ(std::string(buffer), c.text);
    } else {
      // The refusal reports the full text length of 7, not a shortened one.
      EXPECT_TRUE(capture.contains(
          fmt::format("ffi.write_c_str_buffer: invalid output buffer capacity={} text_len=7", c.capacity)));
    }
  }
}

TEST_F(Params, UninitialisedInstanceRefusesButChecksUtf8First) {
  // Replaces the fixture's initialised instance with one that never had plugin.init. The table in
  // ext was fetched from the old instance and goes on working with the new one.
  destroy();
  initialise = false;
  create_and_init();
  double value = 0;
  clap_param_info info{};
  char buffer[8];
  EXPECT_EQ(ext->count(plugin), 0u);
  EXPECT_FALSE(ext->get_info(plugin, 0, &info));
  EXPECT_FALSE(ext->get_value(plugin, 7, &value));
  EXPECT_FALSE(ext->value_to_text(plugin, 7, 1, buffer, 8));
  EXPECT_FALSE(ext->text_to_value(plugin, 7, "1", &value));
  for (const char* line : {"params.count: plugin instance is not initialized",
                           "params.get_info: plugin instance is not initialized index=0",
                           "params.get_value: plugin instance is not initialized param_id=7",
                           "params.value_to_text: plugin instance is not initialized param_id=7",
                           "params.text_to_value: plugin instance is not initialized param_id=7"}) {
    EXPECT_TRUE(capture.contains(line)) << line;
  }
  capture.clear();
  // The instance is still uninitialised, so two refusals are possible here. Only the UTF-8 line
  // may appear, which fixes the order of the checks.
  EXPECT_FALSE(ext->text_to_value(plugin, 7, "\xff", &value));
  EXPECT_TRUE(capture.contains("params.text_to_value: invalid utf8 param_id=7"));
  EXPECT_FALSE(capture.contains("not initialized"));
}

TEST_F(Params, FlushReachesTheInactiveThenTheActiveProcessor) {
  const ParamEventList events({0.25});
  flush(events.get());
  ASSERT_EQ(objects->flushes->flushes.size(), 1u);
  EXPECT_EQ(objects->flushes->flushes[0], std::vector<double>{0.25});
  // After activation a different path leads to the processor, yet the flush is recorded in the
  // same list, which grows from 1 to 2.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 64));
  flush(events.get());
  EXPECT_EQ(objects->flushes->flushes.size(), 2u);
  // Depth and thread must both be back at zero once flush returns, otherwise the instance would
  // still look as if a flush were running.
  EXPECT_EQ(instance().flush_depth.load(), 0u);
  EXPECT_EQ(instance().flush_thread.load(), 0u);
  plugin->deactivate(plugin);

  // The processor is inactive again at this point, so the error comes back along the inactive
  // path.
  objects->flushes->answer = [] { return std::unexpected(PluginError::message("flush broke")); };
  flush();
  EXPECT_TRUE(capture.contains("params.flush: processor failed: flush broke"));
}

TEST_F(Params, FlushOnlyTriesTheLifecycleAndTheProcessorLock) {
  {
    // Another holder of the lifecycle, instance inactive.
    std::optional<PluginInstanceState::LifecycleGuard> held;
    // Taken on another thread so that the caller of flush is not itself the holder. The guard is
    // moved into held because it must outlive that thread, and it is released when this block
    // ends.
    std::thread([&] {
      if (auto guard = instance().try_lifecycle()) {
        held.emplace(std::move(*guard));
      }
    }).join();
    ASSERT_TRUE(held);
    flush();
    EXPECT_TRUE(capture.contains("params.flush: lifecycle is busy"));
  }
  EXPECT_TRUE(objects->flushes->flushes.empty());

  // The test holds the lock on the same thread that calls flush, so a flush that waited for it
  // would never return. It has to give up and log instead.
  ASSERT_TRUE(instance().try_processor());
  flush();
  EXPECT_TRUE(capture.contains("params.flush: inactive processor is busy"));
  instance().release_processor();
  // The failed flush left a note of the contention, and the release that follows reports it.
  EXPECT_EQ(capture.count("processor.busy clear pd=0 fd=0"), 1u);

  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 64));
  capture.clear();
  ASSERT_TRUE(instance().try_processor());
  // Both flushes fail on the same held lock and each logs its own lines, but together they cause a
  // single clear message at release.
  flush();
  flush();
  EXPECT_EQ(capture.count("params.flush active busy pd=0 fd=1"), 2u);
  EXPECT_EQ(capture.count("params.flush: active processor is busy"), 2u);
  instance().release_processor();
  instance().release_processor();
  EXPECT_EQ(capture.count("processor.busy clear"), 1u) << "only the first release after contention logs";
  EXPECT_TRUE(objects->flushes->flushes.empty());
  plugin->deactivate(plugin);

  // No processor at all.
  instance().take_inactive();
  capture.clear();
  flush();
  EXPECT_TRUE(capture.contains("params.flush: no active or inactive processor is available"));
  flush(nullptr);
  ext->flush(orphan_plugin(), nullptr, nullptr);  // silently ignored
}

TEST_F(Params, FlushDropsParameterEventsThatAreNotFinite) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Indices 1 to 3 are not finite, so only the first and last values may reach the processor, in
  // their original order.
  const ParamEventList events({0.5, std::nan(""), inf, -inf, 0.25});
  flush(events.get());
  ASSERT_EQ(objects->flushes->flushes.size(), 1u);
  EXPECT_EQ(objects->flushes->flushes[0], (std::vector<double>{0.5, 0.25}));
  // One line per dropped event, not one per flush.
  EXPECT_EQ(capture.count("params.flush: dropped parameter event with a non-finite value param_id=7"), 3u);

  // The same list is sent again because the active path has to filter as well.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 64));
  flush(events.get());
  EXPECT_EQ(objects->flushes->flushes.at(1), (std::vector<double>{0.5, 0.25}));

  // Random access into the filtered view, as a processor may read it.
  const FiniteParamEvents finite(events.get());
  // The filtered view can point at the host's events, so the events must outlive it.
  const auto* list = finite.list();
  ASSERT_EQ(list->size(list), 2u);
  // The time equals the original index, so filtered position 1 maps to the host's event 4 and the
  // three dropped ones are skipped.
  EXPECT_EQ(list->get(list, 1)->time, 4u);
  EXPECT_EQ(list->get(list, 0)->time, 0u);
  // The bound is the filtered size of 2, although the host's list has five events.
  EXPECT_EQ(list->get(list, 2), nullptr);
  const ParamEventList clean({0.1});
  EXPECT_EQ(FiniteParamEvents(clean.get()).list(), clean.get()) << "nothing dropped: the host's own list";
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
