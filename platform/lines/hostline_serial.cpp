// A host serial device (or pseudo-terminal) as the UART's line: raw termios, the
// divisor's rate, the real DTR/RTS and modem status lines.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include "platform/lines/hostline_fd.h"
#include "platform/lines/serial_rate.h"

namespace {

// Opens a serial device in raw mode and hands it to the I/O machinery of FdLine, supplying the
// parts that differ for real hardware. OpenSerialLine saves the device's settings before changing
// them, and CloseHost puts them back at the end. A rate change first tries the exact rate, then
// the nearest entry of this table.
struct StandardSpeed {
    uint32_t Rate;
    speed_t Code;
};
constexpr StandardSpeed StandardSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// Linear search with a strict comparison, so a tie keeps the slower speed: 14400 lies 4800 from
// both 9600 and 19200 and gives B9600. The distance is taken larger minus smaller because the
// rates are unsigned.
speed_t NearestSpeed(uint32_t rate)
{
    const StandardSpeed* best = &StandardSpeeds[0];
    for (const StandardSpeed& s : StandardSpeeds) {
        uint32_t distance = s.Rate > rate ? s.Rate - rate : rate - s.Rate;
        uint32_t bestDistance = best->Rate > rate ? best->Rate - rate : rate - best->Rate;
        if (distance < bestDistance)
            best = &s;
    }
    return best->Code;
}

class SerialLine final : public FdLine {
  public:
    SerialLine(int fd, const termios& saved, const EndpointOptions& options)
        : FdLine(fd, fd, FdLineOptions{options.Telnet, false, options.Utf8}), Saved(saved)
    {
    }
    ~SerialLine() override
    {
        // Both calls belong here, not only in the base destructor: by then the overrides and Saved
        // are gone, and CloseHost could not restore the device.
        Stop();
        FinishHost();
    }

    void SetRate(uint32_t bitsPerSecond) override
    {
        // A rate of 0 leaves the device as it is; B0 would mean hang up to termios.
        if (bitsPerSecond == 0 || SetExactSerialRate(InFd, bitsPerSecond))
            return;
        // Start from the device's present settings, so that only the speeds change and raw mode
        // stays.
        termios settings;
        if (tcgetattr(InFd, &settings) != 0)
            return;
        speed_t code = NearestSpeed(bitsPerSecond);
        cfsetispeed(&settings, code);
        cfsetospeed(&settings, code);
        tcsetattr(InFd, TCSANOW, &settings);
    }

  protected:
    bool ReadHostModemLines(ModemLines& lines) override
    {
        int bits = 0;
        // A pseudo-terminal has no modem lines and fails here; the base class then takes DCD, CTS
        // and DSR as on.
        if (ioctl(InFd, TIOCMGET, &bits) != 0)
            return false;
        lines.Dcd = bits & TIOCM_CAR;
        lines.Cts = bits & TIOCM_CTS;
        lines.Dsr = bits & TIOCM_DSR;
        lines.Ri = bits & TIOCM_RNG;
        return true;
    }
    void WriteHostControl(bool dtr, bool rts) override
    {
        int dtrBit = TIOCM_DTR;
        int rtsBit = TIOCM_RTS;
        // TIOCMBIS and TIOCMBIC touch only the bits named, so each line changes without disturbing
        // the other.
        ioctl(InFd, dtr ? TIOCMBIS : TIOCMBIC, &dtrBit);
        ioctl(InFd, rts ? TIOCMBIS : TIOCMBIC, &rtsBit);
    }
    void CloseHost() override
    {
        // Must come before the close, while the descriptor still names the device. InFd and OutFd
        // are the same here, so one close is enough.
        tcsetattr(InFd, TCSANOW, &Saved);
        close(InFd);
    }

  private:
    const termios Saved;
};

}   // namespace

std::unique_ptr<HostLine> OpenSerialLine(std::string_view path, const EndpointOptions& options,
                                         std::string& error)
{
    std::string name(path);
    // O_NONBLOCK only for the open itself, which would otherwise wait for carrier.
    int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "endpoint \"" + name + "\": " + std::strerror(errno);
        return nullptr;
    }
    termios saved;
    if (tcgetattr(fd, &saved) != 0) {
        // The message is built before close, which may overwrite errno.
        error = "endpoint \"" + name + "\": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    termios raw = saved;
    cfmakeraw(&raw);
    // CLOCAL: reads and writes never wait for carrier; DCD is still read with TIOCMGET.
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~tcflag_t(HUPCL);   // the modem keeps the call when we stop
    // With VTIME 0, a blocking read returns as soon as one byte is there.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        error = "endpoint \"" + name + "\": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<SerialLine>(fd, saved, options);
}
