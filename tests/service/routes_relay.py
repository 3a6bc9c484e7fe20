"""The relay endpoint, the ingest URLs, and the relay's control API.

  GET /relay/websocket?vsn=2.0.0   the WebSocket of the relay (relay_hub.py)
  ANY /in/{key}[/more/path][?query]
      the ingest URL of the source with ID `key` (or of the temporary URL
      whose "url" is this emulator's /in/{key}). The request becomes an event
      of the source's scope (status "pending", then "delivered" or "failed"
      with the answer) and one delivery per connected CLI destination. The
      delivered request keeps the method, the path after /in/{key} ("/" when
      none), the raw query, the headers in order (less Host, Content-Length
      and the hop-by-hop ones) and the body. The event type is the header
      X-Event-Type, else X-GitHub-Event, else the JSON body's "type".
      It answers at once with the source's fixed response (default 200 and
      {"event_id": ...}), or, when `ingest_wait` is set, waits that many
      seconds for the first delivery's answer and gives it back: the target's
      status, headers and body; 502 with the error text for a failed answer;
      504 when none came in time.

Control API (JSON):
  POST   /_control/relay/faults      fields of relay_hub.RelayFault
  DELETE /_control/relay/faults
  GET    /_control/relay/sessions    every session: what the client sent
                                     ("received") and what it was sent
  GET    /_control/relay/deliveries  every delivery with its responses
  GET    /_control/relay/stray       responses with an unknown request ID
  POST   /_control/relay/send        {"item": SEND-ITEM, "topic"?}: to every
                                     open session (of the topic) now
  POST   /_control/relay/close       {"how": "ws" | "tcp"}: every open session
  POST   /_control/relay/push        {"topic", "payload"}: a delivery message
                                     of our own to the topic's session
  POST   /_control/relay/settings    {"ingest_wait"?: seconds, "redeliver"?: bool}
  POST   /_control/relay/serve-sources
      points every source's "url" at this emulator's ingest URL for it
"""
from __future__ import annotations

import asyncio
import base64
import json
from datetime import datetime, timezone

from aiohttp import WSMsgType, web

from . import builders, records
from .app import CONTROL_PREFIX, detail, json_body, state_of
from .relay_hub import FAULT_FIELDS, Delivery, Session, hub_of

RELAY_PATH = "/relay/websocket"
INGEST_PREFIX = "/in/"
# Not passed on to the client: they describe this hop, not the webhook.
DROPPED_HEADERS = {"host", "content-length", "connection", "keep-alive", "transfer-encoding",
                   "te", "trailer", "upgrade", "proxy-connection", "proxy-authorization"}
# Not copied from the client's answer into ours: aiohttp sets them itself.
ANSWER_DROPPED = {"content-length", "transfer-encoding", "connection", "keep-alive",
                  "content-encoding"}


def ingest_url(state, key: str) -> str:
    return f"{state.base_url}{INGEST_PREFIX}{key}"


def serve_sources(state) -> None:
    """Points every source's webhook URL at this emulator."""
    with state.lock:
        for scope in state.scopes.values():
            for source in scope.sources:
                source["url"] = ingest_url(state, source["id"])


# The WebSocket ---------------------------------------------------------------

async def relay_socket(request: web.Request) -> web.StreamResponse:
    state = state_of(request)
    hub = hub_of(state)
    fault = hub.take_fault("connect")
    if fault is not None:
        if fault.status is not None:
            return web.Response(status=fault.status, text="relay unavailable")
        if fault.stall is not None:
            await asyncio.sleep(fault.stall)
        elif fault.hang:
            await asyncio.sleep(24 * 3600)
        if request.transport is not None:
            request.transport.abort()
        return web.Response(status=500)
    ws = web.WebSocketResponse(autoping=True, max_msg_size=64 * 1024 * 1024)
    if not ws.can_prepare(request).ok:
        return detail(400, "expected a WebSocket upgrade")
    await ws.prepare(request)
    peer = request.transport.get_extra_info("peername") if request.transport else None
    session = Session(hub, ws, f"{peer[0]}:{peer[1]}" if peer else None,
                      request.rel_url.raw_query_string)
    hub.opened(session)
    try:
        async for message in ws:
            if message.type in (WSMsgType.TEXT, WSMsgType.BINARY):
                await session.on_frame(message.type, message.data)
    finally:
        if session.closing:
            ws._closed = True  # noqa: SLF001  (the handshake is done: no second close frame)
        again = hub.ended(session)
        hub.requeue(again)
        await hub.flush()
    return ws


# Ingest ------------------------------------------------------------------------

def _find_source(state, key: str):
    with state.lock:
        for scope in state.scopes.values():
            for source in scope.sources:
                if source["id"] == key:
                    return scope, source
    return None


def _find_instant(state, key: str):
    with state.lock:
        for record in state.instants.values():
            if str(record.get("url", "")).rstrip("/").endswith(INGEST_PREFIX + key):
                return record
    return None


def _event_type(headers: list[list[str]], body: bytes) -> str | None:
    for wanted in ("x-event-type", "x-github-event"):
        for name, value in headers:
            if name.lower() == wanted:
                return value
    try:
        value = json.loads(body)
    except ValueError:
        return None
    kind = value.get("type") if isinstance(value, dict) else None
    return kind if isinstance(kind, str) else None


def passes_filter(connection_filter, event_type: str | None) -> bool:
    """The event-type filter of a connection: null, or
    {"path": "event_type", "one_of": [types]}. Any other form lets nothing
    through, so that a client that writes it wrong sees it."""
    if connection_filter is None:
        return True
    if (isinstance(connection_filter, dict) and set(connection_filter) == {"path", "one_of"}
            and connection_filter["path"] == "event_type"
            and isinstance(connection_filter["one_of"], list)):
        return event_type in connection_filter["one_of"]
    return False


def _now() -> str:
    return datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def _record_event(state, scope, source: dict, request: web.Request, headers, body: bytes,
                  event_type: str | None) -> dict:
    content_type = next((v for k, v in headers if k.lower() == "content-type"), None)
    summary = builders.event_summary(
        source["id"], event_type=event_type, status="pending", received_at=_now(),
        method=request.method, target=request.rel_url.raw_path_qs, content_type=content_type,
        size=len(body), delivery_count=0, delivered_count=0)
    event = records.event(summary, headers=[records.header(k, v) for k, v in headers],
                          body_record=records.body(body))
    with state.lock:
        scope.events.append(event)
    return event


def _on_answer(state, event: dict):
    def update(delivery: Delivery, payload) -> None:
        status = payload.get("status") if isinstance(payload, dict) else None
        with state.lock:
            event["delivery_count"] += 1
            if isinstance(status, int) and 200 <= status < 300:
                event["delivered_count"] += 1
                event["status"] = "delivered"
            elif event["status"] != "delivered":
                event["status"] = "failed"
                event["last_error_status"] = status if isinstance(status, int) else None
    return update


async def ingest(request: web.Request) -> web.Response:
    state = state_of(request)
    hub = hub_of(state)
    key = request.match_info["key"]
    body = await request.read()
    headers = [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers
               if k.decode("latin-1").lower() not in DROPPED_HEADERS]
    event_type = _event_type(headers, body)
    push = {"id": "", "method": request.method, "path": request.match_info["rest"] or "/",
            "query": request.rel_url.raw_query_string, "headers": headers,
            "body": base64.b64encode(body).decode(), "event_type": event_type, "attempt": 1}
    topics = []
    fixed = {"status": 200, "body": None, "content_type": None}
    found = _find_source(state, key)
    if found is not None:
        scope, source = found
        event = _record_event(state, scope, source, request, headers, body, event_type)
        push.update(event_id=event["id"], source_id=source["id"])
        fixed.update({k: v for k, v in (source.get("response") or {}).items() if v is not None})
        with state.lock:
            cli = {d["id"] for d in scope.destinations if d.get("type") == "cli"}
            for c in scope.connections:
                if (c["source_id"] == source["id"] and not c.get("paused")
                        and c["destination_id"] in cli
                        and passes_filter(c.get("filter"), event_type)):
                    topics.append("cli:" + c["destination_id"])
    else:
        instant = _find_instant(state, key)
        if instant is None:
            return detail(404, "No source has this URL")
        event = None
        push.update(event_id=builders.new_id("evt"), source_id=None)
        if instant.get("destination_id"):
            topics.append("cli:" + instant["destination_id"])
    deliveries = []
    for topic in topics:
        delivery = hub.deliver(topic, push, push["event_id"])
        if event is not None:
            delivery.on_answer = _on_answer(state, event)
        deliveries.append(delivery)
    await hub.flush()
    if hub.ingest_wait and deliveries:
        answer = await hub.wait_answer(deliveries[0], hub.ingest_wait)
        return _answer(answer)
    if fixed.get("body") is not None:
        return web.Response(status=fixed["status"], text=fixed["body"],
                            content_type=fixed.get("content_type") or "text/plain")
    return web.json_response({"event_id": push["event_id"]}, status=fixed["status"])


def _answer(payload) -> web.Response:
    if payload is None:
        return web.Response(status=504, text="no answer from morvanta listen in time\n")
    if not isinstance(payload, dict) or "error" in payload or "status" not in payload:
        text = payload.get("error") if isinstance(payload, dict) else None
        return web.Response(status=502, text=f"{text or json.dumps(payload)}\n")
    response = web.Response(status=payload["status"],
                            body=base64.b64decode(payload.get("body") or ""))
    for name, value in payload.get("headers") or []:
        if name.lower() not in ANSWER_DROPPED:
            response.headers.add(name, value)
    return response


# Control -------------------------------------------------------------------------

async def add_fault(request: web.Request) -> web.Response:
    body = await json_body(request)
    if not isinstance(body, dict) or set(body) - FAULT_FIELDS:
        return web.json_response({"error": f"expected fields among {sorted(FAULT_FIELDS)}"},
                                 status=400)
    try:
        hub_of(state_of(request)).add_fault(**body)
    except (TypeError, ValueError) as error:
        return web.json_response({"error": str(error)}, status=400)
    return web.json_response({})


async def clear_faults(request: web.Request) -> web.Response:
    hub_of(state_of(request)).clear_faults()
    return web.json_response({})


async def sessions(request: web.Request) -> web.Response:
    return web.json_response(hub_of(state_of(request)).session_list())


async def deliveries(request: web.Request) -> web.Response:
    return web.json_response(hub_of(state_of(request)).delivery_list())


async def stray(request: web.Request) -> web.Response:
    hub = hub_of(state_of(request))
    with hub.state.lock:
        return web.json_response(list(hub.stray_responses))


async def send(request: web.Request) -> web.Response:
    body = await json_body(request) or {}
    if not isinstance(body.get("item"), dict):
        return web.json_response({"error": "expected an item"}, status=400)
    count = await hub_of(state_of(request))._send_all(body["item"], body.get("topic"))
    return web.json_response({"sessions": count})


async def close(request: web.Request) -> web.Response:
    body = await json_body(request) or {}
    how = body.get("how", "ws")
    if how not in ("ws", "tcp"):
        return web.json_response({"error": 'how must be "ws" or "tcp"'}, status=400)
    count = await hub_of(state_of(request))._close_all(how)
    return web.json_response({"sessions": count})


async def push_message(request: web.Request) -> web.Response:
    body = await json_body(request) or {}
    if not isinstance(body.get("topic"), str) or "payload" not in body:
        return web.json_response({"error": "expected a topic and a payload"}, status=400)
    try:
        await hub_of(state_of(request))._push(body["topic"], body["payload"])
    except RuntimeError as error:
        return web.json_response({"error": str(error)}, status=409)
    return web.json_response({})


async def settings(request: web.Request) -> web.Response:
    body = await json_body(request) or {}
    hub = hub_of(state_of(request))
    with hub.state.lock:
        if "ingest_wait" in body:
            hub.ingest_wait = float(body["ingest_wait"] or 0)
        if "redeliver" in body:
            hub.redeliver = bool(body["redeliver"])
        return web.json_response({"ingest_wait": hub.ingest_wait, "redeliver": hub.redeliver})


async def serve_sources_route(request: web.Request) -> web.Response:
    serve_sources(state_of(request))
    return web.json_response({})


def register(app: web.Application, state) -> None:
    hub = hub_of(state)

    async def remember_loop(_app) -> None:
        hub.loop = asyncio.get_running_loop()

    app.on_startup.append(remember_loop)
    r = app.router
    r.add_get(RELAY_PATH, relay_socket)
    r.add_route("*", INGEST_PREFIX + "{key}{rest:(/.*)?}", ingest)
    c = CONTROL_PREFIX + "relay/"
    r.add_post(c + "faults", add_fault)
    r.add_delete(c + "faults", clear_faults)
    r.add_get(c + "sessions", sessions)
    r.add_get(c + "deliveries", deliveries)
    r.add_get(c + "stray", stray)
    r.add_post(c + "send", send)
    r.add_post(c + "close", close)
    r.add_post(c + "push", push_message)
    r.add_post(c + "settings", settings)
    r.add_post(c + "serve-sources", serve_sources_route)
