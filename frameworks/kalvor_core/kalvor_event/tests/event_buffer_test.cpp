/*
 * Checks that an EventBuffer refuses entries once it is full and that clear() makes the whole
 * capacity usable again. Both tests fill the buffer first, then look at the refusal or the reuse.
 */
#include "kalvor_event/event.hpp"

#include <gtest/gtest.h>

namespace kalvor_event {
namespace {

TEST(EventBufferTest, HoldsExactlyItsCapacityAndRefusesTheNextEntry) {
  EventBuffer<ParamEvent> buffer;
  ASSERT_EQ(buffer.capacity(), 4096U);
  for (std::uint32_t i = 0; i < 4096; ++i) {
    ASSERT_TRUE(buffer.push({0, i, 0.5, i}));
  }
  EXPECT_FALSE(buffer.push({0, 9999, 0.5, 0}));
  ASSERT_EQ(buffer.len(), 4096U);
  // The refused entry had id 9999, so 4095 here shows that it replaced nothing.
  EXPECT_EQ(buffer.items().back().param_id, 4095U);
}

TEST(EventBufferTest, ClearKeepsStorageAndOverwritesFromTheStart) {
  EventBuffer<DeviceEvent> buffer(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(buffer.push(DeviceEvent::param(0, i, 0.0, i)));
  }
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.physical_len(), 3U);
  ASSERT_TRUE(buffer.push(DeviceEvent::param(1, 42, 0.25, 7)));
  ASSERT_EQ(buffer.len(), 1U);
  EXPECT_EQ(buffer.items()[0], DeviceEvent::param(1, 42, 0.25, 7));
  EXPECT_TRUE(buffer.push(DeviceEvent{}));
  EXPECT_TRUE(buffer.push(DeviceEvent{}));
  // The push of id 42 and two default events have filled the three places again.
  EXPECT_FALSE(buffer.push(DeviceEvent{}));
}

}  // namespace
}  // namespace kalvor_event
