# The built LV2 bundle's description as a validator and a Turtle reader see it:
#   BUNDLE  the .lv2 directory; URI  the plug-in's URI; SPECS  a directory of the LV2
#   vocabulary bundles (lv2-dev's); SORDI and SORD_VALIDATE  the two tools (sordi's).
# The maker's address is a mailto: IRI, the one preset has a label, and the property its state
# uses is defined and labelled. (The validator's other complaints are about what JUCE's helper
# writes for every plug-in: the doap terms on an lv2:Plugin, and two ui.ttl extension entries.)
cmake_minimum_required(VERSION 3.25)
if(URI STREQUAL "")
  message(FATAL_ERROR "URI is not set")
endif()
foreach(var BUNDLE SPECS SORDI SORD_VALIDATE)
  if(NOT EXISTS "${${var}}")
    message(FATAL_ERROR "${var} is missing: '${${var}}' (the tools come with Debian's sordi package)")
  endif()
endforeach()

set(failures "")

function(triples file out)
  execute_process(COMMAND "${SORDI}" "file://${BUNDLE}/${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE text
                  ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${file} is not valid Turtle: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

triples(dsp.ttl dsp)
if(NOT dsp MATCHES "<http://xmlns.com/foaf/0.1/mbox> <mailto:[^>@]+@[^>]+>")
  string(APPEND failures "the maintainer's foaf:mbox is not a mailto: address\n")
endif()

triples(manifest.ttl manifest)
string(REGEX MATCH "<${URI}:preset1> <http://www.w3.org/2000/01/rdf-schema#label> \"([^\"]*)\"" label "${manifest}")
if("${label}" STREQUAL "" OR "${CMAKE_MATCH_1}" STREQUAL "")
  string(APPEND failures "the preset has no label, or an empty one\n")
endif()

file(GLOB_RECURSE spec_files "${SPECS}/*.ttl")
execute_process(COMMAND "${SORD_VALIDATE}" ${spec_files} "${BUNDLE}/manifest.ttl" "${BUNDLE}/dsp.ttl"
                OUTPUT_VARIABLE report ERROR_VARIABLE report)
foreach(complaint "Use of undefined property" "has no label" "Use of undefined class")
  string(FIND "${report}" "${complaint}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "the validator reports: ${complaint}\n")
  endif()
endforeach()
string(FIND "${report}" "Found " summary)
if(summary EQUAL -1)
  message(FATAL_ERROR "the validator did not run:\n${report}")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${BUNDLE}:\n${failures}")
endif()
message(STATUS "LV2 description: address, preset label and program property are valid")
