// The reader's own library files on fuzzer bytes: a bookmark file and the user index.
// Every outcome is a load or the defined file-error exit, never a crash, a slot name
// longer than a DOS name, or a user number that does not match the index.
//
// Input: byte 0 even: the rest is MARKS\1; odd: the rest is USERS.DAT, searched for
// the name "Fuzz".
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "library/bookmarks_file.h"
#include "library/users.h"
#include "platform/machine/exitchain.h"
#include "platform/boot/machine.h"
#include "tests/support/scratch_dir.h"

namespace {

struct Halted {
    int Code;
};
void ThrowHalt(int code) { throw Halted{code}; }

std::string ScratchPath;   // the run's own directory, made once

void StartMachine()
{
    MachineStartForTest(ClockMode::Fast);
    SetHaltHook(ThrowHalt);
}

void Boot()
{
    // Removed when the fuzzer ends.
    static ScratchDir scratch("books-fuzz");
    const char* made = scratch.Made() ? scratch.Path.c_str() : nullptr;
    if (made == nullptr || chdir(made) != 0)
        std::abort();
    ScratchPath = made;
    if (mkdir("MARKS", 0755) != 0)
        std::abort();
    StartMachine();
}

void Put(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (ScratchPath.empty())
        Boot();
    const bool users = (data[0] & 1) != 0;
    int code = -1;
    if (!users) {
        Put("MARKS/1", data + 1, size - 1);
        MarkRecord slots[MarkFileSlots];
        try {
            MarkFileResult result = ReadMarkFile("MARKS\\1", slots);
            if (result.Error != 0 && result.Error != DosInvalidNumber)
                std::abort();
            if (result.SlotsRead < 0 || result.SlotsRead > MarkFileSlots)
                std::abort();
        } catch (const Halted& halted) {
            code = halted.Code;   // a number token the run time cannot read
        }
        if (code != -1 && code != DosInvalidNumber)
            std::abort();
        for (const MarkRecord& slot : slots)
            if (slot.FileName.size() > MarkNameCapacity)
                std::abort();
    } else {
        Put("USERS.DAT", data + 1, size - 1);
        uint32_t number = 0;
        if (FindOrAddUser("USERS.DAT", "Fuzz", number) != 0 || number == 0)
            std::abort();
        uint32_t again = 0;
        if (FindOrAddUser("USERS.DAT", "Fuzz", again) != 0 || again > number)
            std::abort();
    }
    SetExitProc(nullptr);
    if (code != -1)
        StartMachine();
    return 0;
}
