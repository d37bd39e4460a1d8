#pragma once
// What the kernel cases share: running vexa-update, the frame a recorder
// must receive, the text of its JSON answers.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/kernel/Processes.h"

namespace vexa::kernel {

Finished Vexa(const std::vector<std::string>& arguments, const RunOptions& options = {});
nlohmann::json JsonOf(const Finished& finished);

// The output report the record travels in on the test recorders (report id
// 0x3F, 64 bytes): 3f 18, the 24 record bytes, zeros; lower-case hex.
std::string ExpectedFrame();

}  // namespace vexa::kernel
