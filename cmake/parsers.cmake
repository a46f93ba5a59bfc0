# The readers of outside bytes and everything they call, as one library:
# the core library links it, the fuzz targets' replay program (normal build)
# links nothing else, and the libFuzzer build (scripts/fuzz, clang) compiles
# the same files with the sanitizers. A parser that starts to call a file not
# in this list therefore fails the normal build's link of the replay program
# instead of only the fuzz build on the day someone runs it.
#
# Paths are relative to the checkout, without .cpp.
set(QUILLFEN_PARSER_FILES
  core/text core/siphash core/bounded_text core/bounded_json core/strict_json core/time_stamps
  core/log core/config core/quantity core/object_summary
  core/resources/discovery
  core/resources/kind_tables core/resources/pod_totals core/resources/summary
  core/resources/summary_list core/graph/records core/graph/health core/diag/pod_records
  core/diag/event_records core/diag/causes core/diag/object_read core/cluster/event_rows
  core/api_client/error core/api_client/kubeconfig core/api_client/base64
  core/api_client/list_decode core/api_client/channels core/api_client/gunzip
  core/api_client/exec_credential core/api_client/stream_lines
  core/settings/settings core/settings/files core/settings/paths core/settings/secrets
  core/settings/log_rotation
  core/history_bridge/answers core/history_types/types core/history_bridge/bridge_http
  core/usage/stats core/usage/metrics_rows core/usage/metrics_text core/metrics_server/diagnosis
  core/redact/redact core/redact/forms core/redact/json_text core/about_feed/live_events
  core/object_yaml/text core/object_yaml/scalar
  core/terminal/escape_parser core/terminal/screen core/terminal/selection
  core/version core/mcp_server/messages core/mcp_server/lines core/mcp_server/http_checks
  core/logs/log_line core/logs/log_ring core/logs/log_filter core/logs/log_format
  core/logs/log_export core/logs/line_cutter
  core/ai/stream core/ai/claude_lines
  core/mcp/tools core/mcp/tool_catalogue core/workloads/patches
  core/collector/collector_rules core/collector/workload_text core/collector_install/reader_bindings
  core/updates/semver core/updates/manifest core/updates/minisign
  core/json_instances)

set(QUILLFEN_PARSER_SOURCES "")
foreach(f ${QUILLFEN_PARSER_FILES})
  list(APPEND QUILLFEN_PARSER_SOURCES "${QUILLFEN_ROOT}/${f}.cpp")
endforeach()

# quillfen_parser_library(<name>): the library of the files above with what
# they link. The caller has found the packages (find_package, pkg-config).
function(quillfen_parser_library name)
  add_library(${name} STATIC ${QUILLFEN_PARSER_SOURCES})
  target_include_directories(${name} PUBLIC "${QUILLFEN_ROOT}" ${Boost_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC nlohmann_json::nlohmann_json yaml-cpp fmt::fmt
    simdjson::simdjson OpenSSL::Crypto PkgConfig::TOMLPP PkgConfig::VTERM PkgConfig::RE2
    ZLIB::ZLIB PkgConfig::LIBDEFLATE)
  # Every C++ file built on these parsers sees first that the JSON library's
  # parser and serializer are compiled once, in core/json_instances.cpp
  # (core/json_instances.hpp): 30 files had each generated their own. The
  # header is found through the checkout's include folder, so no compile
  # command holds the checkout's path (the compiler cache, scripts/build).
  target_compile_options(${name} PUBLIC "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include core/json_instances.hpp>")
  quillfen_embed(TARGET ${name} NAME quillfen_asset_config_toml
    FILE "${QUILLFEN_ROOT}/assets/core/config.toml")
endfunction()
