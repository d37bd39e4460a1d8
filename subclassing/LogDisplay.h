#pragma once

namespace vexa {

// Registers the subclassing kit's three messages and sets g_wideTextSystem.
// The program calls it once at start-up, before any window is subclassed;
// calling it again changes nothing. False when a message cannot be
// registered: then no window can be subclassed.
bool InitializeLogDisplay();

}  // namespace vexa
