#pragma once

namespace vexa::cli {

// A terminal's size in characters.
struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

}  // namespace vexa::cli
