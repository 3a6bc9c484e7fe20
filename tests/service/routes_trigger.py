"""Provider samples and test events, as `trigger` uses them.

GET /api/fixtures lists the samples (their summaries) and
GET /api/fixtures/{provider}/{event_type} answers one, or 404. The samples are
`state.extra["fixtures"]` (full sample records, see `records.fixture`), or
`DEFAULT_FIXTURES` while a test has set none. Both need a signed-in account.

POST <scoped>/sources/{id}/test-events takes a `NewTestEvent` and answers a
`TestEvent`: `state.extra["test_event"]` when a test has set one, else a fresh
verified one. An unknown source gives 404, a body without a string "body" 422.

POST <scoped>/events/{id}/resend takes the same body (an edited copy of a
stored event) and answers a fresh `TestEvent` whose "resent_from" is the
event's ID; an unknown event gives 404, a bad body 422. Nothing is delivered.
"""
from __future__ import annotations

from aiohttp import web

from . import records
from .app import detail, json_body, state_of
from .routes_api import SCOPED, scoped, signed_in

DEFAULT_FIXTURES = [
    records.fixture("stripe", "charge.succeeded", "A charge succeeded",
                    headers=[["Content-Type", "application/json"],
                             ["Stripe-Signature", "t=1,v1=abc"]]),
    records.fixture("stripe", "invoice.paid", "An invoice was paid"),
    records.fixture("github", "push", "Commits were pushed",
                    headers=[["X-GitHub-Event", "push"]], body_text='{"ref":"refs/heads/main"}'),
]


def fixtures_of(state) -> list[dict]:
    with state.lock:
        return list(state.extra.get("fixtures", DEFAULT_FIXTURES))


async def list_fixtures(request: web.Request) -> web.Response:
    account = signed_in(request)
    if isinstance(account, web.Response):
        return account
    return web.json_response([{k: f[k] for k in ("provider", "event_type", "description")}
                              for f in fixtures_of(state_of(request))])


async def get_fixture(request: web.Request) -> web.Response:
    account = signed_in(request)
    if isinstance(account, web.Response):
        return account
    provider, event_type = request.match_info["provider"], request.match_info["event_type"]
    for f in fixtures_of(state_of(request)):
        if (f["provider"], f["event_type"]) == (provider, event_type):
            return web.json_response(f)
    return detail(404, "Fixture not found")


@scoped
async def create_test_event(request, account, scope):
    if not any(s["id"] == request.match_info["id"] for s in scope.sources):
        return detail(404, "Source not found")
    body = await json_body(request)
    if not isinstance(body, dict) or not isinstance(body.get("body"), str):
        return detail(422, "body must be a string")
    state = state_of(request)
    with state.lock:
        answer = state.extra.get("test_event")
    return web.json_response(answer if answer is not None else records.test_event(), status=201)


@scoped
async def resend_event(request, account, scope):
    event_id = request.match_info["id"]
    if not any(e["id"] == event_id for e in scope.events):
        return detail(404, "Event not found")
    body = await json_body(request)
    if not isinstance(body, dict) or not isinstance(body.get("body"), str):
        return detail(422, "body must be a string")
    return web.json_response(records.test_event(resent_from=event_id), status=201)


def register(app: web.Application, state) -> None:
    r = app.router
    r.add_get("/api/fixtures", list_fixtures)
    r.add_get("/api/fixtures/{provider}/{event_type}", get_fixture)
    r.add_post(SCOPED + "/sources/{id}/test-events", create_test_event)
    r.add_post(SCOPED + "/events/{id}/resend", resend_event)
