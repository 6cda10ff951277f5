// SHELVER's program-wide state: the lists every step walks, the mode of the run and the
// tick counter that times its questions.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include "library/lists.h"

// The maintained lists of the library's table, indexed 0 to 4; every step walks them in
// this order.
constexpr int ListCount = MaintainedListCount;

// True when someone answers questions; set once from the command line or the start
// question, and by the entry editor.
inline bool Interactive = false;

// True in a run whose answers come from a manifest: no question is asked, and one that
// has a default (the repair of long lines) takes it.
inline bool NobodyAnswers = false;

// Ticks of 18.2 Hz, counted by the tool's 1Ch handler and saturating at 65535. A timed
// wait sets it to 0 and compares it with a threshold.
inline std::atomic<uint16_t> StopwatchTicks{0};

constexpr uint16_t StartQuestionTicks = 92;     // about 5 seconds
constexpr uint16_t RepairQuestionTicks = 182;   // about 10 seconds
