"""JSON forms of the service's records, as the service sends them.

Each builder takes the fields a test cares about and fills the rest with
plausible values, so a test states only what it checks.
"""
from __future__ import annotations

import itertools
from typing import Any

_ids = itertools.count(1)
STAMP = "2024-05-01T12:00:00Z"


def new_id(prefix: str) -> str:
    return f"{prefix}_{next(_ids):04d}"


def environment(kind: str = "dev", id: str | None = None, retention_days: int | None = 7) -> dict:
    return {"id": id or new_id("env"), "kind": kind, "retention_days": retention_days}


def project(name: str = "Shop", id: str | None = None, organization_id: str = "org_1",
            environments: list[dict] | None = None) -> dict:
    return {"id": id or new_id("prj"), "organization_id": organization_id, "name": name,
            "environments": environments if environments is not None else [environment("dev")]}


def organization(name: str = "Acme", id: str | None = None, role: str = "owner",
                 projects: list[dict] | None = None) -> dict:
    org_id = id or new_id("org")
    projects = projects if projects is not None else []
    for p in projects:
        p["organization_id"] = org_id
    return {"id": org_id, "name": name, "role": role, "projects": projects}


def user(email: str = "dev@example.com", id: str | None = None, name: str | None = "Dev",
         onboarded: bool = True) -> dict:
    return {"id": id or new_id("usr"), "email": email, "name": name, "onboarded": onboarded}


def session(user_record: dict, organizations: list[dict]) -> dict:
    return {"user": user_record, "organizations": organizations}


def verification(method: str = "none", **fields: Any) -> dict:
    return {"method": method, **fields}


def source(name: str = "stripe", id: str | None = None, url: str | None = None,
           **fields: Any) -> dict:
    src_id = id or new_id("src")
    record = {
        "id": src_id,
        "name": name,
        "url": url or f"https://hooks.example.test/{src_id}",
        "methods": ["POST"],
        "response": {"status": 200, "body": None, "content_type": None},
        "verification": verification(),
        "deduplication": {"preset": "none"},
        "handshake": "none",
        "search_fields": [],
        "created_at": STAMP,
        "updated_at": STAMP,
    }
    record.update(fields)
    return record


def destination(name: str = "CLI (dev)", type: str = "cli", id: str | None = None,
                owner_id: str | None = None, **fields: Any) -> dict:
    record = {
        "id": id or new_id("dst"),
        "name": name,
        "type": type,
        "url": None,
        "owner_id": owner_id,
        "owner_name": None,
        "paused": False,
        "settings": {},
        "credential": None,
        "created_at": STAMP,
        "updated_at": STAMP,
    }
    record.update(fields)
    return record


def connection(source_id: str, destination_id: str, id: str | None = None,
               paused: bool = False, filter: Any = None, **fields: Any) -> dict:
    record = {
        "id": id or new_id("con"),
        "source_id": source_id,
        "destination_id": destination_id,
        "paused": paused,
        "filter": filter,
        "transformation": None,
        "created_at": STAMP,
        "updated_at": STAMP,
    }
    record.update(fields)
    return record


def event_summary(source_id: str, id: str | None = None, event_type: str | None = "charge.succeeded",
                  status: str = "delivered", **fields: Any) -> dict:
    record = {
        "id": id or new_id("evt"),
        "source_id": source_id,
        "received_at": STAMP,
        "status": status,
        "event_type": event_type,
        "verification": "not_configured",
        "verification_reason": None,
        "quarantined": False,
        "method": "POST",
        "target": "/",
        "content_type": "application/json",
        "size": 2,
        "delivery_count": 1,
        "delivered_count": 1 if status == "delivered" else 0,
        "failed_attempt_count": 0,
        "last_error_kind": None,
        "last_error_status": None,
    }
    record.update(fields)
    return record
