#include "commands/listen_lines.hpp"

#include <gtest/gtest.h>

#include "platform/style.hpp"
#include "testutil/builders.hpp"

namespace morvanta {
namespace {

using test::source;

using namespace std::chrono_literals;

listen::TargetOutcome answered(std::string_view url, std::uint16_t status,
                               std::chrono::nanoseconds elapsed) {
  return {Url::parse(url), listen::TargetOutcome::Answered{status, elapsed}};
}

listen::TargetOutcome failed(std::string_view url, std::string error) {
  return {Url::parse(url), std::move(error)};
}

listen::DeliveryReport report(std::vector<listen::TargetOutcome> outcomes,
                              std::optional<std::string> type = "charge.succeeded",
                              std::optional<std::string> id = "evt_1",
                              std::optional<std::string> source_id = "src_a",
                              std::uint32_t attempt = 1) {
  return {std::move(outcomes), std::move(id), std::move(source_id), std::move(type), attempt};
}

TEST(RetryDelayText, SecondsBelowTwoMinutesThenMinutesRoundedUp) {
  struct Case {
    std::chrono::nanoseconds delay;
    const char* text;
  };
  for (const Case& c : {Case{1s, "1 s"}, Case{1s + 900ms, "1 s"}, Case{90s, "90 s"},
                        Case{119s + 999ms, "119 s"}, Case{120s, "2 min"}, Case{121s, "3 min"},
                        Case{150s, "3 min"}, Case{180s, "3 min"}}) {
    EXPECT_EQ(retry_delay_text(c.delay), c.text) << c.delay.count();
  }
}

TEST(ReconnectNotice, DropsEveryTrailingDotAndMakesTheReasonSafe) {
  EXPECT_EQ(reconnect_notice({"connection refused...", 2s}),
            "Disconnected: connection refused. Retrying in 2 s.\n");
  EXPECT_EQ(reconnect_notice({"bad\nframe.", 150s}),
            "Disconnected: bad\uFFFDframe. Retrying in 3 min.\n");
  EXPECT_EQ(reconnect_notice({"...", 1s}), "Disconnected: . Retrying in 1 s.\n");
}

TEST(LineWidths, OnlyATerminalGetsColumns) {
  const std::vector<records::Source> sources{source("a", "a"), source("b", std::string(30, 'x'))};
  EXPECT_EQ(line_widths(sources, false).source, 0u);
  EXPECT_EQ(line_widths(sources, false).type, 0u);
  EXPECT_EQ(line_widths(sources, true).source, 24u);
  EXPECT_EQ(line_widths(sources, true).type, 28u);
  EXPECT_EQ(line_widths({}, true).source, 0u);
  EXPECT_EQ(line_widths(std::vector{source("a", "Zahlung €")}, true).source, 11u);
}

TEST(DeliveryLines, PlainFieldsAreSeparatedByTwoBlanks) {
  const std::vector<records::Source> sources{source("src_a", "stripe")};
  EXPECT_EQ(delivery_lines(report({answered("http://localhost:3000", 200, 7ms)}), "10:00:00",
                           sources, {}, false),
            "10:00:00  stripe  charge.succeeded  evt_1  200  7 ms\n");
  EXPECT_EQ(delivery_lines(report({}, std::nullopt, std::nullopt, "src_unknown", 2), "10:00:00",
                           sources, {}, false),
            "10:00:00  -  -  -  no target takes it  (attempt 2)\n");
  EXPECT_EQ(delivery_lines(report({}, "a\tb\x1b", "e\r", std::nullopt), "t", sources, {}, false),
            "t  -  a\tb\uFFFD  e\uFFFD  no target takes it\n");
}

TEST(DeliveryLines, ATerminalPadsByCharactersAndLongTextsStayWhole) {
  const std::vector<records::Source> sources{source("src_a", "Zahlung €"),
                                             source("src_b", std::string(30, 'x'))};
  const LineWidths widths = line_widths(sources, true);
  EXPECT_EQ(delivery_lines(report({}), "t", sources, widths, false),
            "t  Zahlung €" + std::string(24 - 9, ' ') + "  charge.succeeded" +
                std::string(28 - 16, ' ') + "  evt_1  no target takes it\n");
  EXPECT_EQ(delivery_lines(report({}, std::string(30, 'y'), "e", "src_b"), "t", sources, widths,
                           false),
            "t  " + std::string(30, 'x') + "  " + std::string(30, 'y') + "  e  no target takes it\n");
}

TEST(DeliveryLines, SeveralTargetsGetOneLineEach) {
  const auto r = report({answered("http://localhost:3000/", 201, 3ms),
                         failed("http://localhost:4000/hooks", "connection refused")});
  EXPECT_EQ(delivery_lines(r, "t", {}, {}, true),
            "t  -  charge.succeeded  evt_1  201  3 ms\n"
            "          -> http://localhost:3000  201  3 ms\n"
            "          -> http://localhost:4000/hooks  failed  connection refused\n");
  EXPECT_EQ(delivery_lines(r, "t", {}, {}, false), "t  -  charge.succeeded  evt_1  201  3 ms\n");
}

TEST(DeliveryLines, ATargetsCredentialsAreNeverShown) {
  const auto r = report({answered("http://user:secret@localhost:3000/h", 200, 3ms),
                         failed("http://:secret@localhost:4000", "connection refused")});
  EXPECT_EQ(delivery_lines(r, "t", {}, {}, true),
            "t  -  charge.succeeded  evt_1  200  3 ms\n"
            "          -> http://localhost:3000/h  200  3 ms\n"
            "          -> http://localhost:4000  failed  connection refused\n");
}

TEST(PreviewDeliveryLine, TypeIdOutcomeAndAttempt) {
  EXPECT_EQ(preview_delivery_line(report({answered("http://localhost:3000", 200, 1ms)}), "t"),
            "t  charge.succeeded  evt_1  200  1 ms\n");
  EXPECT_EQ(preview_delivery_line(report({}, std::nullopt, std::nullopt, "s", 3), "t"),
            "t  -  -  no target takes it  (attempt 3)\n");
}

TEST(ListenContextText, ScopeSourcesAndTargetsWithTheirRestrictions) {
  listen::ListenContext context;
  context.scope.project.name = "Shop";
  context.scope.environment = "dev";
  context.sources = {source("s1", "stripe", "https://hooks.example.test/s1"),
                     source("s2", std::string(22, 'g'), "https://hooks.example.test/s2")};
  context.targets = {listen::Target{Url::parse("http://localhost:3000/"), {"s1"}, {"t1", "t2"}},
                     listen::Target{Url::parse("https://example.test/in/"), {}, {}}};
  const std::vector<ForwardSpec> specs{{"3000", {"stripe"}, {"t1", "t2"}}, {"https://example.test/in/", {}, {}}};
  EXPECT_EQ(listen_context_text(context, specs),
            "Listening in Shop (dev)\n"
            "  stripe               https://hooks.example.test/s1\n"
            "  " + std::string(22, 'g') + " https://hooks.example.test/s2\n"
            "  -> http://localhost:3000  (only stripe, t1, t2)\n"
            "  -> https://example.test/in\n"
            "\n");
}

TEST(ListenContextText, ATargetsCredentialsAreNeverShown) {
  listen::ListenContext context;
  context.scope.project.name = "Shop";
  context.scope.environment = "dev";
  context.targets = {listen::Target{Url::parse("http://user:secret@localhost:3000/h"), {}, {}}};
  const std::vector<ForwardSpec> specs{{"http://user:secret@localhost:3000/h", {}, {}}};
  EXPECT_EQ(listen_context_text(context, specs),
            "Listening in Shop (dev)\n"
            "  -> http://localhost:3000/h\n"
            "\n");
}

}  // namespace
}  // namespace morvanta
