// The text agc-merge writes into a cell that two sides changed to different
// values, and how agc-check knows one: the three sides' texts in one line a
// designer finds with a search, `<<<< ours: 120 | base: 100 | theirs: 150 >>>>`.
// A cell holding one is a conflict left unresolved, and agc-check counts it
// a problem, so that it cannot ship unnoticed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace agc {

inline constexpr std::string_view kMarkerOpen = "<<<< ";
inline constexpr std::string_view kMarkerClose = " >>>>";
inline constexpr std::string_view kMarkerBetween = " | ";
// What a side shows that has no such row: removed since the base, or never
// there (the base of a row that both sides added).
inline constexpr std::string_view kRowRemoved = "(row removed)";
inline constexpr std::string_view kNoRow = "(no row)";
inline constexpr std::string_view kEmptyCell = "(empty)";
// Each side's text is cut to this many bytes (at a character's start, then
// "…"), so that a marker stays within a cell's 32,767 characters.
inline constexpr std::size_t kMarkerSideBytes = 8000;

// The names the sides go by in markers and reports.
struct SideLabels {
  std::string ours = "ours", base = "base", theirs = "theirs";
};

// One side's part of a marker: its text, kEmptyCell for an empty cell, or
// kRowRemoved / kNoRow as given by the caller.
inline std::string marker_side(std::string_view text) {
  if (text.empty()) return std::string(kEmptyCell);
  if (text.size() <= kMarkerSideBytes) return std::string(text);
  return std::string(text.substr(0, platform::utf8_cut(text, kMarkerSideBytes))) + "\u2026";
}

// The marker of a cell: each side's part as marker_side() makes it.
inline std::string conflict_marker(const SideLabels& labels, std::string_view ours, std::string_view base,
                                   std::string_view theirs) {
  std::string marker(kMarkerOpen);
  marker.append(labels.ours).append(": ").append(ours).append(kMarkerBetween);
  marker.append(labels.base).append(": ").append(base).append(kMarkerBetween);
  marker.append(labels.theirs).append(": ").append(theirs).append(kMarkerClose);
  return marker;
}

// Whether a cell's text is a conflict's marker: it begins with "<<<< " and
// ends with " >>>>", whatever the labels.
inline bool is_conflict_marker(std::string_view text) {
  return text.size() >= kMarkerOpen.size() + kMarkerClose.size() && text.substr(0, kMarkerOpen.size()) == kMarkerOpen &&
         text.substr(text.size() - kMarkerClose.size()) == kMarkerClose;
}

}  // namespace agc
