/*
 * Keeps the screen quiet for short renders. update draws nothing in the first 2 s after
 * construction and then at most every 100 ms. Each draw returns to the start of the line with \r,
 * and finish ends the line only if something was shown.
 */
#include "Progress.h"

#include <cstdio>

namespace ombrelo_render {

namespace {
constexpr auto kShowAfter = std::chrono::seconds(2);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kWidth = 40;
} // namespace

Progress::Progress(std::uint64_t total) : _total(total) {}

void Progress::update(std::uint64_t done) {
    const auto now = Clock::now();
    if (now - _start < kShowAfter || now - _lastDraw < kRedrawEvery) return;
    _lastDraw = now;
    draw(done);
}

void Progress::draw(std::uint64_t done) {
    // A total of zero counts as full. 250 of 1000 fills 10 of the 40 cells and shows 25%.
    const double fraction = _total == 0 ? 1.0 : double(done) / double(_total);
    const int filled = static_cast<int>(fraction * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
    _shown = true;
}

void Progress::finish() {
    if (!_shown) return;
    draw(_total);
    std::fputc('\n', stderr);
}

} // namespace ombrelo_render
