// Test support: the built door (or tool) run as a BBS runs it, in a directory of its own,
// with the caller's line inherited as fd 3 and its console on pipes; the test plays the
// caller and the sysop, waiting for what each end shows (with a generous bound).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

class DoorRun {
  public:
    // `lineFd`, when not -1, becomes the program's fd 3, or its standard input and output
    // with `lineOnStdio` (its console output then is lost). Every entry of `env` is set
    // (an empty value unsets the variable).
    DoorRun(const std::string& program, const std::string& dir,
            const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            int lineFd = -1, bool lineOnStdio = false)
    {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (lineFd >= 0 && lineOnStdio) {
                dup2(lineFd, 0);
                dup2(lineFd, 1);
            } else if (lineFd >= 0) {
                dup2(lineFd, 3);
            }
            for (int fd = lineFd >= 0 ? 4 : 3; fd < 256; ++fd)
                close(fd);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            for (const auto& [name, value] : env) {
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        Stdin = in[1];
        Stdout = out[0];
        Stderr = err[0];
    }
    ~DoorRun()
    {
        if (Pid > 0 && !Exited) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        for (int fd : {Stdin, Stdout, Stderr, Caller})
            if (fd >= 0)
                close(fd);
    }
    DoorRun(const DoorRun&) = delete;
    DoorRun& operator=(const DoorRun&) = delete;

    // The test's end of the caller's line, read and written by the waits below.
    void SetCaller(int fd) { Caller = fd; }

    // Each wait looks only at what came after the text the last wait on that end found,
    // so a screen drawn again is waited for again.
    bool WaitCaller(const std::string& text) { return WaitFor(CallerSeen, text, CallerMark); }
    // The same within `bound`, for a test that acts again when the text does not come.
    bool WaitCaller(const std::string& text, std::chrono::seconds bound)
    {
        return WaitFor(CallerSeen, text, CallerMark, bound);
    }
    bool WaitConsole(const std::string& text) { return WaitFor(ConsoleSeen, text, ConsoleMark); }
    void SendCaller(const std::string& bytes) { WriteAll(Caller, bytes); }
    void SendConsole(const std::string& bytes) { WriteAll(Stdin, bytes); }

    // Waits for the program to end, reading everything it still writes; its exit code, or
    // 128 + the signal.
    int Finish()
    {
        auto deadline = std::chrono::steady_clock::now() + Bound;
        while ((Stdout >= 0 || Stderr >= 0 || Caller >= 0) &&
               std::chrono::steady_clock::now() < deadline)
            Pump(deadline);
        int status = 0;
        if (waitpid(Pid, &status, 0) != Pid)
            return -1;
        Exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string CallerSeen;
    std::string ConsoleSeen;
    std::string ErrorSeen;
    pid_t Pid = -1;

  private:
    static constexpr std::chrono::seconds Bound{60};

    bool WaitFor(const std::string& seen, const std::string& text, size_t& mark,
                 std::chrono::seconds bound = Bound)
    {
        auto deadline = std::chrono::steady_clock::now() + bound;
        size_t found;
        while ((found = seen.find(text, mark)) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !Pump(deadline))
                break;
        }
        found = seen.find(text, mark);
        if (found == std::string::npos)
            return false;
        mark = found + text.size();
        return true;
    }

    // Reads what is there on any end; false once every end is closed.
    bool Pump(std::chrono::steady_clock::time_point deadline)
    {
        pollfd fds[3];
        std::string* into[3];
        int* owner[3];
        nfds_t n = 0;
        auto add = [&](int& fd, std::string& text) {
            if (fd < 0)
                return;
            fds[n] = {fd, POLLIN, 0};
            into[n] = &text;
            owner[n] = &fd;
            ++n;
        };
        add(Stdout, ConsoleSeen);
        add(Stderr, ErrorSeen);
        add(Caller, CallerSeen);
        if (n == 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int ready = poll(fds, n, left.count() > 0 ? int(left.count()) : 0);
        if (ready <= 0)
            return ready == 0 ? true : errno == EINTR;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, size_t(got));
                continue;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            close(*owner[i]);   // the end is closed (EIO on a pty whose slave is gone)
            *owner[i] = -1;
        }
        return true;
    }

    static void WriteAll(int fd, const std::string& bytes)
    {
        size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += size_t(n);
            else if (n < 0 && errno != EINTR)
                return;
        }
    }

    size_t CallerMark = 0;
    size_t ConsoleMark = 0;
    int Stdin = -1;
    int Stdout = -1;
    int Stderr = -1;
    int Caller = -1;
    bool Exited = false;
};
