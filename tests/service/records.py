"""JSON forms of the rest of the service's records, as the service sends them.

`builders.py` holds the account records, sources, destinations, connections
and event summaries; this module adds everything else the client reads (full
events with deliveries, created destinations, test events, replays, sign-in
and temporary-URL answers, provider samples) and the relay's payloads. Each
builder takes the fields a test cares about and fills the rest with
plausible values; keyword arguments override or add members as given.
"""
from __future__ import annotations

import base64
from typing import Any

from .builders import STAMP, new_id

# --- sources ----------------------------------------------------------------


def deduplication(preset: str = "none", window_seconds: int | None = None) -> dict:
    record: dict = {"preset": preset}
    if window_seconds is not None:
        record["window_seconds"] = window_seconds
    return record


def source_response(status: int | None = 200, body: str | None = None,
                    content_type: str | None = None) -> dict:
    return {"status": status, "body": body, "content_type": content_type}


def hmac_verification(header: str = "X-Signature", **fields: Any) -> dict:
    return {"method": "hmac", "header": header, "algorithm": "sha256", "encoding": "hex",
            "prefix": "sha256=", "tolerance_seconds": 300, "on_failure": "reject", **fields}


# --- destinations -----------------------------------------------------------


def header_rule(set: str | None = None, add: str | None = None, remove: str | None = None,
                value: str | None = None) -> dict:
    """Only the given fields, as the service leaves the others out."""
    fields = {"set": set, "add": add, "remove": remove, "value": value}
    return {k: v for k, v in fields.items() if v is not None}


def destination_settings(**fields: Any) -> dict:
    """Only the given fields: the record refuses keys it does not declare."""
    return dict(fields)


def destination_credential(type: str = "bearer", username: str | None = None,
                           header: str | None = None, **fields: Any) -> dict:
    return {"type": type, "username": username, "header": header, "updated_at": STAMP, **fields}


def created_destination(destination_record: dict, signing_secret: str | None = None) -> dict:
    """The answer to POST .../destinations: the destination's keys beside its secret."""
    return {**destination_record,
            "signing_secret": signing_secret or f"whsec_{new_id('sec')}"}


# --- events -----------------------------------------------------------------


def header(name: str, value: str) -> dict:
    return {"name": name, "value": value}


def body(data: bytes | str = b"{}", text: str | None | bool = True) -> dict:
    """`text` True gives the text form of `data`; None or False leaves it null."""
    raw = data.encode() if isinstance(data, str) else data
    if text is True:
        text = raw.decode("utf-8", errors="replace")
    return {"text": text or None, "base64": base64.b64encode(raw).decode()}


def search_field(name: str, value: str) -> dict:
    return {"name": name, "value": value}


def attempt_error(kind: str = "timeout", message: str = "no answer within 30 s",
                  **fields: Any) -> dict:
    return {"kind": kind, "phase": "response", "message": message,
            "hint": "Check that the destination answers in time.", "fault": "destination",
            "outcome": "retry", **fields}


def attempt(number: int = 1, status_code: int | None = 200, error: dict | None = None,
            **fields: Any) -> dict:
    return {"number": number, "started_at": STAMP, "duration_ms": 42,
            "status_code": status_code, "remote_ip": "203.0.113.7", "error": error, **fields}


def delivery(destination_id: str, id: str | None = None, status: str = "delivered",
             attempts: list[dict] | None = None, **fields: Any) -> dict:
    return {"id": id or new_id("dlv"), "destination_id": destination_id,
            "connection_id": new_id("con"), "destination_name": "CLI (dev)", "status": status,
            "created_at": STAMP, "updated_at": STAMP,
            "attempts": attempts if attempts is not None else [attempt()], **fields}


def event(summary: dict, headers: list[dict] | None = None, body_record: dict | None = None,
          deliveries: list[dict] | None = None, **fields: Any) -> dict:
    """A full event: the summary's keys, then the event's own."""
    return {**summary,
            "headers": headers if headers is not None else [
                header("Content-Type", "application/json"),
                header("User-Agent", "Stripe/1.0 (+https://stripe.com/docs/webhooks)")],
            "body": body_record or body(b'{"id":"evt_test","object":"event"}'),
            "sender_ip": "203.0.113.7", "request_id": new_id("req"),
            "parent_request_id": None, "resent_from": None,
            "search_fields": [],
            "deliveries": deliveries if deliveries is not None else [],
            **fields}


def event_page(summaries: list[dict], next_cursor: str | None = None) -> dict:
    return {"data": summaries, "next_cursor": next_cursor}


# --- test events ------------------------------------------------------------


def test_event(status: str = "verified", quarantined: bool = False, reason: str | None = None,
               event_id: str | None = None, resent_from: str | None = None) -> dict:
    """The answer to POST .../test-events and .../events/{id}/resend."""
    return {"event_id": event_id or new_id("evt"), "received_at": STAMP,
            "verification": {"status": status, "reason": reason},
            "quarantined": quarantined, "resent_from": resent_from}


# --- replays ----------------------------------------------------------------


def replay(event_id: str, destination_id: str, number: int = 1, **fields: Any) -> dict:
    return {"id": new_id("rpl"), "number": number, "label": f"Replay #{number}",
            "event_id": event_id, "destination_id": destination_id,
            "destination_environment_id": new_id("env"), "delivery_id": new_id("dlv"),
            "requested_by": "usr_0001", "requested_at": STAMP, **fields}


def replay_job_summary(delivered: int = 0, failed: int = 0, pending: int = 0,
                       skipped: int = 0, not_sent: int = 0) -> dict:
    return {"delivered": delivered, "failed": failed, "pending": pending, "skipped": skipped,
            "not_sent": not_sent}


def replay_job(selection: dict, status: str = "ready", events: int = 0, total: int | None = None,
               processed: int = 0, destination_id: str | None = None, **fields: Any) -> dict:
    """`selection` as the client sent it; the service echoes it back."""
    return {"id": new_id("rjb"), "status": status, "destination_id": destination_id,
            "destination_environment_id": new_id("env"), "selection": selection,
            "requested_by": "usr_0001", "events": events,
            "total": events if total is None else total, "processed": processed, "skipped": 0,
            "rate_per_second": 10, "summary": replay_job_summary(delivered=processed),
            "created_at": STAMP, "started_at": None, "finished_at": None, **fields}


# --- sign-in ----------------------------------------------------------------


def device_login(device_code: str | None = None, user_code: str = "WDJB-MJHT",
                 base_url: str = "https://app.example.test", expires_in: int = 900,
                 interval: int = 5) -> dict:
    return {"device_code": device_code or new_id("dc"), "user_code": user_code,
            "verification_uri": f"{base_url}/device",
            "verification_uri_complete": f"{base_url}/device?user_code={user_code}",
            "expires_in": expires_in, "interval": interval}


def device_token(status: str = "pending", token: str | None = None, user_record: dict | None = None,
                 expires_at: str | None = None) -> dict:
    if status == "pending":
        return {"status": "pending"}
    return {"status": status, "token": token, "user": user_record, "expires_at": expires_at}


# --- temporary URLs ---------------------------------------------------------


def new_instant(token: str | None = None, destination_id: str | None = "dst_instant",
                base_url: str = "https://app.example.test",
                expires_at: str = "2024-05-02T12:00:00Z") -> dict:
    slug = new_id("in")
    return {"token": token or f"it_{slug}", "url": f"https://in.example.test/{slug}",
            "view_url": f"{base_url}/i/{slug}", "expires_at": expires_at,
            "destination_id": destination_id}


def instant_view(instant: dict, events: list[dict] | None = None, events_left: int = 100) -> dict:
    """The state of a saved temporary URL made by `new_instant`."""
    return {"url": instant["url"], "view_url": instant["view_url"],
            "expires_at": instant["expires_at"], "destination_id": instant.get("destination_id"),
            "events": events if events is not None else [], "events_left": events_left}


# --- provider samples -------------------------------------------------------


def fixture_summary(provider: str = "stripe", event_type: str = "charge.succeeded",
                    description: str = "A charge succeeded") -> dict:
    return {"provider": provider, "event_type": event_type, "description": description}


def fixture(provider: str = "stripe", event_type: str = "charge.succeeded",
            description: str = "A charge succeeded", headers: list[list[str]] | None = None,
            body_text: str | None = None) -> dict:
    return {**fixture_summary(provider, event_type, description),
            "headers": headers if headers is not None else [["Content-Type", "application/json"]],
            "body": body_text if body_text is not None else
            '{"id":"evt_1","type":"%s","data":{"object":{"amount":2000}}}' % event_type}


# --- relay ------------------------------------------------------------------


def push(method: str = "POST", path: str = "/webhooks", query: str = "",
         headers: list[list[str]] | None = None, data: bytes = b"{}", attempt: int = 1,
         event_id: str | None = None, source_id: str | None = None,
         event_type: str | None = "charge.succeeded", id: str | None = None) -> dict:
    """The payload of a "delivery" message: the request's keys beside the event's."""
    return {"id": id or new_id("rq"), "method": method, "path": path, "query": query,
            "headers": headers if headers is not None else [["content-type", "application/json"]],
            "body": base64.b64encode(data).decode(),
            "event_id": event_id or new_id("evt"), "source_id": source_id or new_id("src"),
            "event_type": event_type, "attempt": attempt}


def refused(reason: str = "unauthorized", message: str = "Sign in again.") -> dict:
    return {"reason": reason, "message": message}


def phoenix(join_ref: str | None, ref: str | None, topic: str, event_name: str,
            payload: Any) -> list:
    """One Phoenix channels message; send it with json.dumps as a text frame."""
    return [join_ref, ref, topic, event_name, payload]


def phoenix_reply(join_ref: str | None, ref: str | None, topic: str, ok: bool = True,
                  response: Any = None) -> list:
    return phoenix(join_ref, ref, topic, "phx_reply",
                   {"status": "ok" if ok else "error",
                    "response": {} if response is None else response})
