// Any line rate on a serial device: termios2 with BOTHER. Apart from the rest of the
// serial line because the kernel's termios2 header cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include "platform/lines/serial_rate.h"

bool SetExactSerialRate(int fd, uint32_t bitsPerSecond)
{
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag &= ~tcflag_t(CBAUD);
    settings.c_cflag |= BOTHER;
    settings.c_cflag &= ~tcflag_t(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    settings.c_ispeed = bitsPerSecond;
    settings.c_ospeed = bitsPerSecond;
    if (ioctl(fd, TCSETS2, &settings) != 0)
        return false;
    // Some drivers take BOTHER and quietly pick a rate of their own; then the caller
    // falls back to the nearest standard speed.
    struct termios2 check;
    if (ioctl(fd, TCGETS2, &check) != 0)
        return false;
    return check.c_ospeed == bitsPerSecond;
}

bool GetSerialRate(int fd, uint32_t& bitsPerSecond)
{
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    bitsPerSecond = settings.c_ospeed;
    return true;
}
