"""Temporary URLs, for `listen <target>` without an account.

POST /api/instant        {"cli": true, "turnstile_token"?}: makes a temporary
                         URL valid for a day; with "cli" true it comes with a
                         CLI destination of its own ("destination_id").
POST /api/instant/view   {"token"}: the saved URL's state with its events;
                         404 for a token the service does not know or whose
                         URL has expired.

A made URL's "url" is the emulator's ingest URL {base}/in/{slug}: what is sent
there is delivered over the relay to the URL's destination (routes_relay.py).
Made URLs are kept in `state.instants` by token; tests seed their own with
`state.add_instant(records.new_instant(...))`, or over the control API with
POST /_control/instants/seed {"record": NewInstant}.
"""
from __future__ import annotations

from datetime import datetime, timedelta, timezone

from aiohttp import web

from . import records
from .builders import new_id
from .app import detail, json_body, state_of

LIFETIME = timedelta(days=1)


def _expired(instant: dict) -> bool:
    text = instant["expires_at"].replace("Z", "+00:00")
    return datetime.fromisoformat(text) <= datetime.now(timezone.utc)


async def create_instant(request: web.Request) -> web.Response:
    body = await json_body(request)
    if not isinstance(body, dict) or not isinstance(body.get("cli"), bool):
        return detail(422, [{"loc": ["body", "cli"], "msg": "field required"}])
    expires = (datetime.now(timezone.utc) + LIFETIME).replace(microsecond=0)
    base = f"{request.scheme}://{request.host}"
    instant = records.new_instant(
        destination_id=new_id("dst") if body["cli"] else None, base_url=base,
        expires_at=expires.isoformat().replace("+00:00", "Z"))
    # Webhooks sent to the URL reach the emulator's ingest route (routes_relay).
    instant["url"] = f"{base}/in/{instant['url'].rsplit('/', 1)[-1]}"
    state_of(request).add_instant(instant)
    return web.json_response(instant, status=201)


async def view_instant(request: web.Request) -> web.Response:
    body = await json_body(request)
    if not isinstance(body, dict) or not isinstance(body.get("token"), str):
        return detail(422, [{"loc": ["body", "token"], "msg": "field required"}])
    instant = state_of(request).instant(body["token"])
    if instant is None or _expired(instant):
        return detail(404, "Temporary URL not found")
    return web.json_response(records.instant_view(instant))


async def seed_instant(request: web.Request) -> web.Response:
    body = await json_body(request) or {}
    record = body.get("record") if isinstance(body, dict) else None
    if not isinstance(record, dict) or not isinstance(record.get("token"), str):
        return web.json_response({"error": "expected a record with a token"}, status=400)
    return web.json_response(state_of(request).add_instant(record))


def register(app: web.Application, state) -> None:
    app.router.add_post("/_control/instants/seed", seed_instant)
    app.router.add_post("/api/instant", create_instant)
    app.router.add_post("/api/instant/view", view_instant)
