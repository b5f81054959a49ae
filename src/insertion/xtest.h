// The X11 keystroke synthesiser: XTest key events on a connection of its
// own, with the keyboard map read through XKB.
#pragma once

#include <memory>

#include "insertion/insertion.h"
#include "insertion/key_plan.h"

typedef struct _XDisplay Display;

namespace orvane::insertion {

inline constexpr const char* kSynthesiserName = "xtest";

// Opens the display and checks XTEST and XKB. Throws SynthError. It types
// into whatever window has the focus, this program's own included.
std::unique_ptr<Synthesiser> create_xtest_synthesiser();

// Gives every lent key code its old symbols back at once, whether or not a
// window has read the strokes sent on it: for the program's exit.
void restore_lent_keys();

// The keyboard map as the planner sees it, for the active group with no
// lock but Num Lock applied. Exposed for the desktop tests.
KeymapView read_keymap(Display* display);

}  // namespace orvane::insertion
