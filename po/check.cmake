# Checks the translations against the sources: cmake -DTEMPLATE=<built .pot> -DPO_DIR=<po>
#   -DMSGFMT=… -DMSGCMP=… -P check.cmake
# Fails when the committed template differs from the one the build extracted (beyond its
# date: run the update-po target), or when a catalog does not compile or lacks a
# translation of a text in the template.
file(READ ${TEMPLATE} built)
file(READ ${PO_DIR}/quolta-desktop.pot committed)
foreach(var built committed)
  string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" ${var} "${${var}}")
endforeach()
if(NOT built STREQUAL committed)
  message(FATAL_ERROR "po/quolta-desktop.pot is out of date with the sources: build the update-po target, "
                      "then translate the new texts in each po/<lang>.po")
endif()
file(STRINGS ${PO_DIR}/LINGUAS languages REGEX "^[a-zA-Z_@]+$")
foreach(lang IN LISTS languages)
  execute_process(COMMAND ${MSGFMT} --check --output-file=/dev/null ${PO_DIR}/${lang}.po RESULT_VARIABLE compiled)
  if(NOT compiled EQUAL 0)
    message(FATAL_ERROR "po/${lang}.po does not compile")
  endif()
  # Untranslated and fuzzy entries count as missing.
  execute_process(COMMAND ${MSGCMP} ${PO_DIR}/${lang}.po ${TEMPLATE} RESULT_VARIABLE complete)
  if(NOT complete EQUAL 0)
    message(FATAL_ERROR "po/${lang}.po lacks translations of texts in the template")
  endif()
endforeach()
