#pragma once
// A progress bar on standard error, shown only once a render has taken a while.
#include <chrono>
#include <cstdint>

namespace ombrelo_render {

class Progress {
public:
    explicit Progress(std::uint64_t total);
    void update(std::uint64_t done);
    void finish();

private:
    void draw(std::uint64_t done);

    using Clock = std::chrono::steady_clock;
    const std::uint64_t _total;
    const Clock::time_point _start = Clock::now();
    Clock::time_point _lastDraw{};
    bool _shown = false;
};

} // namespace ombrelo_render
