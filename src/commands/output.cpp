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

template <class Item, class RowOf>
std::string table_of(const std::vector<std::string>& titles, std::span<const Item> items,
                     RowOf row_of) {
  std::vector<TableRow> rows;
  rows.reserve(items.size());
  for (const Item& item : items) rows.push_back(row_of(item));
  return render_table(titles, rows);
}

}  // namespace

std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<TableRow>& rows) {
  std::vector<std::size_t> widths;
  widths.reserve(titles.size());
  for (const std::string& title : titles) widths.push_back(visible_width(title));
  for (const TableRow& row : rows) {
    const std::size_t n = std::min(row.size(), widths.size());
    for (std::size_t i = 0; i < n; ++i) widths[i] = std::max(widths[i], visible_width(row[i]));
  }

  std::string out;
  write_table_row(widths, titles, out);
  for (const TableRow& row : rows) write_table_row(widths, row, out);
  return out;
}

void write_table_row(std::span<const std::size_t> widths, std::span<const std::string> cells,
                     std::string& out) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string& cell = cells[i];
    out += cell;
    if (i + 1 == cells.size()) break;
    const std::size_t width = i < widths.size() ? widths[i] : 0;
    const std::size_t shown = visible_width(cell);
    if (width > shown) out.append(width - shown, ' ');
    out += "  ";
  }
  out += '\n';
}

std::string event_table(std::span<const records::EventSummary> events,
                        std::span<const records::Source> sources) {
  return table_of(event_titles(), events, [&](const records::EventSummary& event) {
    TableRow row;
    for (const StyledText& cell : view::event_row(event, sources)) row.push_back(output_text(cell));
    return row;
  });
}

std::string source_table(std::span<const records::Source> sources) {
  return table_of(source_titles(), sources, source_row);
}

TableRow source_row(const records::Source& source) {
  return TableRow{source.id, source.name, source.url};
}

std::string fixture_table(std::span<const records::FixtureSummary> fixtures) {
  return table_of(fixture_titles(), fixtures, fixture_row);
}

TableRow fixture_row(const records::FixtureSummary& fixture) {
  return TableRow{fixture.provider, fixture.event_type, fixture.description};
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
