#pragma once
// The report descriptor the test recorders present: vendor-defined, report
// id 0x3F, 63-byte input and output reports, so that the host sees report
// lengths of 64 as on the recorder.

#include <cstdint>
#include <vector>

namespace vexa::kernel {

inline const std::vector<std::uint8_t>& RecorderReportDescriptor() {
  static const std::vector<std::uint8_t> descriptor = {
      0x06, 0x00, 0xFF,  // usage page: vendor defined 0xFF00
      0x09, 0x01,        // usage 1
      0xA1, 0x01,        // collection: application
      0x85, 0x3F,        //   report id 0x3F
      0x15, 0x00,        //   logical minimum 0
      0x26, 0xFF, 0x00,  //   logical maximum 255
      0x75, 0x08,        //   report size 8 bits
      0x95, 0x3F,        //   report count 63
      0x09, 0x01,        //   usage 1
      0x81, 0x02,        //   input: data, variable, absolute
      0x09, 0x01,        //   usage 1
      0x91, 0x02,        //   output: data, variable, absolute
      0xC0,              // end collection
  };
  return descriptor;
}

// A boot keyboard's report descriptor: another maker's HID device.
inline const std::vector<std::uint8_t>& KeyboardReportDescriptor() {
  static const std::vector<std::uint8_t> descriptor = {
      0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,
      0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x03, 0x95, 0x06,
      0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
  };
  return descriptor;
}

}  // namespace vexa::kernel
