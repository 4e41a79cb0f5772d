/*
 * Move-only: a moved-from Descriptor holds -1 and closes nothing, while move assignment swaps, so
 * the descriptor it held is closed when the other object is destroyed.
 */
#pragma once
// A file descriptor that is closed with its owner.
#include <unistd.h>

#include <utility>

namespace ombrelo_render {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor()
    {
        // Any error from close is not reported.
        if (_fd >= 0) ::close(_fd);
    }
    Descriptor(Descriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(_fd, other._fd);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }

private:
    int _fd = -1;
};

} // namespace ombrelo_render
