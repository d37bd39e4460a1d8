#pragma once
// The simulated device set of the demo program and the command line, written
// as text: items separated by ';', one per HID interface in member-index
// order; each item a list of fields separated by ','; an empty item is an
// interface with every default. Fields:
//   serial=TEXT  noserial  vid=HEX  pid=HEX  mi=N  port=TEXT  held=exclusive|shared
//   in=N  out=N  nocaps  write=ok|refuse|fail|timeout|stuck|slow:MS  unplug=N
//   open=slow:MS|error:CODE  arrive=MS
// (port=TEXT: where the interface's USB device is plugged in, as a platform
// would name it, "1-1.2"; write=stuck: pending, and a cancel does not end it either; unplug=N: the interface disappears
// once its Nth open has been closed; open=slow:MS: every open of it takes MS milliseconds; open=error:CODE: every open
// fails with that platform error code; arrive=MS: the interface is not there at first and arrives MS milliseconds after
// the command starts, announced as the system announces an arrival).

#include <string>
#include <string_view>
#include <vector>

#include "device/sim/SimHidBus.h"

namespace vexa::sim {

struct SimSetParse {
  bool ok = false;
  std::vector<SimInterface> interfaces;
  std::string error;  // names the item and the field that did not parse
};

SimSetParse ParseSimulatedSet(std::string_view set);

// One recorder with serial number "SIM0001" on one interface.
std::vector<SimInterface> DefaultSimulatedSet();

}  // namespace vexa::sim
