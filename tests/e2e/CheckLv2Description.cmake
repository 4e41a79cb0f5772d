# The built LV2 bundle's description as a validator and a Turtle reader see it:
#   BUNDLE  the .lv2 directory; URI  the plug-in's URI; SPECS  the directories holding the
#   LV2 vocabulary bundles (lv2-dev's), ':'-separated as in LV2_PATH; other plug-in bundles
#   there are passed over; SORDI and SORD_VALIDATE  the two tools (sordi's).
# The maker's address is a mailto: IRI, the one preset has a label, and the property its state
# uses is defined and labelled. (The validator's other complaints are about what JUCE's helper
# writes for every plug-in: the doap terms on an lv2:Plugin, and two ui.ttl extension entries.)
cmake_minimum_required(VERSION 3.25)
if(URI STREQUAL "")
  message(FATAL_ERROR "URI is not set")
endif()
foreach(var BUNDLE SORDI SORD_VALIDATE)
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

# The vocabulary: the bundles whose manifest declares an LV2 vocabulary class or an OWL
# ontology, and no plug-in. Whatever other plug-ins a machine has installed beside them, with their own
# faults, is not ours to judge.
set(vocabulary_files "")
string(REPLACE ":" ";" vocabulary_dirs "${SPECS}")
foreach(dir IN LISTS vocabulary_dirs)
  file(GLOB manifests "${dir}/*.lv2/manifest.ttl")
  foreach(manifest IN LISTS manifests)
    execute_process(COMMAND "${SORDI}" "file://${manifest}" RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET)
    set(type "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>")
    # The class URIs as the LV2 and OWL vocabularies name them.
    set(vocabulary_classes "http://lv2plug.in/ns/lv2core#Specification|http://www.w3.org/2002/07/owl#Ontology")
    if(rc EQUAL 0
       AND text MATCHES "${type} <(${vocabulary_classes})>"
       AND NOT text MATCHES "${type} <http://lv2plug.in/ns/lv2core#Plugin>")
      get_filename_component(vocabulary "${manifest}" DIRECTORY)
      file(GLOB_RECURSE files "${vocabulary}/*.ttl")
      list(APPEND vocabulary_files ${files})
    endif()
  endforeach()
endforeach()
if(NOT vocabulary_files MATCHES "/core\\.lv2/lv2core\\.ttl")
  message(FATAL_ERROR "no LV2 core vocabulary under '${SPECS}' (it comes with Debian's lv2-dev package)")
endif()

# The validator's complaints, one entry each: its message, then the statement's subject,
# predicate and object. Its numbered names for anonymous nodes (b12) change with the files
# read, so they are compared as one.
function(complaints report out)
  string(REPLACE ";" "<semicolon>" report "${report}")
  string(REPLACE "[" "<open>" report "${report}")
  string(REPLACE "]" "<close>" report "${report}")
  string(REPLACE "\n" ";" lines "${report}")
  set(entries "")
  set(entry "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(error|warning): ")
      if(NOT entry STREQUAL "")
        list(APPEND entries "${entry}")
      endif()
      set(entry "${line}")
    elseif(NOT entry STREQUAL "" AND line MATCHES "^ +(.*)$")
      set(term "${CMAKE_MATCH_1}")
      if(term MATCHES "^b[0-9]+$")
        set(term "_:")
      endif()
      string(APPEND entry " | ${term}")
    endif()
  endforeach()
  if(NOT entry STREQUAL "")
    list(APPEND entries "${entry}")
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

function(validate out)
  execute_process(COMMAND "${SORD_VALIDATE}" ${ARGN} OUTPUT_VARIABLE report ERROR_VARIABLE report)
  string(FIND "${report}" "Found " summary)
  if(summary EQUAL -1)
    message(FATAL_ERROR "the validator did not run:\n${report}")
  endif()
  complaints("${report}" entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# Ours are the complaints that our two files bring: those about the vocabulary alone are not.
validate(alone ${vocabulary_files})
validate(with_ours ${vocabulary_files} "${BUNDLE}/manifest.ttl" "${BUNDLE}/dsp.ttl")
set(ours "")
foreach(entry IN LISTS with_ours)
  list(FIND alone "${entry}" at)
  if(at EQUAL -1)
    list(APPEND ours "${entry}")
  else()
    list(REMOVE_AT alone ${at})
  endif()
endforeach()
foreach(complaint "Use of undefined property" "has no label" "Use of undefined class")
  foreach(entry IN LISTS ours)
    if(entry MATCHES "${complaint}")
      string(APPEND failures "the validator reports: ${entry}\n")
    endif()
  endforeach()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${BUNDLE}:\n${failures}")
endif()
message(STATUS "LV2 description: address, preset label and program property are valid")
