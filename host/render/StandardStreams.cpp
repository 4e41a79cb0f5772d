#include "StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ombrelo_render {

namespace {

bool closed[STDERR_FILENO + 1] = {};

} // namespace

bool openClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closed[fd] = true;
        // Those below it being open, the lowest number free is this one.
        if (::open("/dev/null", O_RDWR) != fd) return false;
    }
    return true;
}

bool closedAtStart(int fd) { return fd >= STDIN_FILENO && fd <= STDERR_FILENO && closed[fd]; }

} // namespace ombrelo_render
