# The interface texts: nine main tables (assets/i18n/main/<code>.json), embedded
# as quillfen_i18n_main_<code>, and the combined table, one JSON document with
# the nine languages as members, generated from assets/i18n/extra/<code>.json
# and embedded as quillfen_i18n_extra.
set(QUILLFEN_LANGUAGES de en es fr it ja ko pt zh)

function(quillfen_embed_texts target)
  set(extra_inputs "")
  foreach(code ${QUILLFEN_LANGUAGES})
    quillfen_embed(TARGET ${target} NAME quillfen_i18n_main_${code}
                   FILE "${QUILLFEN_ROOT}/assets/i18n/main/${code}.json")
    list(APPEND extra_inputs "${QUILLFEN_ROOT}/assets/i18n/extra/${code}.json")
  endforeach()
  set(combined "${CMAKE_CURRENT_BINARY_DIR}/i18n_extra.json")
  add_custom_command(
    OUTPUT "${combined}"
    COMMAND ${CMAKE_COMMAND} "-DLANGS=${QUILLFEN_LANGUAGES}"
            -DDIR=${QUILLFEN_ROOT}/assets/i18n/extra -DOUT=${combined}
            -P "${QUILLFEN_ROOT}/cmake/i18n_combine.cmake"
    DEPENDS ${extra_inputs} "${QUILLFEN_ROOT}/cmake/i18n_combine.cmake"
    VERBATIM)
  quillfen_embed(TARGET ${target} NAME quillfen_i18n_extra FILE "${combined}")
endfunction()
