"""The scoped event list as the service pages it.

GET .../events takes the query the client sends: `limit` (1 to 100, required),
`source_id` (repeatable), `status`, `event_type`, `after` (RFC 3339; events
received at or after it) and `cursor` (the `next_cursor` of the page before).
It answers an event page: at most `limit` of the scope's events in their
stored order, and a `next_cursor` while more remain.

The request log keeps queries decoded; `event_list_queries(state)` gives the
query texts of the event list requests as they were sent, still encoded, so
that tests can check the encoding too.

The list stands in front of the unpaged one of routes_api, as a middleware
that runs after the request log and the route faults (app.py), so those
still apply to it.
"""
from __future__ import annotations

import re
from datetime import datetime

from aiohttp import web

from .app import detail, state_of
from .routes_api import scoped

EVENTS_PATH = re.compile(r"^/api/projects/[^/]+/environments/[^/]+/events$")
PAGE_LIMIT = 100
RAW_QUERIES = "event_list_queries"


def event_list_queries(state) -> list[str]:
    """The raw query texts of the event list requests so far, oldest first."""
    with state.lock:
        return list(state.extra.get(RAW_QUERIES, []))


def _instant(text: str) -> datetime:
    """An RFC 3339 time; fractions beyond microseconds are dropped."""
    text = re.sub(r"(\.\d{6})\d+", r"\1", text.replace("Z", "+00:00").replace("z", "+00:00"))
    moment = datetime.fromisoformat(text)
    if moment.tzinfo is None:
        raise ValueError("no offset")
    return moment


def _matches(event: dict, query) -> bool:
    sources = query.getall("source_id", [])
    if sources and event.get("source_id") not in sources:
        return False
    for key in ("status", "event_type"):
        if key in query and event.get(key) != query[key]:
            return False
    if "after" in query and _instant(event["received_at"]) < _instant(query["after"]):
        return False
    return True


@scoped
async def list_event_page(request: web.Request, account, scope) -> web.Response:
    query = request.query
    try:
        limit = int(query.get("limit", ""))
    except ValueError:
        return detail(422, "limit must be a number")
    if not 1 <= limit <= PAGE_LIMIT:
        return detail(422, f"limit must be between 1 and {PAGE_LIMIT}")
    if "after" in query:
        try:
            _instant(query["after"])
        except ValueError:
            return detail(422, "after must be an RFC 3339 time")
    start = 0
    if "cursor" in query:
        if not query["cursor"].isdigit():
            return detail(422, "Invalid cursor")
        start = int(query["cursor"])
    events = [e for e in scope.events if _matches(e, query)]
    page = events[start:start + limit]
    more = start + limit < len(events)
    return web.json_response({"data": page, "next_cursor": str(start + limit) if more else None})


@web.middleware
async def log_raw_query(request: web.Request, handler):
    if request.method == "GET" and EVENTS_PATH.match(request.path):
        state = state_of(request)
        with state.lock:
            state.extra.setdefault(RAW_QUERIES, []).append(request.rel_url.raw_query_string)
    return await handler(request)


@web.middleware
async def paged_events(request: web.Request, handler):
    if request.method == "GET" and EVENTS_PATH.match(request.path):
        return await list_event_page(request)
    return await handler(request)


def register(app: web.Application, state) -> None:
    app.middlewares.insert(0, log_raw_query)  # before faults can answer
    app.middlewares.append(paged_events)
