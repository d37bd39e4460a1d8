#pragma once
// One of the dialog's fixed rules (device/dialog/): operators and field
// procedures rely on what the dialog counts, shows and programs, so this
// never changes, odd parts included; docs/record-and-rules.md states each
// rule and why. The command line has its own rules (device/RecorderInventory.h)
// and the build keeps it from including this folder.
//
// The dialog's connect rule: which recorder a serial text from its scan
// table names, and how that recorder is opened.

#include "device/HidConnection.h"
#include "device/HidPlatform.h"
#include "device/TransferStatus.h"

namespace vexa {

// Finds the recorder whose serial number is serialText among the first 128
// present HID interfaces and opens it exclusively into the record (shared
// when another program holds it shared). A serialText of one character also
// picks the first recorder without serial number, unless it is a digit from
// 1 to 9. Interfaces held without sharing elsewhere are passed by.
// Ok; NotFound; InUse when the record is already open, or when nothing
// matched and an interface was held; Failed when its events cannot be
// created, with nothing kept open.
TransferStatus ConnectRecorder(HidPlatform& hid, HidConnection& connection, const char* serialText);

}  // namespace vexa
