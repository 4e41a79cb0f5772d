# ombrelo_juce: the JUCE modules compiled once per build, linked by the plug-in's shared
# code (and so its formats), the render tool and the end-to-end host, instead of each
# compiling its own copy. Its configuration is PUBLIC so that every source reading the
# module headers agrees with the compiled modules. The plug-in client code stays in the
# plug-in targets, where JUCE's plug-in defines apply.
add_library(ombrelo_juce STATIC)

find_package(PkgConfig REQUIRED)
# Debian's JUCE is built against the system codec libraries instead of its bundled copies.
# GLOBAL: the programs that link ombrelo_juce live in other folders.
pkg_check_modules(OMBRELO_CODECS REQUIRED IMPORTED_TARGET GLOBAL flac vorbisenc vorbisfile vorbis ogg)

# The modules' sources are compiled here (PRIVATE); users get their headers, definitions
# and link libraries, but not their sources again.
set(OMBRELO_JUCE_MODULES
  juce::juce_audio_utils
  juce::juce_audio_processors
  juce::juce_audio_formats
  juce::juce_gui_basics)
target_link_libraries(ombrelo_juce
  PRIVATE ${OMBRELO_JUCE_MODULES}
  # Debian's JUCE takes the image codecs from the system; JUCE links them to each program, but
  # they must follow these modules on the link line.
  PUBLIC juce::juce_recommended_config_flags PkgConfig::OMBRELO_CODECS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
foreach(module IN LISTS OMBRELO_JUCE_MODULES)
  target_include_directories(ombrelo_juce INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(ombrelo_juce INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(ombrelo_juce INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_OPTIONS>)
endforeach()

target_compile_definitions(ombrelo_juce PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  # The end-to-end host loads the built plug-ins with JUCE's own hosting. The plug-in carries
  # the hosting code unused; its VST3 wrapper then takes the SDK from the modules (JUCE's
  # headers-only switch), so the wrapper must see these too.
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LV2=1)
# Hidden as in JUCE's own shared code: a plug-in binary exports only its entry points, so two
# plug-ins in one host process, or a plug-in in a JUCE host, never bind each other's JUCE.
set_target_properties(ombrelo_juce PROPERTIES
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN TRUE)
# The one plug-in define a module reads outside the wrappers: the name screen readers announce.
target_compile_definitions(ombrelo_juce PRIVATE JucePlugin_Name="$<TARGET_PROPERTY:Ombrelo,JUCE_PLUGIN_NAME>")
# JUCE's modules carry line tables only (our own code keeps full debug information):
# backtraces and sanitizer reports keep file and line, while the modules' objects, and every
# program that links them, shrink to about a third: less to write and to link per build.
target_compile_options(ombrelo_juce PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
