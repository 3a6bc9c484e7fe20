"""The device-code sign-in: POST /api/auth/device starts one, and each
POST /api/auth/device/token answers the next step of a script set per test.

A test scripts the sign-in with `script_device_login(state, steps, ...)` (or
POST /_control/device/login with the same fields as JSON). Each poll takes the next
step; once the steps run out the last one repeats (none at all: pending).
A step is:
  "pending"            {"status": "pending"}
  "approved"           {"status": "approved", "token", "user", "expires_at"};
                       the token becomes a signed-in account of the emulator
  "approved-no-token"  approved with "token": null
  "approved-no-user"   approved with a token but no "user"
  {"status": N, "detail": TEXT?}  an error answer (429, 403, 404, 500...)
  {"json": VALUE}      VALUE as a 200 answer, whatever it is
Without a script the first poll approves the default account's token.
The start itself is made to fail with a fault on POST /api/auth/device.
"""
from __future__ import annotations

import threading
from dataclasses import dataclass, field

from aiohttp import web

from . import builders
from .app import detail, json_body, state_of
from .state import DEFAULT_TOKEN, State

KEY = "device_login"


@dataclass
class DeviceScript:
    steps: list = field(default_factory=lambda: ["approved"])
    device_code: str = "dev_code_1"
    user_code: str = "WDJB-MJHT"
    verification_uri: str = "https://app.example.test/device"
    verification_uri_complete: str | None = None
    expires_in: int = 600
    interval: int = 0
    token: str = DEFAULT_TOKEN
    user: dict | None = None
    organizations: list | None = None
    # What the client sent: the "client" of each start, the device code of each poll.
    clients: list = field(default_factory=list)
    polls: list = field(default_factory=list)
    lock: threading.Lock = field(default_factory=threading.Lock)

    def login(self) -> dict:
        complete = self.verification_uri_complete
        if complete is None:
            complete = f"{self.verification_uri}?code={self.user_code}"
        return {"device_code": self.device_code, "user_code": self.user_code,
                "verification_uri": self.verification_uri,
                "verification_uri_complete": complete,
                "expires_in": self.expires_in, "interval": self.interval}

    def next_step(self):
        with self.lock:
            if not self.steps:
                return "pending"
            return self.steps.pop(0) if len(self.steps) > 1 else self.steps[0]


def script_device_login(state: State, steps: list | None = None, **fields) -> DeviceScript:
    """Sets how the next sign-ins go; returns the script, which also records
    what the client sent."""
    script = DeviceScript(**fields)
    if steps is not None:
        script.steps = list(steps)
    with state.lock:
        state.extra[KEY] = script
    return script


def _script(state: State) -> DeviceScript:
    with state.lock:
        script = state.extra.get(KEY)
        if script is None:
            script = state.extra[KEY] = DeviceScript()
        return script


def _approve(state: State, script: DeviceScript, with_token: bool, with_user: bool) -> dict:
    account = state.account(script.token)
    user = script.user or (account.user if account else builders.user())
    organizations = script.organizations
    if organizations is None:
        organizations = account.organizations if account else []
    if with_token:
        state.add_account(script.token, user, organizations)
    answer = {"status": "approved", "token": script.token if with_token else None,
              "expires_at": "2030-01-01T00:00:00Z"}
    if with_user:
        answer["user"] = user
    return answer


async def start(request: web.Request) -> web.Response:
    body = await json_body(request)
    if not isinstance(body, dict) or "client" not in body:
        return detail(422, "client is required")
    script = _script(state_of(request))
    with script.lock:
        script.clients.append(body["client"])
    return web.json_response(script.login())


async def poll(request: web.Request) -> web.Response:
    state = state_of(request)
    script = _script(state)
    body = await json_body(request)
    code = body.get("device_code") if isinstance(body, dict) else None
    with script.lock:
        script.polls.append(code)
    if code != script.device_code:
        return detail(400, "unknown device code")
    step = script.next_step()
    if step == "pending":
        return web.json_response({"status": "pending"})
    if step in ("approved", "approved-no-token", "approved-no-user"):
        return web.json_response(_approve(state, script, step != "approved-no-token",
                                          step != "approved-no-user"))
    if isinstance(step, dict) and "json" in step:
        return web.json_response(step["json"])
    if isinstance(step, dict) and "status" in step:
        if step.get("detail") is not None:
            return detail(step["status"], step["detail"])
        return web.Response(status=step["status"], text="", content_type="text/plain")
    raise ValueError(f"unknown sign-in step {step!r}")


async def control(request: web.Request) -> web.Response:
    body = await json_body(request) or {}
    try:
        script = script_device_login(state_of(request), **body)
    except TypeError as e:
        return web.json_response({"error": str(e)}, status=400)
    return web.json_response(script.login())


def register(app: web.Application, state) -> None:
    app.router.add_post("/api/auth/device", start)
    app.router.add_post("/api/auth/device/token", poll)
    app.router.add_post("/_control/device/login", control)

