#pragma once
// Replays a recorded device set on the simulated bus and compares what the
// inventory sees there with what it saw where the recording was made.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/SeamInventory.h"
#include "device/RecorderInventory.h"
#include "device/sim/DeviceRecording.h"
#include "device/sim/SimHidBus.h"

namespace vexa::testing_sim {

// The inventory over the simulated set the document describes; an empty one
// (with a test failure) when the document is refused.
inline Inventory InventoryOfRecording(const std::string& document) {
  const sim::SimSetParse parsed = sim::ParseRecording(document, "replay.json");
  EXPECT_TRUE(parsed.ok) << parsed.error;
  if (!parsed.ok) return {};
  sim::SimHidBus bus(parsed.interfaces);
  Inventory inventory = vexa::testing::TakeSeamInventory(bus);
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
  return inventory;
}

// "hidraw3" of "/dev/hidraw3": a recording keeps the node's name, not the
// folder it was made in.
inline std::string NodeName(const std::string& node) { return node.substr(node.rfind('/') + 1); }

// What a recording keeps: everything of the recorder's interfaces, only the
// ids of the others.
inline void ExpectSameInventory(const Inventory& replayed, const Inventory& original) {
  ASSERT_EQ(replayed.interfaces.size(), original.interfaces.size());
  for (std::size_t i = 0; i < original.interfaces.size(); ++i) {
    SCOPED_TRACE("interface " + std::to_string(i));
    const InventoryInterface& want = original.interfaces[i];
    const InventoryInterface& got = replayed.interfaces[i];
    EXPECT_EQ(got.memberIndex, want.memberIndex);
    EXPECT_EQ(got.vendorId, want.vendorId);
    EXPECT_EQ(got.productId, want.productId);
    EXPECT_EQ(got.namesRecorder, want.namesRecorder);
    if (!want.namesRecorder) continue;
    // A hidraw node replays under a path in the Windows layout that names it,
    // so that the dialog's rules hold on the replay too.
    if (want.node.empty()) {
      EXPECT_EQ(got.path, want.path);
    }
    EXPECT_EQ(NodeName(got.node), NodeName(want.node));
    EXPECT_EQ(got.interfaceNumber, want.interfaceNumber);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.open, want.open);
    EXPECT_EQ(got.openFailure, want.openFailure);
    // A replay of a Linux recording names errno's failures with the
    // Windows codes the simulated bus speaks; its kind is the same.
    if (want.node.empty()) {
      ASSERT_EQ(got.openError.has_value(), want.openError.has_value());
      if (want.openError) {
        EXPECT_EQ(got.openError->code, want.openError->code);
      }
    }
    EXPECT_EQ(got.serial, want.serial);
    EXPECT_EQ(got.reportLengths, want.reportLengths);
  }
  ASSERT_EQ(replayed.recorders.size(), original.recorders.size());
  for (std::size_t i = 0; i < original.recorders.size(); ++i) {
    EXPECT_EQ(replayed.recorders[i].serial, original.recorders[i].serial) << "recorder " << i;
    EXPECT_EQ(replayed.recorders[i].interfaces, original.recorders[i].interfaces) << "recorder " << i;
    EXPECT_EQ(replayed.recorders[i].port, original.recorders[i].port) << "recorder " << i;
  }
}

}  // namespace vexa::testing_sim
