# Mends the description that JUCE's LV2 helper writes into the bundle, run right after it:
#   BUNDLE  the .lv2 directory; URI  the plug-in's URI; EMAIL  the maker's address.
# The helper writes the address as a relative IRI (hosts resolve it to a file path), lists a
# preset for every program, the nameless one of a plug-in without a preset list too, and uses a
# property for the program it never defines. That program is selected quietly, so that a host
# selecting it right after restoring a session keeps the restored state: listed, it would be a
# preset that does nothing, so the bundle lists no such preset.
# Each mend must find what it mends: a JUCE whose output differs fails the build rather than
# ship a description mended by half.
cmake_minimum_required(VERSION 3.25)
foreach(var BUNDLE URI EMAIL)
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
string(CONCAT nameless "<${URI}:preset1>\n\ta pset:Preset ;\n\tlv2:appliesTo <${URI}> ;\n\trdfs:label \"\" ;\n"
                      "\tstate:state [ <${URI}:Program> \"0\"^^xsd:int ; ] .\n\n")
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "${nameless}" at)
if(NOT at EQUAL -1)
  string(REPLACE "${nameless}" "" manifest "${manifest}")
  file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
endif()
if(manifest MATCHES "rdfs:label \"\"")
  message(FATAL_ERROR "Lv2Description.cmake: ${BUNDLE}/manifest.ttl holds a nameless preset of another form")
endif()
# The presets left select their programs through this property, with a whole number.
string(FIND "${manifest}" "state:state [ <${URI}:Program>" used)
string(FIND "${manifest}" "<${URI}:Program>\n\ta rdf:Property" defined)
if(NOT used EQUAL -1 AND defined EQUAL -1)
  file(APPEND "${BUNDLE}/manifest.ttl"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n"
    "<${URI}:Program>\n"
    "\ta rdf:Property ;\n"
    "\trdfs:label \"program\" ;\n"
    "\trdfs:comment \"Index of the program that a preset selects.\" ;\n"
    "\trdfs:range xsd:int .\n")
endif()
