// Lending a descriptor line to a child program: the pause transitions as a full matrix.
#include <gtest/gtest.h>
#include "platform/lines/hostline_fd.h"

namespace {

using S = PauseState;
using E = PauseEvent;

const char* Name(S state)
{
    switch (state) {
    case S::Running: return "Running";
    case S::Draining: return "Draining";
    case S::DrainAbandoned: return "DrainAbandoned";
    case S::Paused: return "Paused";
    case S::Stopping: return "Stopping";
    }
    return "?";
}

TEST(HostLinePause, EveryStateAndEventHasOneNextState)
{
    constexpr E events[] = {E::ChildWantsLine, E::DrainTimedOut, E::OutputLeft,
                            E::OutputWritten,  E::ChildDone,     E::Stop};
    struct Row {
        S from;
        S next[6];   // in the order of `events`
    } rows[] = {
        // A request while running starts the drain; output on its own changes nothing.
        {S::Running, {S::Draining, S::Running, S::Running, S::Running, S::Running, S::Stopping}},
        // The queue going out hands the line over; the child's end before that cancels.
        {S::Draining,
         {S::Draining, S::DrainAbandoned, S::Draining, S::Paused, S::Running, S::Stopping}},
        // Given up on the far end: the next round pauses whatever is left.
        {S::DrainAbandoned,
         {S::DrainAbandoned, S::DrainAbandoned, S::Paused, S::Paused, S::Running, S::Stopping}},
        {S::Paused, {S::Paused, S::Paused, S::Paused, S::Paused, S::Running, S::Stopping}},
        // Nothing brings a stopping line back.
        {S::Stopping,
         {S::Stopping, S::Stopping, S::Stopping, S::Stopping, S::Stopping, S::Stopping}},
    };
    for (const Row& row : rows)
        for (size_t i = 0; i < std::size(events); ++i)
            EXPECT_EQ(Name(NextPauseState(row.from, events[i])), std::string(Name(row.next[i])))
                << "from " << Name(row.from) << " on event " << i;
}

}   // namespace
