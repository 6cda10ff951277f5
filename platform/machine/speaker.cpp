// The PC speaker and Delay. The speaker turns Sound/NoSound into square-wave samples on
// the machine-time axis: from the first tone to the last NoSound, with the silences
// between tones. In the clock's test modes that is MachineMs; on the Real clock it is
// host time less what each Delay overslept, so a note timed by Delay(256) lasts 256 ms
// in the WAV however busy the host was.
#include "platform/machine/speaker.h"
#include <atomic>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include "platform/machine/clock.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/idle.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/signals.h"

namespace {

constexpr uint32_t SampleRateHz = 44100;
constexpr int16_t Amplitude = 8000;
constexpr size_t WavHeaderBytes = 44;
constexpr size_t ChunkSamples = 4096;

enum class SinkKind { None, Wav, Pipe };

struct SpeakerState {
    std::mutex Mutex;
    SinkKind Kind = SinkKind::None;
    FILE* Out = nullptr;
    bool Failed = false;     // a write failed; the rest is dropped
    bool Started = false;    // the first tone has played
    uint64_t OriginUs = 0;   // speaker time of the first tone
    uint64_t SamplesWritten = 0;
    uint32_t ToneHz = 0;   // 0 while silent
    uint64_t ToneStartSample = 0;
};

SpeakerState Speaker;

void PutLe16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// A chunk's four-letter name, without the string's terminating NUL.
void PutTag(uint8_t* at, const char (&tag)[5]) { std::copy_n(tag, 4, at); }

void WavHeader(uint8_t* header, uint32_t dataBytes)
{
    PutTag(header, "RIFF");
    PutLe32(header + 4, 36 + dataBytes);
    PutTag(header + 8, "WAVE");
    PutTag(header + 12, "fmt ");
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);   // PCM
    PutLe16(header + 22, 1);   // mono
    PutLe32(header + 24, SampleRateHz);
    PutLe32(header + 28, SampleRateHz * 2);
    PutLe16(header + 32, 2);
    PutLe16(header + 34, 16);
    PutTag(header + 36, "data");
    PutLe32(header + 40, dataBytes);
}

std::atomic<uint64_t> DelaySlackUs{0};   // what Delay overslept on the Real clock, in all

uint64_t SpeakerNowUs()
{
    if (GetClockMode() != ClockMode::Real)
        return MachineMs() * 1000;
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) -
           DelaySlackUs.load();
}

uint64_t SampleAtLocked(uint64_t us) { return (us - Speaker.OriginUs) * SampleRateHz / 1000000; }

// Writes the current tone (or silence) up to sample `end`.
void FillToLocked(uint64_t end)
{
    uint8_t chunk[ChunkSamples * 2];
    while (Speaker.SamplesWritten < end) {
        size_t count = 0;
        for (; count < ChunkSamples && Speaker.SamplesWritten < end; ++count) {
            int16_t value = 0;
            if (Speaker.ToneHz != 0) {
                uint64_t k = Speaker.SamplesWritten - Speaker.ToneStartSample;
                uint64_t halfPeriods = k * 2 * Speaker.ToneHz / SampleRateHz;
                value = (halfPeriods % 2 == 0) ? Amplitude : int16_t(-Amplitude);
            }
            PutLe16(chunk + 2 * count, uint16_t(value));
            ++Speaker.SamplesWritten;
        }
        if (!Speaker.Failed && std::fwrite(chunk, 2, count, Speaker.Out) != count)
            Speaker.Failed = true;
    }
}

void ChangeToneLocked(uint32_t hz)
{
    if (Speaker.Kind == SinkKind::None)
        return;
    uint64_t now = SpeakerNowUs();
    if (!Speaker.Started) {
        if (hz == 0)
            return;
        Speaker.Started = true;
        Speaker.OriginUs = now;
    }
    if (hz == Speaker.ToneHz)
        return;
    uint64_t at = SampleAtLocked(now);
    // A silence is written only once a tone follows it, so the sound ends at the last
    // NoSound.
    if (hz != 0 || Speaker.ToneHz != 0)
        FillToLocked(at);
    Speaker.ToneHz = hz;
    Speaker.ToneStartSample = at;
}

void CloseSinkLocked()
{
    if (Speaker.Kind == SinkKind::None)
        return;
    if (Speaker.ToneHz != 0)
        FillToLocked(SampleAtLocked(SpeakerNowUs()));
    if (Speaker.Kind == SinkKind::Wav) {
        uint8_t header[WavHeaderBytes];
        uint64_t bytes = Speaker.SamplesWritten * 2;
        WavHeader(header, bytes > 0xFFFFFFD0u ? 0xFFFFFFD0u : uint32_t(bytes));
        if (std::fseek(Speaker.Out, 0, SEEK_SET) == 0)
            std::fwrite(header, 1, sizeof header, Speaker.Out);
        std::fclose(Speaker.Out);
    } else {
        pclose(Speaker.Out);
    }
    Speaker.Kind = SinkKind::None;
    Speaker.Out = nullptr;
    Speaker.Failed = false;
    Speaker.Started = false;
    Speaker.OriginUs = 0;
    Speaker.SamplesWritten = 0;
    Speaker.ToneHz = 0;
    Speaker.ToneStartSample = 0;
}

}   // namespace

void Sound(uint32_t hz)
{
    std::lock_guard lock(Speaker.Mutex);
    // Sound(0) is a divisor the timer cannot take; the speaker stays quiet.
    ChangeToneLocked(hz);
}

void NoSound()
{
    std::lock_guard lock(Speaker.Mutex);
    ChangeToneLocked(0);
}

void Delay(uint32_t ms)
{
    if (GetClockMode() != ClockMode::Real) {
        AddVirtualMs(ms);
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            auto late = std::chrono::duration_cast<std::chrono::microseconds>(-left).count();
            DelaySlackUs.fetch_add(uint64_t(late));
            return;
        }
        HaltOnPendingSignal();
        std::this_thread::sleep_for(
            left < std::chrono::milliseconds(100) ? left : std::chrono::milliseconds(100));
    }
}

bool SpeakerStart(const char* setting)
{
    std::lock_guard lock(Speaker.Mutex);
    CloseSinkLocked();
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "none") == 0)
        return true;
    std::string text(setting);
    if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
        FILE* out = std::fopen(text.c_str() + 4, "wbe");
        if (out == nullptr) {
            std::fprintf(stderr, "%s: LECTERN_SPEAKER: cannot create %s\n", GetProgramName(),
                         text.c_str() + 4);
            return false;
        }
        uint8_t header[WavHeaderBytes];
        WavHeader(header, 0);
        std::fwrite(header, 1, sizeof header, out);
        Speaker.Kind = SinkKind::Wav;
        Speaker.Out = out;
        return true;
    }
    if (text.rfind("pipe:", 0) == 0 && text.size() > 5) {
        FILE* out = popen(text.c_str() + 5, "we");
        if (out == nullptr) {
            std::fprintf(stderr, "%s: LECTERN_SPEAKER: cannot start %s\n", GetProgramName(),
                         text.c_str() + 5);
            return false;
        }
        Speaker.Kind = SinkKind::Pipe;
        Speaker.Out = out;
        return true;
    }
    std::fprintf(stderr, "%s: LECTERN_SPEAKER must be none, wav:PATH or pipe:COMMAND, not \"%s\"\n",
                 GetProgramName(), setting);
    return false;
}

void SpeakerStop()
{
    std::lock_guard lock(Speaker.Mutex);
    CloseSinkLocked();
}
