"""The service's API as the commands use it: the session and the scoped
sources, destinations, connections and events.

The scoped event list is paged. GET .../events takes `limit` (1 to 100,
required), `source_id` (repeatable), `status`, `event_type`, `after`
(RFC 3339; events received at or after it) and `cursor` (the `next_cursor` of
the page before). It answers at most `limit` of the scope's matching events in
their stored order, and a `next_cursor` while more remain.
`event_list_queries(state)` gives the query texts of the event list requests
as they were sent, still encoded, from the request log.
"""
from __future__ import annotations

import re
from datetime import datetime

from aiohttp import web

from . import builders
from .app import bearer, detail, json_body, state_of
from .state import Account

SCOPED = "/api/projects/{project}/environments/{environment}"
EVENTS_PATH = re.compile(r"^/api/projects/[^/]+/environments/[^/]+/events$")
EVENT_PAGE_LIMIT = 100


def signed_in(request: web.Request) -> Account | web.Response:
    account = state_of(request).account(bearer(request))
    if account is None:
        return detail(401, "Invalid or expired token")
    return account


def scoped(handler):
    """Runs `handler(request, account, scope)` for a signed-in account that
    can reach the path's project and environment; 401 or 404 otherwise."""
    async def wrapper(request: web.Request) -> web.Response:
        account = signed_in(request)
        if isinstance(account, web.Response):
            return account
        project, environment = request.match_info["project"], request.match_info["environment"]
        if not account.find_scope(project, environment):
            return detail(404, "Project or environment not found")
        return await handler(request, account, state_of(request).scope(project, environment))
    return wrapper


async def get_session(request: web.Request) -> web.Response:
    account = signed_in(request)
    if isinstance(account, web.Response):
        return account
    return web.json_response(account.session())


async def delete_session(request: web.Request) -> web.Response:
    token = bearer(request)
    if not token or not state_of(request).revoke(token):
        return detail(401, "Invalid or expired token")
    return web.Response(status=204)


def _find(records: list[dict], id: str) -> dict | None:
    return next((r for r in records if r["id"] == id), None)


@scoped
async def list_sources(request, account, scope):
    return web.json_response(scope.sources)


@scoped
async def get_source(request, account, scope):
    source = _find(scope.sources, request.match_info["id"])
    return web.json_response(source) if source else detail(404, "Source not found")


@scoped
async def create_source(request, account, scope):
    body = await json_body(request)
    if not isinstance(body, dict) or not isinstance(body.get("name"), str):
        return detail(422, [{"loc": ["body", "name"], "msg": "field required"}])
    if any(s["name"] == body["name"] for s in scope.sources):
        return detail(409, f"A source named {body['name']} already exists")
    fields = {k: v for k, v in body.items() if k != "name" and v is not None}
    source = builders.source(body["name"], **fields)
    with state_of(request).lock:
        scope.sources.append(source)
    return web.json_response(source, status=201)


@scoped
async def list_destinations(request, account, scope):
    return web.json_response(scope.destinations)


@scoped
async def create_destination(request, account, scope):
    body = await json_body(request)
    if not isinstance(body, dict) or not isinstance(body.get("name"), str):
        return detail(422, [{"loc": ["body", "name"], "msg": "field required"}])
    kind = body.get("type") or "http"
    destination = builders.destination(
        body["name"], type=kind, url=body.get("url"), settings=body.get("settings") or {},
        owner_id=account.user["id"] if kind == "cli" else None,
        owner_name=account.user.get("name") if kind == "cli" else None)
    with state_of(request).lock:
        scope.destinations.append(destination)
    return web.json_response(destination, status=201)


@scoped
async def list_connections(request, account, scope):
    wanted = request.query.get("destination_id")
    return web.json_response([c for c in scope.connections
                              if wanted is None or c["destination_id"] == wanted])


@scoped
async def create_connection(request, account, scope):
    body = await json_body(request)
    if not isinstance(body, dict) or not all(isinstance(body.get(k), str)
                                             for k in ("source_id", "destination_id")):
        return detail(422, [{"loc": ["body"], "msg": "source_id and destination_id required"}])
    connection = builders.connection(body["source_id"], body["destination_id"],
                                     filter=body.get("filter"),
                                     transformation=body.get("transformation"))
    with state_of(request).lock:
        scope.connections.append(connection)
    return web.json_response(connection, status=201)


@scoped
async def update_connection(request, account, scope):
    connection = _find(scope.connections, request.match_info["id"])
    if connection is None:
        return detail(404, "Connection not found")
    body = await json_body(request)
    if not isinstance(body, dict):
        return detail(422, "expected a JSON object")
    with state_of(request).lock:
        if body.get("paused") is not None:
            connection["paused"] = body["paused"]
        for key in ("filter", "transformation"):
            if key in body:
                connection[key] = body[key]
    return web.json_response(connection)


def event_list_queries(state) -> list[str]:
    """The raw query texts of the event list requests so far, oldest first."""
    return [r["raw_query"] for r in state.received(method="GET")
            if EVENTS_PATH.match(r["path"])]


def _instant(text: str) -> datetime:
    """An RFC 3339 time; fractions beyond microseconds are dropped."""
    text = re.sub(r"(\.\d{6})\d+", r"\1", text.replace("Z", "+00:00").replace("z", "+00:00"))
    moment = datetime.fromisoformat(text)
    if moment.tzinfo is None:
        raise ValueError("no offset")
    return moment


def _event_matches(event: dict, query) -> bool:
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
async def list_events(request, account, scope):
    query = request.query
    try:
        limit = int(query.get("limit", ""))
    except ValueError:
        return detail(422, "limit must be a number")
    if not 1 <= limit <= EVENT_PAGE_LIMIT:
        return detail(422, f"limit must be between 1 and {EVENT_PAGE_LIMIT}")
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
    events = [e for e in scope.events if _event_matches(e, query)]
    page = events[start:start + limit]
    more = start + limit < len(events)
    return web.json_response({"data": page, "next_cursor": str(start + limit) if more else None})


@scoped
async def get_event(request, account, scope):
    event = _find(scope.events, request.match_info["id"])
    return web.json_response(event) if event else detail(404, "Event not found")


def register(app: web.Application, state) -> None:
    r = app.router
    r.add_get("/api/session", get_session)
    r.add_delete("/api/session", delete_session)
    r.add_get(SCOPED + "/sources", list_sources)
    r.add_post(SCOPED + "/sources", create_source)
    r.add_get(SCOPED + "/sources/{id}", get_source)
    r.add_get(SCOPED + "/destinations", list_destinations)
    r.add_post(SCOPED + "/destinations", create_destination)
    r.add_get(SCOPED + "/connections", list_connections)
    r.add_post(SCOPED + "/connections", create_connection)
    r.add_patch(SCOPED + "/connections/{id}", update_connection)
    r.add_get(SCOPED + "/events", list_events)
    r.add_get(SCOPED + "/events/{id}", get_event)
