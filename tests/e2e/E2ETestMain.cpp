// JUCE's message manager lives for the whole run, on the main thread, as in a host.
// Nothing here needs a display: no editor is ever opened.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace {

class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { _juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { _juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> _juce;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
    return RUN_ALL_TESTS();
}
