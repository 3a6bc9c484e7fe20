/*
 * Turns records into text and prints nothing itself. The list functions map each record to a row
 * through table_of, which passes the rows on to render_table. That makes every cell of the rows
 * terminal-safe, measures the columns and only then lets write_table_row append the lines. Titles
 * and cells are matched by position alone, so a title list and its row function must change
 * together. The JSON functions skip the table path and hand the record to the encoder.
 */
#include "commands/output.hpp"

#include <algorithm>

#include "json/json.hpp"
#include "platform/style.hpp"
#include "view/event_text.hpp"

namespace morvanta {
namespace {

const std::vector<std::string>& event_titles() {
  static const std::vector<std::string> titles{"ID",   "RECEIVED", "SOURCE",
                                               "TYPE", "STATUS",   "DELIVERED"};
  return titles;
}

const std::vector<std::string>& source_titles() {
  static const std::vector<std::string> titles{"ID", "NAME", "URL"};
  return titles;
}

const std::vector<std::string>& fixture_titles() {
  static const std::vector<std::string> titles{"PROVIDER", "EVENT", "DESCRIPTION"};
  return titles;
}

// Item is deduced from the span, so callers must pass a std::span; a vector argument would not
// match. Rows keep the order of the items.
template <class Item, class RowOf>
std::string table_of(const std::vector<std::string>& titles, std::span<const Item> items,
                     RowOf row_of) {
  std::vector<TableRow> rows;
  rows.reserve(items.size());
  for (const Item& item : items) rows.push_back(row_of(item));
  return render_table(titles, rows);
}

}  // namespace

TableRow plain_row(std::initializer_list<std::string_view> cells) {
  TableRow row;
  row.reserve(cells.size());
  for (const std::string_view cell : cells) row.emplace_back(cell);
  return row;
}

std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<TableRow>& rows) {
  return render_table(titles, rows, color_enabled());
}

std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<TableRow>& rows, bool ansi) {
  // The titles become row 0, so the loops below measure and write them like any other row; the + 1
  // reserves room for it.
  std::vector<TableRow> safe_rows;
  safe_rows.reserve(rows.size() + 1);
  safe_rows.emplace_back();
  for (const std::string& title : titles) safe_rows.front().emplace_back(title);
  for (const TableRow& row : rows) {
    TableRow& safe = safe_rows.emplace_back();
    safe.reserve(row.size());
    for (const StyledText& cell : row) safe.push_back(terminal_safe(cell));
  }

  // Measured after terminal_safe, because replaced characters count as they will show. With the
  // title "ID" and the cells "src_123" and "s" the column is 7 wide. Cells beyond the last title
  // get no width.
  std::vector<std::size_t> widths(titles.size(), 0);
  for (const TableRow& row : safe_rows) {
    const std::size_t n = std::min(row.size(), widths.size());
    for (std::size_t i = 0; i < n; ++i) widths[i] = std::max(widths[i], row[i].width());
  }

  std::string out;
  for (const TableRow& row : safe_rows) write_table_row(widths, row, ansi, out);
  return out;
}

void write_table_row(std::span<const std::size_t> widths, std::span<const StyledText> cells,
                     bool ansi, std::string& out) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const StyledText& cell = cells[i];
    out += render(cell, ansi);
    // Leaving before the padding keeps trailing spaces off the line.
    if (i + 1 == cells.size()) break;
    const std::size_t width = i < widths.size() ? widths[i] : 0;
    const std::size_t shown = cell.width();
    // Both numbers are unsigned, so the comparison also prevents a wrap-around when a cell is
    // wider than its column. Such a cell is followed by the two separator spaces alone. The
    // padding comes from the cell's visible width, not from the bytes added to `out`, which may
    // include ANSI sequences.
    if (width > shown) out.append(width - shown, ' ');
    out += "  ";
  }
  out += '\n';
}

std::string event_table(std::span<const records::EventSummary> events,
                        std::span<const records::Source> sources) {
  return table_of(event_titles(), events, [&](const records::EventSummary& event) {
    return view::event_row(event, sources);
  });
}

std::string source_table(std::span<const records::Source> sources) {
  return table_of(source_titles(), sources, source_row);
}

TableRow source_row(const records::Source& source) {
  return plain_row({source.id, source.name, source.url});
}

std::string fixture_table(std::span<const records::FixtureSummary> fixtures) {
  return table_of(fixture_titles(), fixtures, fixture_row);
}

TableRow fixture_row(const records::FixtureSummary& fixture) {
  return plain_row({fixture.provider, fixture.event_type, fixture.description});
}

std::string to_json_pretty(const std::vector<records::EventSummary>& events) {
  return encode_json_pretty(events);
}
std::string to_json_pretty(const std::vector<records::Source>& sources) {
  return encode_json_pretty(sources);
}
std::string to_json_pretty(const records::Event& event) { return encode_json_pretty(event); }
std::string to_json_pretty(const records::Source& source) { return encode_json_pretty(source); }

}  // namespace morvanta
