// ANSI music: what a music string does to the speaker, call by call.
#include <gtest/gtest.h>
#include <string>
#include "reader/terminal/ansi.h"
#include "reader/terminal/music.h"
#include "reader/terminal/music_trace.h"
#include "tests/support/machine_fixture.h"

namespace {

// "T523" a tone at 523 Hz, "W256" a wait of 256 ms, "O" the speaker off.
std::string Played;

// Appends one event to Played, with a blank between events, so a whole tune can be compared as one
// string. The value is ignored for Off.
void Record(MusicEvent event, uint32_t value)
{
    if (!Played.empty())
        Played += ' ';
    switch (event) {
    case MusicEvent::Tone: Played += "T" + std::to_string(value); break;
    case MusicEvent::Wait: Played += "W" + std::to_string(value); break;
    case MusicEvent::Off: Played += "O"; break;
    }
}

// Routes the player's events to Record for the length of one test. The trace is set after the
// machine is up and removed before it goes down, so events from the base fixture's own work are
// not recorded.
class MusicTest : public MachineTest {
  protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        SetMusicTrace(Record);
    }
    void TearDown() override
    {
        SetMusicTrace(nullptr);
        MachineTest::TearDown();
    }
    // Puts the string where PlayMusic looks for it, in the terminal's music state, and returns
    // only the events of this call, because Played is emptied first. PlayMusic must leave music
    // mode and keep the buffer unchanged.
    std::string Play(const std::string& music)
    {
        Played.clear();
        Ansi.MusicBuffer = music;
        Ansi.MusicMode = true;
        PlayMusic();
        EXPECT_FALSE(Ansi.MusicMode);
        EXPECT_EQ(Ansi.MusicBuffer, music) << "the buffer is left as it was";
        return Played;
    }
};

struct MusicCase {
    const char* what;
    std::string music;
    std::string played;
};

// A note's frequency is its base times the octave number, not a doubling for each octave: A is 220
// Hz, so O2 gives 440, the starting octave 4 gives 880 and O7 gives 1540. The wait is 1024 ms
// divided by the length; the starting length 4 gives 256.
const std::string C = "T523 W256 O";

TEST_F(MusicTest, MusicStringsAndWhatTheSpeakerDoes)
{
    // In LC8C the note uses up the first place after L, so the 8 is appended to the old 4 and the
    // wait is 1024 / 48 = 21 ms. The last case plays at lengths 99, 999 and 9999, waiting 10, 1
    // and 0 ms, and its fourth note, at 99999, is skipped. A pause is due only at the second
    // character after P, which may still be a digit.
    const std::vector<MusicCase> cases = {
        {"notes with blanks between them", "C D E", "T523 W256 O T587 W256 O T659 W256 O"},
        {"the octave-4 scale", "CDEFGAB",
         "T523 W256 O T587 W256 O T659 W256 O T698 W256 O T784 W256 O T880 W256 O T988 W256 O"},
        {"O2 doubles the base", "O2A", "T440 W256 O"},
        {"O7", "O7A", "T1540 W256 O"},
        {"O3 triples, rounded", "O3D", "T440 W256 O"},
        {"> stops at 7", "O7>A", "T1540 W256 O"},
        {"< stops at 1", "O1<A", "T220 W256 O"},
        {"> and < from 4", "><<A", "T660 W256 O"},
        {"> and < alone make no sound", "><", ""},
        {"O9 is not an octave; the 9 is ignored", "O9A", "T880 W256 O"},
        {"O takes one digit only", "O23A", "T440 W256 O"},
        {"O0: notes of 0 Hz are skipped without a wait", "O0ACO1A", "T220 W256 O"},
        {"< does not go below 0 after O0", "O0<>A", "T220 W256 O"},
        {"L8", "L8C", "T523 W128 O"},
        {"L16", "L16C", "T523 W64 O"},
        {"L1", "L1C", "T523 W1024 O"},
        {"L3", "L3C", "T523 W341 O"},
        {"L takes two digits only", "L164C", "T523 W64 O"},
        {"L, a note, a digit: the note keeps the old length, the digit still counts", "LC8C",
         C + " T523 W21 O"},
        {"a note right after O plays at once and ends the O", "OC2A", C + " T880 W256 O"},
        {"a leading F is the note F", "F", "T698 W256 O"},
        {"T120 changes nothing", "T120C", C},
        {"sharps, flats and dots are ignored", "C#D-E.", "T523 W256 O T587 W256 O T659 W256 O"},
        {"lower case is no command", "cde o2a", ""},
        {"the empty string", "", ""},
        {"P4 between notes: the next character brings the pause", "CP4D",
         C + " O W256 T587 W256 O"},
        {"P4 at the end makes no pause", "CP4", C},
        {"P with two digits pauses after the second", "P84C", "O W12 " + C},
        {"P with two non-digits pauses for the starting length, a quarter", "PxxC", "O W256 " + C},
        {"L0 skips the notes", "L0CD", ""},
        {"L00 skips the notes", "L00C", ""},
        {"P0 skips the pause", "P0CD", C + " T587 W256 O"},
        {"P00 skips the pause", "P00C", C},
        {"a length run past 16 bits never becomes a long wait", "L99LC9LC9LC9C",
         "T523 W10 O T523 W1 O T523 W0 O"},
    };
    for (const MusicCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": \"" + c.music + "\"");
        EXPECT_EQ(Play(c.music), c.played);
    }
}

TEST_F(MusicTest, NothingCarriesOverToTheNextString)
{
    // Leaves octave 2, length 8 and a pause still due; the next string must start again from
    // octave 4 and length 4, with no pause.
    Play("O2L8P2");
    EXPECT_EQ(Play("A"), "T880 W256 O");
    Play("L8P");
    EXPECT_EQ(Play("8C"), C) << "an unfinished P or L from the last string waits for nothing";
    Play("P16C");
    EXPECT_EQ(Play("PxxC"), "O W256 " + C);
}

}   // namespace
