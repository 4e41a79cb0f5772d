// The whole graph against its recorded output: a short bass phrase with a rest, under two
// parameter sets at two sample rates. It guards the sound against accidental change; the
// signal tests say what the sound should be.
//
// When a change to the sound is meant, record it anew and commit the files with it:
//   OMBRELO_UPDATE_GOLDEN=1 build/tests/patch_tests --gtest_filter='GraphGolden.*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DspRig.h"

namespace dsp_test {
namespace {

constexpr const char* UpdateVariable = "OMBRELO_UPDATE_GOLDEN";
constexpr double Tolerance = 1e-7; // the files keep nine significant digits

bool updating()
{
    const char* v = std::getenv(UpdateVariable);
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// A plucked note: a 5 ms attack, then a decay of 150 ms, with falling harmonics.
void pluck(std::vector<double>& x, double sampleRate, double startSeconds, double seconds, double f)
{
    const Index begin = static_cast<Index>(startSeconds * sampleRate);
    const Index n = static_cast<Index>(seconds * sampleRate);
    for (Index i = 0; i < n; i++) {
        const double t = static_cast<double>(i) / sampleRate;
        const double envelope = std::min(t / 0.005, 1.0) * std::exp(-t / 0.15);
        double v = 0;
        for (int k = 1; k <= 4; k++) {
            v += std::sin(2 * Pi * f * k * t) / k;
        }
        x[begin + i] = 0.5 * envelope * v;
    }
}

// 98 Hz for 220 ms, 100 ms of rest, 73.4 Hz for 130 ms.
std::vector<double> phrase(double sampleRate)
{
    std::vector<double> x(static_cast<Index>(0.45 * sampleRate), 0.0);
    pluck(x, sampleRate, 0, 0.22, 98);
    pluck(x, sampleRate, 0.32, 0.13, 73.4);
    return x;
}

struct Recording {
    const char* name;
    bool defaults; // the patch's initial values, or the set below
    double sampleRate;
    Index blockSize;
    Index keepEvery; // every this many samples of output 0 is kept, about 2.8 kHz
};

void applyWideSet(Rig<Patch>& rig)
{
    rig.set(Dry, 0.25);
    rig.set(SubMix, 0.8);
    rig.set(Range, 0.9);
    rig.set(Sub1, 0.4);
    rig.set(Sub2, 0.9);
    rig.set(Wave, 1);
    rig.set(LowPassFilter, 0.7);
    rig.set(HighPassFilter, 0.3);
    rig.set(InstrumentRange, 1);
}

std::vector<double> render(const Recording& r)
{
    Rig<Patch> rig(r.sampleRate, r.blockSize);
    if (!r.defaults) {
        applyWideSet(rig);
    }
    std::vector<double> out0, out1;
    rig.render(phrase(r.sampleRate), out0, out1, r.blockSize);
    std::vector<double> kept;
    for (Index i = 0; i < out0.size(); i += r.keepEvery) {
        kept.push_back(out0[i]);
    }
    return kept;
}

std::string pathOf(const Recording& r) { return std::string(OMBRELO_GOLDEN_DIR) + "/" + r.name + ".txt"; }

bool read(const std::string& path, std::vector<double>& values)
{
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') {
            values.push_back(std::strtod(line.c_str(), nullptr));
        }
    }
    return true;
}

void write(const std::string& path, const Recording& r, const std::vector<double>& values)
{
    std::ofstream out(path);
    out << "# Patch output 0 for the golden phrase, " << (r.defaults ? "initial parameter values" : "the wide set")
        << ", " << r.sampleRate << " Hz, blocks of " << r.blockSize << ", one sample in " << r.keepEvery
        << ". Written by " << UpdateVariable << "=1 patch_tests --gtest_filter='GraphGolden.*'\n";
    char text[32];
    for (double v : values) {
        std::snprintf(text, sizeof text, "%.9g\n", v);
        out << text;
    }
}

TEST(GraphGolden, ThePhraseSoundsAsRecorded)
{
    const Recording recordings[] = {
        {"graph_initial_44100", true, 44100, 512, 16},
        {"graph_initial_96000", true, 96000, 1024, 32},
        {"graph_wide_44100", false, 44100, 256, 16},
        {"graph_wide_96000", false, 96000, 480, 32},
    };
    const std::string hint = std::string("If the change to the sound is meant, record it anew with ") + UpdateVariable +
                             "=1 patch_tests --gtest_filter='GraphGolden.*' and commit the files.";
    for (const Recording& r : recordings) {
        const std::vector<double> now = render(r);
        const std::string path = pathOf(r);
        if (updating()) {
            write(path, r, now);
            continue;
        }
        std::vector<double> recorded;
        if (!read(path, recorded)) {
            ADD_FAILURE() << "no recording at " << path << ". " << hint;
            continue;
        }
        ASSERT_EQ(now.size(), recorded.size()) << r.name << ": " << hint;
        Index differing = 0, first = 0;
        double largest = 0;
        for (Index i = 0; i < now.size(); i++) {
            const double d = std::fabs(now[i] - recorded[i]);
            if (!(d <= Tolerance)) {
                first = differing == 0 ? i : first;
                differing++;
                largest = std::max(largest, d);
            }
        }
        EXPECT_EQ(differing, 0u) << r.name << ": " << differing << " of " << now.size()
                                 << " kept samples differ, the largest by " << largest << ", the first at "
                                 << first * r.keepEvery << " (" << now[first] << ", recorded " << recorded[first]
                                 << "). " << hint;
    }
    if (updating()) {
        GTEST_SKIP() << "recorded anew in " << OMBRELO_GOLDEN_DIR;
    }
}

} // namespace
} // namespace dsp_test
