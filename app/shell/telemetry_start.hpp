#pragma once
// Telemetry's start in the program (core/telemetry holds the records and
// their sending): the decision at start-up, the process-wide context, the
// crash reports of exceptions caught at a job's boundary (sent at once) and
// of a crash that ends the process (left in a file for the next start), and
// the start-up report once the data worker's first answer has made the
// clients it may count.
//
// `telemetry` (app side): `init_telemetry`, `note_first_answer`, `report_exception`.
#include <cstddef>
#include <exception>
#include <string_view>

#include "core/settings/settings.hpp"

namespace quillfen::telemetry {

// Once, on the main thread, after the log file opened and before the
// window. Off: one info line and nothing else (no connection, no hook).
void init_telemetry(const settings::AppSettings& settings);
// The data worker's first answer arrived, naming this many kubeconfig
// contexts; the start-up report may count now.
void note_first_answer(std::size_t kubeconfig_contexts);
// A crash report of an exception caught at `where` (a job's or a thread's
// boundary), sent at once when telemetry runs.
void report_exception(std::exception_ptr error, std::string_view where);

}  // namespace quillfen::telemetry
