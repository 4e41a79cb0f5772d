#pragma once
// The plug-in's identity, exported under plain C names for the plug-in host to query.
#include <cstdint>

#define VESK_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {
VESK_PLUGIN_EXPORT const char* JuceStatic_Plugin_Name();
VESK_PLUGIN_EXPORT std::int32_t JuceStatic_Plugin_Code();
VESK_PLUGIN_EXPORT std::int32_t JuceStatic_Plugin_VersionCode();
VESK_PLUGIN_EXPORT const char* JuceStatic_Plugin_VersionString();
VESK_PLUGIN_EXPORT const char* JuceStatic_Plugin_Manufacturer();
VESK_PLUGIN_EXPORT const char* JuceStatic_Plugin_ManufacturerWebsite();
VESK_PLUGIN_EXPORT const char* JuceStatic_Plugin_ManufacturerEmail();
VESK_PLUGIN_EXPORT std::int32_t JuceStatic_Plugin_ManufacturerCode();
}
