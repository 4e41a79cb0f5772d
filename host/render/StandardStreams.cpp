#include "StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ombrelo_render {

bool openClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Those below it being open, the lowest number free is this one.
        if (::open("/dev/null", O_RDWR) != fd) return false;
    }
    return true;
}

} // namespace ombrelo_render
