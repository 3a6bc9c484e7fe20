// Text output of the `events`, `sources` and `trigger` commands: the one
// aligned table layout that all their lists share, the cells of each table
// kind, and the pretty JSON of the service's records for `--json`. The
// texts of one event come from view/. Everything here only builds text; the
// commands decide what to print.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/styled_text.hpp"
#include "records/events.hpp"
#include "records/fixtures.hpp"
#include "records/sources.hpp"

namespace morvanta {

// One row of a table: exactly one cell per column title, each a text with
// its styles.
using TableRow = std::vector<StyledText>;

// A row of plain cells.
TableRow plain_row(std::initializer_list<std::string_view> cells);

// The whole table: the title line, then each row in order, every line ending
// in "\n". Every cell is made safe for the terminal first (terminal_safe of
// each run: its texts come from the service), so a row stays one line and no
// escape sequence of theirs reaches the terminal. A column is as wide as the
// widest of its title and its cells, in characters that show, so coloured
// cells line up with plain ones. Styles become ANSI sequences while colour
// is on (with `ansi`, whatever the colour flag says). A table without rows is
// the title line alone.
std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<TableRow>& rows);
std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<TableRow>& rows, bool ansi);

// Appends one line to `out`: every cell but the last padded with spaces to
// its column's width and followed by two spaces, the last cell unpadded, then
// "\n". `widths` holds at least one entry per cell but the last. The cells
// are written as they are: render_table has made them safe.
void write_table_row(std::span<const std::size_t> widths, std::span<const StyledText> cells,
                     bool ansi, std::string& out);

// The events table: ID, RECEIVED, SOURCE, TYPE, STATUS, DELIVERED, one
// `view::event_row` per event in list order, coloured while colour is on.
// `sources` names the event sources (only read).
std::string event_table(std::span<const records::EventSummary> events,
                        std::span<const records::Source> sources);

// The sources table: ID, NAME, URL, one `source_row` per source in list order.
std::string source_table(std::span<const records::Source> sources);

// The ID, name and URL of a source, as they are (the table makes them safe).
TableRow source_row(const records::Source& source);

// The provider samples table: PROVIDER, EVENT, DESCRIPTION, one
// `fixture_row` per sample in list order; the title line alone when empty.
std::string fixture_table(std::span<const records::FixtureSummary> fixtures);

// The provider, event type and description of a sample, as they are (the
// table makes them safe).
TableRow fixture_row(const records::FixtureSummary& fixture);

// Pretty JSON (two-space indentation, keys in the record's own order) of the
// records that `--json` prints, with no final newline.
std::string to_json_pretty(const std::vector<records::EventSummary>& events);
std::string to_json_pretty(const std::vector<records::Source>& sources);
std::string to_json_pretty(const records::Event& event);
std::string to_json_pretty(const records::Source& source);

}  // namespace morvanta
