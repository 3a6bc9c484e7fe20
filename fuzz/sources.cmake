# The units of src/ that the fuzz targets link, and only those: the fuzz
# build compiles each of them once, with clang and the sanitizers, into one
# static library that every target links (each takes what it calls). A
# target that comes to call into a unit not listed here fails to link with
# an undefined reference: add that unit here.
set(MORVANTA_FUZZ_SOURCES
  platform/base64.cpp platform/error.cpp platform/fatal_error.cpp platform/file_descriptor.cpp
  platform/fmt_functions.cpp
  platform/icu_library.cpp platform/private_file.cpp platform/shared_library.cpp
  platform/style.cpp platform/styled_text.cpp platform/terminal.cpp
  platform/unicode_case.cpp platform/utf8.cpp platform/white_space.cpp
  http/answer_framing.cpp http/curl_error.cpp http/curl_library.cpp http/curl_multi.cpp http/curl_proxy.cpp
  http/http_client.cpp
  http/status_reason.cpp http/url.cpp
  json/codec.cpp json/json.cpp json/reader.cpp json/record_codec.cpp json/timestamp.cpp
  json/value.cpp json/writer.cpp
  records/destinations.cpp records/phoenix.cpp records/relay.cpp
  client/api_client.cpp client/forward_option.cpp client/project_file.cpp
  client/scope.cpp client/server_config.cpp
  listen/answer_head.cpp listen/target.cpp
  view/body_text.cpp
  tui/buffer.cpp tui/glyphs.cpp tui/keys.cpp tui/paragraph.cpp
  live/live_filter.cpp live/live_view.cpp
  cli/args/builders.cpp cli/args/command.cpp cli/args/help.cpp cli/args/integer.cpp
  cli/args/jaro.cpp cli/args/matches.cpp cli/args/parser.cpp cli/args/styled_text.cpp
  cli/args/usage.cpp cli/args/usage_error.cpp cli/args/utf8.cpp
  cli/cli_from_matches.cpp cli/definition.cpp)
