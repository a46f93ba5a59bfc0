#pragma once
// The week-over-week usage trends of a workload or a node: the compact cell
// of a table column, the trend row of a details view, and the warnings of a
// collector too old to answer. The figures come ready from the trend
// computation; texts are looked up by key and colours taken from the
// palette at the moment of the call.
//
// `widgets` (trends): `trend_cell`, `trend_figure`, `trend_row`, `trends_outdated_notice`.
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/i18n.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::widgets {

using TrendStats = diag_text::UsageTrendStats;

// The cell of the memory (true) or CPU (false) figures, with its colour.
std::pair<std::string, palette::Color> trend_cell(i18n::Language language,
                                                  const std::optional<TrendStats>& figures,
                                                  bool memory);
// One figure of the trend row: "{label} p95 {value} ({change})".
std::string trend_figure(i18n::Language language, std::string_view label,
                         std::optional<double> value, std::optional<double> change, bool memory);
// The growth text of the row and whether it is red; none without growth.
std::optional<std::pair<std::string, bool>> trend_growth_text(i18n::Language language,
                                                              const TrendStats& figures,
                                                              bool against_allocatable);
// Draws the row, wrapping when narrow. Nodes pass true (the reference is
// their allocatable memory), workloads false (their memory limit).
void trend_row(i18n::Language language, const TrendStats& figures, bool against_allocatable);
// One amber line per context whose collector is too old, then one muted
// line per error message.
void trends_outdated_notice(i18n::Language language, std::span<const std::string> outdated_contexts,
                            std::span<const std::string> errors);

}  // namespace quillfen::widgets
