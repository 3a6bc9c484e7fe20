"""Replays: one stored event delivered again, and bulk replay jobs.

POST .../events/{id}/replays takes {"destination_id", "destination_environment_id"}
and answers a `Replay` numbered from 1 per scope. POST .../replay-jobs takes a
`NewReplayJob`; the job covers the scope's events received within the
selection's from and to that match its sources, event types and statuses
("dead" matches an event whose status is "failed"), and makes one replay per
event to the named destination, else one per distinct destination of the
event's deliveries. Jobs are kept in `state.extra["replay_jobs"]` by ID.

A started job advances on each GET: by default one replay per poll, then
"completed". A test can script the polls instead with
`state.extra["replay_polls"]`: a list of field updates (a "summary" update is
merged into the summary) applied one per GET of a started job; once it is used
up the job stays as it is.
"""
from __future__ import annotations

from datetime import datetime

from aiohttp import web

from . import records
from .app import detail, json_body, state_of
from .builders import STAMP
from .routes_api import SCOPED, _find, _instant, scoped

STATES = {"pending": "pending", "delivered": "delivered", "dead": "failed"}
JOB_KEYS = ["selection", "destination_id", "destination_environment_id", "rate_per_second"]
SELECTION_LISTS = ("source_ids", "statuses", "destination_ids", "causes", "event_types")


def jobs(state) -> dict:
    return state.extra.setdefault("replay_jobs", {})


@scoped
async def create_replay(request, account, scope):
    event = _find(scope.events, request.match_info["id"])
    if event is None:
        return detail(404, "Event not found")
    body = await json_body(request)
    if (not isinstance(body, dict) or list(body) != ["destination_id", "destination_environment_id"]
            or not isinstance(body["destination_id"], str)):
        return detail(422, "expected destination_id and destination_environment_id")
    state = state_of(request)
    with state.lock:
        number = state.extra.get("replay_number", 0) + 1
        state.extra["replay_number"] = number
    return web.json_response(records.replay(event["id"], body["destination_id"], number=number),
                             status=201)


def _selection_error(selection) -> str | None:
    if not isinstance(selection, dict):
        return "selection must be an object"
    try:
        if _instant(selection["from"]) > _instant(selection["to"]):
            return "from is after to"
    except (KeyError, TypeError, ValueError):
        return "from and to must be RFC 3339 times"
    for key in SELECTION_LISTS:
        if key in selection and not (isinstance(selection[key], list)
                                     and all(isinstance(v, str) for v in selection[key])):
            return f"{key} must be a list of strings"
    if any(s not in STATES for s in selection.get("statuses", [])):
        return "unknown status"
    return None


def _matches(event: dict, selection: dict, start: datetime, end: datetime) -> bool:
    if not start <= _instant(event["received_at"]) <= end:
        return False
    if "source_ids" in selection and event["source_id"] not in selection["source_ids"]:
        return False
    if "event_types" in selection and event.get("event_type") not in selection["event_types"]:
        return False
    if "statuses" in selection and event["status"] not in {STATES[s] for s in selection["statuses"]}:
        return False
    return True


@scoped
async def create_replay_job(request, account, scope):
    body = await json_body(request)
    if not isinstance(body, dict) or list(body) != JOB_KEYS:
        return detail(422, f"expected the keys {', '.join(JOB_KEYS)}")
    selection = body["selection"]
    error = _selection_error(selection)
    if error:
        return detail(422, error)
    start, end = _instant(selection["from"]), _instant(selection["to"])
    matched = [e for e in scope.events if _matches(e, selection, start, end)]
    if body["destination_id"] is not None:
        total = len(matched)
    else:
        total = sum(len({d["destination_id"] for d in e.get("deliveries", [])}) for e in matched)
    job = records.replay_job(selection, events=len(matched), total=total,
                             destination_id=body["destination_id"])
    if body["rate_per_second"] is not None:
        job["rate_per_second"] = body["rate_per_second"]
    state = state_of(request)
    with state.lock:
        jobs(state)[job["id"]] = job
    return web.json_response(job, status=201)


def _job_or_404(request):
    job = jobs(state_of(request)).get(request.match_info["id"])
    return job if job is not None else detail(404, "Replay job not found")


def _advance(state, job: dict) -> None:
    polls = state.extra.get("replay_polls")
    if polls is not None:
        if polls:
            update = dict(polls.pop(0))
            job["summary"].update(update.pop("summary", {}))
            job.update(update)
        return
    if job["status"] != "running":
        return
    job["processed"] = min(job["processed"] + 1, job["total"])
    job["summary"]["delivered"] = job["processed"]
    if job["processed"] >= job["total"]:
        job["status"], job["finished_at"] = "completed", STAMP


@scoped
async def get_replay_job(request, account, scope):
    state = state_of(request)
    with state.lock:
        job = _job_or_404(request)
        if isinstance(job, web.Response):
            return job
        if job["started_at"] is not None:
            _advance(state, job)
        return web.json_response(job)


@scoped
async def start_replay_job(request, account, scope):
    with state_of(request).lock:
        job = _job_or_404(request)
        if isinstance(job, web.Response):
            return job
        if job["status"] != "ready":
            return detail(409, f"The job is {job['status']}")
        job["status"], job["started_at"] = "running", STAMP
    return web.json_response(job)


@scoped
async def cancel_replay_job(request, account, scope):
    with state_of(request).lock:
        job = _job_or_404(request)
        if isinstance(job, web.Response):
            return job
        if job["status"] not in ("completed", "cancelled"):
            job["status"], job["finished_at"] = "cancelled", STAMP
    return web.json_response(job)


def register(app: web.Application, state) -> None:
    r = app.router
    r.add_post(SCOPED + "/events/{id}/replays", create_replay)
    r.add_post(SCOPED + "/replay-jobs", create_replay_job)
    r.add_get(SCOPED + "/replay-jobs/{id}", get_replay_job)
    r.add_post(SCOPED + "/replay-jobs/{id}/start", start_replay_job)
    r.add_post(SCOPED + "/replay-jobs/{id}/cancel", cancel_replay_job)
