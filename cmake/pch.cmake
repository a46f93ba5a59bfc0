# Precompiled headers: the heavy headers nearly every file includes and that
# never change with our code (the standard library, nlohmann-json, fmt; for
# tests GoogleTest and GoogleMock), parsed once per target instead of once per
# file. Our own headers stay out: a change to one of them must not rebuild
# the header. Asio and Beast stay out too: only a few files use them, and a
# header that holds them would slow every other file's start.
#
# QUILLFEN_PCH=OFF builds without them (to check that every file includes what
# it uses).
option(QUILLFEN_PCH "Use precompiled headers" ON)

set(QUILLFEN_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdlib> <cstring>
  <expected> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <set> <span> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# quillfen_precompile(<target> [TEST] [GUI]): TEST adds GoogleTest and
# GoogleMock, GUI adds Dear ImGui.
function(quillfen_precompile target)
  if(NOT QUILLFEN_PCH)
    return()
  endif()
  cmake_parse_arguments(PCH "TEST;GUI" "" "" ${ARGN})
  set(headers ${QUILLFEN_PCH_HEADERS})
  if(PCH_GUI)
    list(APPEND headers <imgui.h>)
  endif()
  if(PCH_TEST)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  # C++ files only: the embedded assets are C files.
  list(TRANSFORM headers REPLACE "^<(.+)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
