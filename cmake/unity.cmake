# quillfen_unity(<target> [BATCH <n>] [BY folder|word] [POOL <n>] [FIRST <header>...])
# Compiles the target's own .cpp files a few at a time in one translation
# unit each (a unity build): the headers every file of a group includes (the
# standard library, fmt, nlohmann-json, Dear ImGui, GoogleTest) are parsed
# and their templates instantiated once per group instead of once per file,
# which more than halves the CPU time of small files.
#
# Groups never cross a folder (BY folder) or, for the tests, the first word
# of the file name (BY word: the suites of one module), but for a file that
# names the folder it joins (QUILLFEN_UNITY_FOLDER, below), and hold at most
# BATCH files (16 unless the call says) in name order; a file added to one
# folder therefore only regroups that folder. Groups of 16 rather than 8
# took the grouped library, fake, benchmark and fuzz files from 741 to 650 s
# of CPU; the test programs' groups hold 24 (tests/CMakeLists.txt). A group is a file of the build folder,
# <build>/<dir>/unity/<target>/<group>.cpp, that includes its members by
# their path in the checkout ("app/map/map_model.cpp"), so that a fresh
# clone in another folder still hits the compiler cache (CCACHE_BASEDIR);
# the members stay in the target as sources that are not compiled alone.
# POOL <n>: the files of folders that hold at most n of them (a folder of
# two or three views, a module's one file) share groups of their own, in
# name order, instead of one small group (or none) per folder: a group's
# first seconds go to parsing the same headers again, so eight of the app's
# small folders' groups took 69.7 s of CPU and the same 24 files in one
# group 38.1 s. Their files see each other's anonymous namespaces too.
# FIRST names headers every group includes before its members, so that a
# member's file-scope `using namespace` cannot make a name in them
# ambiguous (GoogleTest's `testing` beside quillfen::testing, say).
#
# Files of one group share one translation unit: names in their anonymous
# namespaces (and `static` helpers, file-scope `using namespace`, macros)
# meet. A "redefinition of ... {anonymous}::x" under a unity/ file means two
# files of a group both define `x`: give the helpers names that say what they
# do, share one copy, or put them in the module's named namespace. A file
# that really cannot share (it defines macros others must not see, say) gets
# the source property SKIP_UNITY_BUILD_INCLUSION or is listed in
# QUILLFEN_UNITY_ALONE. -DQUILLFEN_UNITY=OFF builds every file alone, as an
# editor's or a sanitizer's build may want (and shows a file that leans on
# an include of a file before it in its group).
option(QUILLFEN_UNITY "Compile the libraries' and the test programs' files in groups (unity build)" ON)
set(QUILLFEN_UNITY_ALONE "" CACHE STRING "Source files (relative to the checkout) never grouped")

function(quillfen_unity target)
  cmake_parse_arguments(U "" "BATCH;BY;POOL" "FIRST" ${ARGN})
  if(NOT QUILLFEN_UNITY)
    return()
  endif()
  if(NOT U_BATCH)
    set(U_BATCH 16)
  endif()
  if(NOT U_BY)
    set(U_BY folder)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files "")
  foreach(src ${sources})
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${source_dir}/${src}")
    endif()
    file(RELATIVE_PATH rel "${QUILLFEN_ROOT}" "${src}")
    if(rel MATCHES "^\\.\\." OR rel IN_LIST QUILLFEN_UNITY_ALONE)
      continue()
    endif()
    get_source_file_property(skip "${src}" SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    list(APPEND files "${rel}")
  endforeach()
  list(SORT files)

  # Name the groups: the key (folder, or folder and first word), then a
  # running number for every BATCH files of one key. A folder's files need
  # not be next to each other in name order (core/config.cpp, core/diag/...,
  # core/k8s_time.cpp), so each key keeps its own count.
  set(keys "")
  foreach(rel ${files})
    get_filename_component(folder "${rel}" DIRECTORY)
    # A file whose heavy templates another folder's group already generates
    # (the same Beast streams and operations) joins that group instead: the
    # source property QUILLFEN_UNITY_FOLDER names the folder, as the checkout
    # spells it (core/api_client).
    get_source_file_property(join "${QUILLFEN_ROOT}/${rel}" QUILLFEN_UNITY_FOLDER)
    if(join)
      set(folder "${join}")
    endif()
    if(U_BY STREQUAL "word")
      get_filename_component(name "${rel}" NAME_WE)
      string(REGEX REPLACE "_.*" "" word "${name}")
      set(key "${folder}/${word}")
    else()
      set(key "${folder}")
    endif()
    string(MAKE_C_IDENTIFIER "${key}" key_id)
    list(APPEND keys "${key_id}")
    if(NOT DEFINED files_${key_id})
      set(files_${key_id} 0)
    endif()
    math(EXPR files_${key_id} "${files_${key_id}} + 1")
  endforeach()
  string(MAKE_C_IDENTIFIER "${target}_small" pool_id)

  set(groups "")
  foreach(rel ${files})
    list(POP_FRONT keys key_id)
    if(U_POOL AND NOT files_${key_id} GREATER U_POOL)
      set(key_id "${pool_id}")
    endif()
    if(NOT DEFINED count_${key_id})
      set(count_${key_id} 0)
      set(index_${key_id} 0)
    elseif(count_${key_id} EQUAL U_BATCH)
      math(EXPR index_${key_id} "${index_${key_id}} + 1")
      set(count_${key_id} 0)
    endif()
    math(EXPR count_${key_id} "${count_${key_id}} + 1")
    set(group "${key_id}_${index_${key_id}}")
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(members_${group} "")
    endif()
    list(APPEND members_${group} "${rel}")
  endforeach()

  set(unity_dir "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}")
  foreach(group ${groups})
    list(LENGTH members_${group} n)
    if(n LESS 2)
      continue()  # a file alone compiles as it is
    endif()
    set(content "// Generated by cmake/unity.cmake: one translation unit for these files.\n")
    foreach(header ${U_FIRST})
      string(APPEND content "#include <${header}>\n")
    endforeach()
    foreach(rel ${members_${group}})
      string(APPEND content "#include \"${rel}\"\n")
      set_source_files_properties("${QUILLFEN_ROOT}/${rel}" PROPERTIES HEADER_FILE_ONLY ON)
    endforeach()
    # Written only when the membership changes, so a reconfigure rebuilds
    # nothing by itself.
    file(CONFIGURE OUTPUT "${unity_dir}/${group}.cpp" CONTENT "${content}")
    target_sources(${target} PRIVATE "${unity_dir}/${group}.cpp")
  endforeach()
  # g++ takes a type of an anonymous namespace in a file the group includes
  # for one in a header, and warns on every class or coroutine frame that
  # holds one; each file still defines those types for itself alone.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
