"""The control API (/_control/) and the helper routes for HTTP client tests
(/_test/).

Control API, JSON in and out:
  POST   /_control/reset        {"seed": "default" | "empty"}
  POST   /_control/accounts     {"token", "user"?, "organizations"?}
  POST   /_control/{kind}       {"project", "environment", "record"}
                                kind: sources, destinations, connections, events
  POST   /_control/faults       the fields of state.Fault
  DELETE /_control/faults
  GET    /_control/requests     ?path=PATTERN&method=M: the recorded requests
  DELETE /_control/requests

Helper routes (recorded, and subject to faults, like the API):
  ANY /_test/echo               the request mirrored as text: "METHOD target",
                                one "name: value" line per header, a blank
                                line and the body
  GET /_test/bytes/{n}          a body of n bytes "x"
  GET /_test/headers?h=N:V&...  an empty answer with these headers, in order
  GET /_test/redirect?to=URL&status=302
  GET /_test/status/{code}?detail=TEXT
  GET /_test/barrier?n=N&key=K  answers only once N requests with this key
                                are waiting (proves they run at the same time)
"""
from __future__ import annotations

import asyncio

from aiohttp import web
from multidict import CIMultiDict

from .app import CONTROL_PREFIX, json_body, state_of
from .state import FAULT_FIELDS, default_state

KINDS = ("sources", "destinations", "connections", "events")


async def reset(request: web.Request) -> web.Response:
    body = await json_body(request) or {}
    state = state_of(request)
    state.reset()
    if body.get("seed", "default") == "default":
        default_state(state)
    return web.json_response({})


async def add_account(request: web.Request) -> web.Response:
    body = await json_body(request) or {}
    if not isinstance(body.get("token"), str):
        return web.json_response({"error": "token is required"}, status=400)
    account = state_of(request).add_account(body["token"], body.get("user"),
                                            body.get("organizations"))
    return web.json_response(account.session())


async def add_record(request: web.Request) -> web.Response:
    kind = request.match_info["kind"]
    body = await json_body(request) or {}
    if kind not in KINDS or not isinstance(body.get("record"), dict):
        return web.json_response({"error": f"expected one of {KINDS} and a record"}, status=400)
    record = state_of(request).add(kind, body.get("project", "prj_shop"),
                                   body.get("environment", "env_dev"), body["record"])
    return web.json_response(record)


async def add_fault(request: web.Request) -> web.Response:
    body = await json_body(request)
    if not isinstance(body, dict) or set(body) - FAULT_FIELDS:
        return web.json_response({"error": f"expected fields among {sorted(FAULT_FIELDS)}"},
                                 status=400)
    state_of(request).add_fault(**body)
    return web.json_response({})


async def clear_faults(request: web.Request) -> web.Response:
    state_of(request).clear_faults()
    return web.json_response({})


async def requests(request: web.Request) -> web.Response:
    return web.json_response(state_of(request).received(request.query.get("path"),
                                                        request.query.get("method")))


async def clear_requests(request: web.Request) -> web.Response:
    state_of(request).clear_requests()
    return web.json_response({})


async def echo(request: web.Request) -> web.Response:
    lines = [f"{request.method} {request.path_qs}"]
    lines += [f"{k.decode('latin-1').lower()}: {v.decode('latin-1')}"
              for k, v in request.raw_headers]
    body = await request.read()
    return web.Response(body="\n".join(lines).encode() + b"\n\n" + body,
                        content_type="text/plain")


async def sized(request: web.Request) -> web.Response:
    return web.Response(body=b"x" * int(request.match_info["n"]),
                        content_type="application/octet-stream")


async def headers(request: web.Request) -> web.Response:
    pairs = CIMultiDict()
    for item in request.query.getall("h", []):
        name, _, value = item.partition(":")
        pairs.add(name, value)
    return web.Response(headers=pairs)


async def redirect(request: web.Request) -> web.Response:
    status = int(request.query.get("status", "302"))
    return web.Response(status=status, headers={"Location": request.query["to"]})


async def status(request: web.Request) -> web.Response:
    code = int(request.match_info["code"])
    if "detail" in request.query:
        return web.json_response({"detail": request.query["detail"]}, status=code)
    return web.Response(status=code, text="", content_type="text/plain")


async def barrier(request: web.Request) -> web.Response:
    count = int(request.query.get("n", "2"))
    key = request.query.get("key", "")
    state = state_of(request)
    with state.lock:
        waiting = state.extra.setdefault("barriers", {}).setdefault(
            key, {"arrived": 0, "event": asyncio.Event()})
        waiting["arrived"] += 1
        if waiting["arrived"] >= count:
            waiting["event"].set()
    await waiting["event"].wait()
    return web.Response(text=str(count))


def register(app: web.Application, state) -> None:
    c = CONTROL_PREFIX
    app.router.add_post(c + "reset", reset)
    app.router.add_post(c + "accounts", add_account)
    app.router.add_post(c + "faults", add_fault)
    app.router.add_delete(c + "faults", clear_faults)
    app.router.add_get(c + "requests", requests)
    app.router.add_delete(c + "requests", clear_requests)
    app.router.add_post(c + "{kind}", add_record)
    app.router.add_route("*", "/_test/echo", echo)
    app.router.add_get("/_test/bytes/{n:\\d+}", sized)
    app.router.add_get("/_test/headers", headers)
    app.router.add_get("/_test/redirect", redirect)
    app.router.add_get("/_test/status/{code:\\d+}", status)
    app.router.add_get("/_test/barrier", barrier)
