// The drop files and the port file as the BBS uses them: LECTERN run with a drop file,
// its caller's line a socket inherited as fd 3, its local console on standard output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include "tests/reader/dropfile_fixture.h"

namespace {

// What one run of the program left behind. Console is filled by a second thread and Caller by the
// calling one, so the whole is complete only once RunLectern returns.
struct ProgramRun {
    // Stays -1 when the socket pair or the pipe could not be made, a value no case expects.
    int Exit = -1;
    std::string Console;   // what the local console showed
    std::string Caller;    // what reached the far end of the line
};

// Collects bytes until read reports end of file or an error other than EINTR. On a pipe, end of
// file comes only when every copy of the write end is closed.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return text;
    }
}

// Runs the reader in `dir` with `args`. When `hangUpAfter` is not empty, the far end
// waits for that text from the door, then hangs up.
ProgramRun RunLectern(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& serial, const std::string& hangUpAfter = "")
{
    ProgramRun run;
    int line[2];
    int console[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0 || pipe(console) != 0)
        return run;
    // Forked before the console thread starts, so this call adds no second thread to the process
    // the child is copied from.
    pid_t pid = fork();
    if (pid == 0) {
        // The two wanted ends get their fixed numbers before the loop below closes 4 to 63;
        // closing first could lose them.
        dup2(line[1], 3);
        dup2(console[1], 1);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        for (int fd = 4; fd < 64; ++fd)
            close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("LECTERN_SERIAL", serial.c_str(), 1);
        setenv("LECTERN_CONSOLE", "stream", 1);
        setenv("LECTERN_SPEAKER", "none", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(LECTERN_BIN));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execv(LECTERN_BIN, argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and unwritten stdio
        // buffers copied from the test process, and 127 matches no expected code.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends. Otherwise neither the line nor the
    // console would reach end of file after the program exits, and both readers would wait for
    // ever.
    close(line[1]);
    close(console[1]);
    // The console is drained in parallel: if it were read only after the line had ended, a full
    // pipe could block the program while this side still waited on the line.
    std::thread consoleReader([&] { run.Console = ReadAll(console[0]); });

    // Play the caller: read what the door sends; hang up once the awaited text came.
    bool hungUp = false;
    char buffer[4096];
    for (;;) {
        // The search covers all the text so far, so an awaited sequence split over two reads is
        // still found. After the shutdown the loop goes on reading until end of file.
        if (!hangUpAfter.empty() && !hungUp && run.Caller.find(hangUpAfter) != std::string::npos) {
            shutdown(line[0], SHUT_RDWR);
            hungUp = true;
        }
        ssize_t n = read(line[0], buffer, sizeof buffer);
        if (n > 0) {
            run.Caller.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Joined before console[0] is closed and run is returned, as the thread reads the one and
    // writes the other.
    consoleReader.join();
    close(line[0]);
    close(console[0]);
    // A death by signal becomes 128 plus its number, as shells report it: signal 11 gives 139,
    // which no case expects.
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string DoorSys(const std::string& port, const std::string& seconds = "3600")
{
    return DosLines(
        {port,          "19200", "8", "1", "19200", "Y", "Y", "Y",     "Y", "Jane Reader",
         "Springfield", "",      "",  "",  "",      "",  "",  seconds, "",  "GR"});
}

std::string Dorinfo(const std::string& port, const std::string& rate,
                    const std::string& minutes = "60")
{
    return DosLines({"THE READING ROOM", "SYSOP", "NAME", port, rate, "0", "JANE", "READER",
                     "SPRINGFIELD", "1", "100", minutes});
}

// Most of these failures exit with 0, so the console text has to tell them apart. A bad base in
// the port file is reported and start-up goes on to the port; an IRQ that is not a number stops it
// with 106.
TEST(DropFileProgram, StartUpFailures)
{
    struct Case {
        const char* what;
        std::string dropName;
        std::string drop;       // empty: none written
        std::string portFile;   // empty: none written
        int exit;
        std::vector<std::string> console;
        const char* fifo = nullptr;   // a name made a FIFO, which no one ever writes
    } cases[] = {
        {"no drop file",
         "DOOR.SYS",
         "",
         "",
         0,
         {"DOOR.SYS not found!\r\n",
          "The first parameter should be the filename of the DORINFO.DEF or DOOR.SYS BBS "
          "drop file\r\nTo use locally, type \"LECTERN\" with no parameters.\r\n"}},
        {"DOOR.SYS COMX:", "DOOR.SYS", DoorSys("COMX:"), "", 2, {"DOOR.SYS COM port corrupt!\r\n"}},
        {"DOOR.SYS COM5:",
         "DOOR.SYS",
         DoorSys("COM5:"),
         "",
         0,
         {"COM 5 failing to respond properly\r\n"}},
        {"DOOR.SYS COM2: with only COM1 there",
         "DOOR.SYS",
         DoorSys("COM2:"),
         "",
         0,
         {"COM 2 failing to respond properly\r\n"}},
        {"DOOR.SYS seconds not a number",
         "DOOR.SYS",
         DoorSys("COM1:", "soon"),
         "",
         106,
         {"Runtime error 106"}},
        {"DORINFO COM1:",
         "DORINFO1.DEF",
         Dorinfo("COM1:", "2400 BAUD,N,8,1"),
         "",
         0,
         {"DORINFO1.DEF COM port corrupt!\r\n"}},
        {"DORINFO rate after a blank",
         "DORINFO1.DEF",
         Dorinfo("COM1", " 2400 BAUD"),
         "",
         0,
         {"DORINFO1.DEF baud rate corrupt!\r\n"}},
        {"DORINFO COM5",
         "DORINFO1.DEF",
         Dorinfo("COM5", "2400 BAUD,N,8,1"),
         "",
         0,
         {"COM 5 failing to respond properly\r\n"}},
        {"port file IRQ 9",
         "DOOR.SYS",
         DoorSys("COM1:"),
         "0\r\n9\r\n",
         0,
         {"IRQ 9 in LECTERN.IRQ is not supported; use IRQ 0 to 6.\r\n",
          "COM 1 failing to respond properly\r\n"}},
        {"port file base that does not convert",
         "DOOR.SYS",
         DoorSys("COM2:"),
         "x\r\n4\r\n",
         0,
         {"Error reading nonstandard COM ports (LECTERN.IRQ)",
          "COM 2 failing to respond properly\r\n"}},
        {"port file IRQ not a number",
         "DOOR.SYS",
         DoorSys("COM1:"),
         "3F8\r\nfour\r\n",
         106,
         {"Runtime error 106"}},
        {"a FIFO as the drop file is no drop file",
         "DOOR.SYS",
         "",
         "",
         0,
         {"DOOR.SYS not found!\r\n"},
         "DOOR.SYS"},
        {"a FIFO as the port file is no port file",
         "DOOR.SYS",
         DoorSys("COM2:"),
         "",
         0,
         {"COM 2 failing to respond properly\r\n"},
         "LECTERN.IRQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("lectern-drop", ScratchDir::Enter::Yes);
        ASSERT_TRUE(dir.Made());
        if (!c.drop.empty())
            dir.Put(c.dropName, c.drop);
        if (!c.portFile.empty())
            dir.Put("LECTERN.IRQ", c.portFile);
        // The FIFO takes the place of a file, so its case leaves that file's text empty. Opening a
        // FIFO for reading normally blocks until a writer comes, so a program that simply opened
        // it would hang here.
        if (c.fifo != nullptr) {
            ASSERT_EQ(mkfifo((dir.Path / c.fifo).c_str(), 0666), 0);
        }
        ProgramRun run = RunLectern(dir.Path, {c.dropName}, "3F8:4=fd:3");
        EXPECT_EQ(run.Exit, c.exit);
        size_t from = 0;
        for (const std::string& text : c.console) {
            size_t at = run.Console.find(text, from);
            // Searching on from the last match checks the order while allowing other output in
            // between. A miss leaves the position alone, so the later texts are still looked for.
            EXPECT_NE(at, std::string::npos) << "missing, in order: " << text << "\nconsole:\n"
                                             << run.Console;
            if (at != std::string::npos)
                from = at + text.size();
        }
        // Nothing reaches the caller before the drop file is accepted.
        EXPECT_EQ(run.Caller, "");
    }
}

// A copy of the sample library, so that the call can write its user record.
void CopySample(const ScratchDir& dir)
{
    // The "/." copies what is in the sample directory, not the directory itself.
    std::string command = "cp -r '" SOURCE_DIR "/sample/.' '" + dir.Path.string() + "/'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// Each serial string has to name the base and IRQ that the drop file's port ends up with: COM2
// needs 2F8 and 3, and COM1 moved by the port file's "2E8" and "5" needs 2E8:5.
TEST(DropFileProgram, AcceptedCallReachesTheCallerAndEndsWhenTheFarEndHangsUp)
{
    struct Case {
        const char* what;
        std::string dropName;
        std::string drop;
        std::string portFile;
        std::string serial;
    } cases[] = {
        {"DOOR.SYS on COM1", "DOOR.SYS", DoorSys("COM1:"), "", "3F8:4=fd:3"},
        {"DOOR.SYS on COM2", "DOOR.SYS", DoorSys("COM2:"), "", "2F8:3=fd:3"},
        {"DORINFO on COM1", "DORINFO1.DEF", Dorinfo("COM1", "38400"), "", "3F8:4=fd:3"},
        {"COM1 moved by the port file", "DOOR.SYS", DoorSys("COM1:"), "2E8\r\n5\r\n", "2E8:5=fd:3"},
        {"telnet on the line", "DOOR.SYS", DoorSys("COM1:"), "", "3F8:4=fd:3,telnet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("lectern-drop", ScratchDir::Enter::Yes);
        ASSERT_TRUE(dir.Made());
        CopySample(dir);
        // Written after the sample is copied, so that a file of the same name there cannot replace
        // it.
        dir.Put(c.dropName, c.drop);
        if (!c.portFile.empty())
            dir.Put("LECTERN.IRQ", c.portFile);
        // The door's first words to a caller are its terminal query, ESC [6n.
        ProgramRun run = RunLectern(dir.Path, {c.dropName}, c.serial, "\x1b[6n");
        EXPECT_EQ(run.Exit, 0) << run.Console;
        EXPECT_NE(run.Caller.find("\x1b[6n"), std::string::npos) << run.Caller;
        EXPECT_EQ(run.Console.find("failing"), std::string::npos) << run.Console;
    }
}

// No hang-up text is given, so the program has to end the call by itself. A corrupt port or rate
// in DORINFO exits with 0, so the 2 cannot come from those.
TEST(DropFileProgram, NoTimeLeftEndsTheCallAsTimeUsedUp)
{
    ScratchDir dir("lectern-drop", ScratchDir::Enter::Yes);
    ASSERT_TRUE(dir.Made());
    CopySample(dir);
    dir.Put("DORINFO1.DEF", Dorinfo("COM1", "2400 BAUD,N,8,1", "0"));
    ProgramRun run = RunLectern(dir.Path, {"DORINFO1.DEF"}, "3F8:4=fd:3");
    EXPECT_EQ(run.Exit, 2) << run.Console;
}

}   // namespace
