"""The aiohttp application: request recording, route faults, and the routes
of every `routes_*` module of this package."""
from __future__ import annotations

import asyncio
import base64
import importlib
import json
import pkgutil

from aiohttp import web

from .state import Fault, State

STATE_KEY = "emulator_state"
CONTROL_PREFIX = "/_control/"


def state_of(request: web.Request) -> State:
    return request.app[STATE_KEY]


def detail(status: int, text) -> web.Response:
    """An error answer in the service's form: {"detail": ...}."""
    return web.json_response({"detail": text}, status=status)


def bearer(request: web.Request) -> str | None:
    value = request.headers.get("Authorization", "")
    scheme, _, token = value.partition(" ")
    return token.strip() if scheme.lower() == "bearer" and token.strip() else None


async def _hang_forever() -> None:
    # Ends when the client goes away or the server shuts down (either
    # cancels the handler). A sleep, unlike a bare future, keeps the handler's
    # task referenced by the event loop while it waits.
    await asyncio.sleep(24 * 3600)


async def _apply(fault: Fault, request: web.Request):
    """Carries out a fault. Returns an answer, or None to answer normally."""
    if fault.delay is not None:
        await asyncio.sleep(fault.delay)
        if fault.status is None and fault.redirect is None and not (
                fault.hang or fault.close or fault.truncate):
            return None
    if fault.hang:
        await _hang_forever()
    if fault.close:
        request.transport.close()
        await _hang_forever()
    if fault.truncate:
        response = web.StreamResponse(status=fault.status or 200)
        response.content_type = "application/json"
        response.content_length = 1000
        await response.prepare(request)
        await response.write(b'{"partial": ')
        await asyncio.sleep(0.05)
        request.transport.close()
        await _hang_forever()
    if fault.redirect is not None:
        return web.Response(status=fault.status or 302, headers={"Location": fault.redirect})
    status = fault.status or 500
    if fault.detail is not None:
        return detail(status, fault.detail)
    return web.Response(status=status, text=fault.body or "",
                        content_type=fault.content_type or "text/plain")


@web.middleware
async def emulate(request: web.Request, handler):
    if request.path.startswith(CONTROL_PREFIX):
        return await handler(request)
    body = await request.read()
    peer = request.transport.get_extra_info("peername") if request.transport else None
    state_of(request).record({
        "peer": f"{peer[0]}:{peer[1]}" if peer else None,  # tells connections apart
        "method": request.method,
        "path": request.path,
        "query": request.query_string,  # decoded
        "raw_query": request.rel_url.raw_query_string,  # as sent, still encoded
        "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
        "body": body.decode("utf-8", "replace"),
        "body_base64": base64.b64encode(body).decode(),
    })
    fault = state_of(request).take_fault(request.method, request.path)
    if fault is not None:
        answer = await _apply(fault, request)
        if answer is not None:
            return answer
    return await handler(request)


async def json_body(request: web.Request):
    """The request's JSON body, or None when it has none or it is not JSON."""
    raw = await request.read()
    if not raw:
        return None
    try:
        return json.loads(raw)
    except ValueError:
        return None


def route_modules():
    from . import __name__ as package, __path__ as path
    for info in sorted(pkgutil.iter_modules(path), key=lambda i: i.name):
        if info.name.startswith("routes_") or info.name == "control":
            yield importlib.import_module(f"{package}.{info.name}")


def make_app(state: State) -> web.Application:
    app = web.Application(middlewares=[emulate], client_max_size=64 * 1024 * 1024)
    app[STATE_KEY] = state
    for module in route_modules():
        module.register(app, state)
    return app
