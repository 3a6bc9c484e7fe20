#include "commands/listen_lines.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/server_config.hpp"
#include "platform/style.hpp"
#include "view/event_text.hpp"
#include "view/outcome_text.hpp"

namespace morvanta {
namespace {

constexpr std::size_t source_width_cap = 24;
constexpr std::size_t type_width = 28;

// `text` followed by blanks up to `width` characters; a longer text whole.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  const std::size_t shown = visible_width(text);
  if (shown < width) out.append(width - shown, ' ');
}

std::string attempt_suffix(std::uint32_t attempt) {
  return attempt >= 2 ? fmt::format("  (attempt {})", attempt) : std::string();
}

std::string outcome_text(const listen::TargetOutcome& outcome) {
  return output_text(view::target_outcome_text(outcome));
}

std::string first_outcome_text(const listen::DeliveryReport& report) {
  return report.outcomes.empty() ? std::string("no target takes it")
                                 : outcome_text(report.outcomes.front());
}

std::string safe_or_dash(const std::optional<std::string>& text) {
  return text ? terminal_safe(*text) : std::string("-");
}

}  // namespace

std::string listen_context_text(const listen::ListenContext& context,
                                const std::vector<ForwardSpec>& specs) {
  std::string out = safe_format("Listening in {}\n", scope_label(context.scope));
  for (const auto& source : context.sources) {
    out += "  ";
    append_padded(out, terminal_safe(source.name), 20);
    out += ' ';
    out += terminal_safe(source.url);
    out += '\n';
  }
  const std::size_t paired = std::min(specs.size(), context.targets.size());
  for (std::size_t i = 0; i < paired; ++i) {
    out += "  -> ";
    out += fmt_trimmed_url(context.targets[i].url);
    const ForwardSpec& spec = specs[i];
    if (!spec.sources.empty() || !spec.event_types.empty()) {
      std::vector<std::string_view> only(spec.sources.begin(), spec.sources.end());
      only.insert(only.end(), spec.event_types.begin(), spec.event_types.end());
      out += fmt::format("  (only {})", fmt::join(only, ", "));
    }
    out += '\n';
  }
  out += '\n';
  return out;
}

std::string retry_delay_text(std::chrono::nanoseconds delay) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
  if (seconds < 120) return fmt::format("{} s", seconds);
  return fmt::format("{} min", seconds / 60 + (seconds % 60 != 0 ? 1 : 0));
}

std::string reconnect_notice(const listen::RelayReport::Reconnecting& again) {
  return fmt::format("Disconnected: {}. Retrying in {}.\n", terminal_safe(again.reason()),
                     retry_delay_text(again.delay));
}

LineWidths line_widths(std::span<const records::Source> sources, bool terminal) {
  if (!terminal) return {};
  std::size_t longest = 0;
  for (const auto& s : sources) longest = std::max(longest, s.name.size());
  return {std::min(longest, source_width_cap), type_width};
}

std::string delivery_lines(const listen::DeliveryReport& report, std::string_view time,
                           std::span<const records::Source> sources, LineWidths widths,
                           bool several) {
  std::optional<std::string_view> source;
  if (report.source_id) source = view::source_name(sources, *report.source_id);

  std::string out(time);
  out += "  ";
  append_padded(out, source.value_or("-"), widths.source);
  out += "  ";
  append_padded(out, safe_or_dash(report.event_type), widths.type);
  out += "  ";
  out += safe_or_dash(report.event_id);
  out += "  ";
  out += first_outcome_text(report);
  out += attempt_suffix(report.attempt);
  out += '\n';
  if (several) {
    for (const auto& outcome : report.outcomes) {
      out += fmt::format("          -> {}  {}\n", fmt_trimmed_url(outcome.target),
                         outcome_text(outcome));
    }
  }
  return out;
}

std::string preview_delivery_line(const listen::DeliveryReport& report, std::string_view time) {
  return fmt::format("{}  {}  {}  {}{}\n", time, safe_or_dash(report.event_type),
                     safe_or_dash(report.event_id), first_outcome_text(report),
                     attempt_suffix(report.attempt));
}

}  // namespace morvanta
