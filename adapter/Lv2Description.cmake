# Mends the description that JUCE's LV2 helper writes into the bundle, run right after it:
#   BUNDLE  the .lv2 directory; URI  the plug-in's URI; EMAIL  the maker's address;
#   PRESET_LABEL  the label of the bundle's one preset.
# The helper writes the address as a relative IRI (hosts resolve it to a file path), labels the
# preset with the empty program name, and uses a property for the program it never defines.
# Each mend must find what it mends: a JUCE whose output differs fails the build rather than
# ship a description mended by half.
cmake_minimum_required(VERSION 3.25)
foreach(var BUNDLE URI EMAIL PRESET_LABEL)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "Lv2Description.cmake: ${var} is not set")
  endif()
endforeach()

function(mend file from to)
  file(READ "${file}" text)
  string(FIND "${text}" "${to}" done)
  if(NOT done EQUAL -1)
    return()
  endif()
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "Lv2Description.cmake: ${file} does not hold ${from}")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  file(WRITE "${file}" "${text}")
endfunction()

mend("${BUNDLE}/dsp.ttl" "foaf:mbox <${EMAIL}>" "foaf:mbox <mailto:${EMAIL}>")
mend("${BUNDLE}/manifest.ttl" "rdfs:label \"\" ;" "rdfs:label \"${PRESET_LABEL}\" ;")
# The preset's state selects its program through this property, with a whole number.
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "state:state [ <${URI}:Program>" used)
if(used EQUAL -1)
  message(FATAL_ERROR "Lv2Description.cmake: ${BUNDLE}/manifest.ttl has no preset selecting a program")
endif()
string(FIND "${manifest}" "<${URI}:Program>\n\ta rdf:Property" defined)
if(defined EQUAL -1)
  file(APPEND "${BUNDLE}/manifest.ttl"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n"
    "<${URI}:Program>\n"
    "\ta rdf:Property ;\n"
    "\trdfs:label \"program\" ;\n"
    "\trdfs:comment \"Index of the program that a preset selects.\" ;\n"
    "\trdfs:range xsd:int .\n")
endif()
