// The detail printout of one stored event, as `events get` shows it.
#pragma once

#include <string>

#include "records/events.hpp"

namespace morvanta {

// The event for a person: a head of labelled lines (ID and status,
// received time, source ID, type, request line, verification), the request
// headers, the body (pretty JSON when it is one JSON value, else its lines)
// and every delivery with its attempts. Texts from the request or from a
// remote answer go through terminal_safe; colour follows the process flag.
// Every line ends with "\n".
std::string event_detail_text(const records::Event& event);

}  // namespace morvanta
