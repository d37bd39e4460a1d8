#pragma once

#include "device/dialog/DeviceScan.h"
#include "device/HidPlatform.h"
#include "app/LogSink.h"
#include "programming/ProgrammingRun.h"

namespace vexa {

// What a worker task may use: the devices, the log, and the serial table
// that the search fills and the update reads. Workers run one at a time, so
// the table needs no lock.
struct TaskContext {
  HidPlatform& hid;
  LogSink& log;
  DeviceSerialTable& deviceSerials;
  // Where the update task tells how it ended, when someone asks.
  UpdateOutcome* updateOutcome = nullptr;
};

// A worker thread's procedure; its parameter is a TaskContext.
using TaskProc = unsigned (*)(void* context);

}  // namespace vexa
