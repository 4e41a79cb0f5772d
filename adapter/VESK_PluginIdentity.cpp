/*
 * Exports the plug-in's name, codes, version and manufacturer details under plain C names. Each
 * function returns the matching JucePlugin_ macro from the build. The numeric codes are cast to a
 * signed 32-bit integer.
 */
#include "VESK_PluginIdentity.h"

// The values come from the build (juce_add_plugin), so the plug-in formats and these agree.
extern "C" {
const char* JuceStatic_Plugin_Name() { return JucePlugin_Name; }
std::int32_t JuceStatic_Plugin_Code() { return static_cast<std::int32_t>(JucePlugin_PluginCode); }
std::int32_t JuceStatic_Plugin_VersionCode() { return static_cast<std::int32_t>(JucePlugin_VersionCode); }
const char* JuceStatic_Plugin_VersionString() { return JucePlugin_VersionString; }
const char* JuceStatic_Plugin_Manufacturer() { return JucePlugin_Manufacturer; }
const char* JuceStatic_Plugin_ManufacturerWebsite() { return JucePlugin_ManufacturerWebsite; }
const char* JuceStatic_Plugin_ManufacturerEmail() { return JucePlugin_ManufacturerEmail; }
std::int32_t JuceStatic_Plugin_ManufacturerCode() { return static_cast<std::int32_t>(JucePlugin_ManufacturerCode); }
}
