# quillfen_embed(TARGET <lib> NAME <symbol> FILE <path>)
# Compiles a file into the program as a byte array, reachable as
#   extern "C" const unsigned char <symbol>[]; extern "C" const unsigned long <symbol>_size;
# The file is regenerated whenever the source file changes.
function(quillfen_embed)
  cmake_parse_arguments(E "" "TARGET;NAME;FILE" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${E_NAME}.c")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${E_FILE} -DOUT=${out} -DNAME=${E_NAME}
            -P "${QUILLFEN_ROOT}/cmake/embed_file.cmake"
    DEPENDS "${E_FILE}" "${QUILLFEN_ROOT}/cmake/embed_file.cmake"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE "${out}")
endfunction()
