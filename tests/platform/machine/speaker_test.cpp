// The speaker's WAV and pipe sinks, laid out on machine time.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>
#include "platform/machine/speaker.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

struct Note {
    uint32_t Hz;        // 0: NoSound
    uint32_t DelayMs;   // after it
};

struct TuneCase {
    const char* Name;
    std::vector<Note> Notes;
    // 16-bit mono samples expected after the header.
    size_t Samples;
    size_t SignChanges;   // between neighbouring samples; a silence breaks the run
    size_t SilentSamples;
};

class SpeakerTest : public MachineTest {
  protected:
    // Machine time moves only by the notes' delays here, so sample counts are exact and don't
    // depend on the host's speed.
    SpeakerTest() : MachineTest(ClockMode::Stopped) {}
    void TearDown() override
    {
        // Also closes the sink when a failed ASSERT leaves a test early. After a test that stopped
        // the speaker itself this is a second stop, which must do no harm.
        SpeakerStop();
        MachineTest::TearDown();
    }
    ScratchDir Scratch{"speaker-test"};
    // Refers into Scratch, so it must stay declared after it.
    const fs::path& Dir = Scratch.Path;
};

// A file that can't be opened gives an empty string, which the size checks then catch.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t Le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    // Starts at the top byte, so the host's byte order doesn't matter: 44 AC 00 00 gives 0xAC44,
    // which is 44100. The caller makes sure that four bytes are there.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

uint16_t Le16(const std::string& bytes, size_t at)
{
    // Each byte goes through uint8_t first, as a signed char of 0x80 or more would spread its sign
    // over the upper bits.
    return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8));
}

std::vector<int16_t> Samples(const std::string& pcm)
{
    std::vector<int16_t> samples;
    // An odd last byte is dropped, and empty input gives no samples.
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        samples.push_back(int16_t(Le16(pcm, i)));
    return samples;
}

void Play(const std::vector<Note>& notes)
{
    for (const Note& note : notes) {
        if (note.Hz != 0)
            Sound(note.Hz);
        else
            NoSound();
        // The delay gives the note its length by moving machine time; with 0 the note only changes
        // the speaker's state.
        Delay(note.DelayMs);
    }
}

class Tunes : public SpeakerTest, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(Tunes, WavHoldsTheSquareWavesFromFirstToneToLastNoSound)
{
    fs::path wav = Dir / "tune.wav";
    ASSERT_TRUE(SpeakerStart(("wav:" + wav.string()).c_str()));
    Play(GetParam().Notes);
    SpeakerStop();
    std::string file = ReadFile(wav);
    // Must stop the test on failure, because the reads below go up to byte 43 without checking.
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    // The RIFF size leaves out its own tag and size field. For 11289 samples the data is 22578
    // bytes, the file 22622 and this field 22614.
    EXPECT_EQ(Le32(file, 4), file.size() - 8);
    EXPECT_EQ(Le16(file, 20), 1) << "PCM";
    EXPECT_EQ(Le16(file, 22), 1) << "mono";
    EXPECT_EQ(Le32(file, 24), 44100u);
    EXPECT_EQ(Le16(file, 34), 16);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(Le32(file, 40), file.size() - 44);
    std::vector<int16_t> samples = Samples(file.substr(44));
    EXPECT_EQ(samples.size(), GetParam().Samples);
    size_t changes = 0;
    size_t silent = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0)
            ++silent;
        // A zero sample makes the product zero, so going into or out of silence is not counted.
        if (i > 0 && int(samples[i - 1]) * int(samples[i]) < 0)
            ++changes;
    }
    EXPECT_EQ(changes, GetParam().SignChanges);
    EXPECT_EQ(silent, GetParam().SilentSamples);
}

// A 100 ms tone is 4410 samples. At 440 Hz it holds 88 half-waves with 87 changes between them, at
// 880 Hz 176 with 175. The 50 ms gap adds 2205 silent samples and hides the change between the
// tones; without a gap that change counts too, hence 176.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tunes,
    ::testing::Values(
        // 256 ms at 44100 Hz is 11289 samples; 440 Hz changes sign 880 times a second.
        TuneCase{"OneTone", {{440, 256}, {0, 0}}, 11289, 225, 0},
        TuneCase{
            "SilenceBeforeTheFirstToneIsLeftOut", {{0, 500}, {440, 256}, {0, 0}}, 11289, 225, 0},
        TuneCase{"GapBetweenTonesTrailingSilenceLeftOut",
                 {{440, 100}, {0, 50}, {880, 100}, {0, 500}},
                 11025,
                 87 + 175,
                 2205},
        TuneCase{"ToneChangeWithoutNoSound", {{440, 100}, {880, 100}, {0, 0}}, 8820, 87 + 176, 0},
        TuneCase{"NothingPlayed", {{0, 100}}, 0, 0, 0}),
    [](const ::testing::TestParamInfo<TuneCase>& info) { return std::string(info.param.Name); });

TEST_F(SpeakerTest, PipeStreamsTheSameSamples)
{
    fs::path raw = Dir / "raw.pcm";
    ASSERT_TRUE(SpeakerStart(("pipe:cat > '" + raw.string() + "'").c_str()));
    Play({{440, 256}, {0, 0}});
    SpeakerStop();
    // Two bytes a sample and no header. The file is read right after the stop, so SpeakerStop has
    // to wait until the command has written everything.
    EXPECT_EQ(ReadFile(raw).size(), 11289u * 2);
}

struct SettingCase {
    const char* Name;
    const char* Setting;
    // What SpeakerStart returns; choosing no sound at all counts as accepted.
    bool Accepted;
};

class SpeakerSettings : public SpeakerTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SpeakerSettings, BadSettingsAreRefused)
{
    EXPECT_EQ(SpeakerStart(GetParam().Setting), GetParam().Accepted);
    Sound(440);   // silent or not, never a fault
    NoSound();
}

// The missing directory must be noticed by SpeakerStart itself, not at the first tone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeakerSettings,
    ::testing::Values(SettingCase{"Unset", nullptr, true}, SettingCase{"Empty", "", true},
                      SettingCase{"None", "none", true}, SettingCase{"Unknown", "alsa", false},
                      SettingCase{"WavWithoutPath", "wav:", false},
                      SettingCase{"WavInMissingDirectory", "wav:/nonexistent/dir/x.wav", false}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.Name); });

}   // namespace
