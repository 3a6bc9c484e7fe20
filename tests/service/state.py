"""The emulator's in-memory state: accounts, scoped resources, route faults
and the log of received requests.

Tests change it from their own thread while the server's event loop reads it,
so every access goes through `State.lock`.
"""
from __future__ import annotations

import fnmatch
import threading
from dataclasses import dataclass, field
from typing import Any

from . import builders


@dataclass
class Account:
    token: str
    user: dict
    organizations: list[dict]

    def session(self) -> dict:
        return builders.session(self.user, self.organizations)

    def find_scope(self, project_id: str, environment_id: str) -> bool:
        for org in self.organizations:
            for project in org["projects"]:
                if project["id"] != project_id:
                    continue
                return any(env["id"] == environment_id for env in project["environments"])
        return False


@dataclass
class Scope:
    """The resources of one project environment."""
    sources: list[dict] = field(default_factory=list)
    destinations: list[dict] = field(default_factory=list)
    connections: list[dict] = field(default_factory=list)
    events: list[dict] = field(default_factory=list)


@dataclass
class Fault:
    """A switch that makes matching requests misbehave.

    `method` is an HTTP method or "*"; `path` a shell-style pattern matched
    against the request path (without the query). One action applies, after
    the delay when one is given:
    - status (with optional `detail`, or a raw `body` and `content_type`);
    - hang: accept the request and never answer;
    - close: close the connection without answering;
    - truncate: send a head promising more body than is sent, then close;
    - redirect: answer `status` (302 by default) with this Location;
    - delay: wait this many seconds, then answer normally (or as above).
    `times` limits how many requests it applies to (None: all)."""
    method: str = "*"
    path: str = "*"
    status: int | None = None
    detail: str | None = None
    body: str | None = None
    content_type: str | None = None
    hang: bool = False
    close: bool = False
    truncate: bool = False
    redirect: str | None = None
    delay: float | None = None
    times: int | None = None

    def matches(self, method: str, path: str) -> bool:
        return (self.method in ("*", method)) and fnmatch.fnmatchcase(path, self.path)


FAULT_FIELDS = set(Fault.__dataclass_fields__)



def take_first(faults: list, wanted):
    """The first fault that `wanted` accepts, counting one use of it: a fault
    with a number of times left goes once they are used up. The caller holds
    the lock that guards `faults`."""
    for fault in faults:
        if wanted(fault):
            if fault.times is not None:
                fault.times -= 1
                if fault.times <= 0:
                    faults.remove(fault)
            return fault
    return None

class State:
    def __init__(self) -> None:
        self.lock = threading.RLock()
        self.accounts: dict[str, Account] = {}
        self.scopes: dict[tuple[str, str], Scope] = {}
        self.faults: list[Fault] = []
        self.requests: list[dict] = []
        # Temporary URLs by token: the NewInstant record the service made.
        self.instants: dict[str, dict] = {}
        # Free room for route modules that keep state of their own.
        self.extra: dict[str, Any] = {}
        # The base URL once serving (ingest URLs point back at it), and the
        # relay endpoint's sessions and deliveries (relay_hub.RelayHub).
        self.base_url: str | None = None
        self.relay: Any = None

    # Accounts -------------------------------------------------------------

    def add_account(self, token: str, user: dict | None = None,
                    organizations: list[dict] | None = None) -> Account:
        with self.lock:
            account = Account(token, user or builders.user(), organizations or [])
            self.accounts[token] = account
            return account

    def account(self, token: str | None) -> Account | None:
        with self.lock:
            return self.accounts.get(token) if token else None

    def revoke(self, token: str) -> bool:
        with self.lock:
            return self.accounts.pop(token, None) is not None

    # Scoped resources -----------------------------------------------------

    def scope(self, project_id: str, environment_id: str) -> Scope:
        with self.lock:
            return self.scopes.setdefault((project_id, environment_id), Scope())

    def add(self, kind: str, project_id: str, environment_id: str, record: dict) -> dict:
        """Adds a record to one of the scope's lists: sources, destinations,
        connections or events."""
        with self.lock:
            getattr(self.scope(project_id, environment_id), kind).append(record)
            return record

    # Temporary URLs -------------------------------------------------------

    def add_instant(self, record: dict) -> dict:
        with self.lock:
            self.instants[record["token"]] = record
            return record

    def instant(self, token: str | None) -> dict | None:
        with self.lock:
            return self.instants.get(token) if token else None

    # Faults ----------------------------------------------------------------

    def add_fault(self, **fields: Any) -> Fault:
        unknown = set(fields) - FAULT_FIELDS
        if unknown:
            raise ValueError(f"unknown fault fields: {sorted(unknown)}")
        fault = Fault(**fields)
        with self.lock:
            self.faults.append(fault)
        return fault

    def clear_faults(self) -> None:
        with self.lock:
            self.faults.clear()

    def take_fault(self, method: str, path: str) -> Fault | None:
        """The first fault for this request, counting it as used."""
        with self.lock:
            return take_first(self.faults, lambda fault: fault.matches(method, path))

    # Request log -------------------------------------------------------------

    def record(self, entry: dict) -> None:
        with self.lock:
            self.requests.append(entry)

    def received(self, path: str | None = None, method: str | None = None) -> list[dict]:
        """The requests received so far, oldest first, optionally only those
        with this path (shell-style pattern) and method."""
        with self.lock:
            return [r for r in self.requests
                    if (path is None or fnmatch.fnmatchcase(r["path"], path))
                    and (method is None or r["method"] == method)]

    def clear_requests(self) -> None:
        with self.lock:
            self.requests.clear()

    def reset(self) -> None:
        with self.lock:
            self.accounts.clear()
            self.scopes.clear()
            self.faults.clear()
            self.requests.clear()
            self.instants.clear()
            self.extra.clear()
            if self.relay is not None:
                self.relay.reset()


# The account and resources that most tests start from.
DEFAULT_TOKEN = "tok_test"


def default_state(state: State | None = None) -> State:
    """Seeds one signed-in account with the organization "Acme", the project
    "Shop" (environments dev and prod), two sources in dev and no
    destinations."""
    state = state or State()
    dev = builders.environment("dev", id="env_dev")
    prod = builders.environment("prod", id="env_prod")
    shop = builders.project("Shop", id="prj_shop", environments=[dev, prod])
    acme = builders.organization("Acme", id="org_acme", projects=[shop])
    state.add_account(DEFAULT_TOKEN, builders.user("dev@example.com", id="usr_dev"), [acme])
    state.add("sources", "prj_shop", "env_dev", builders.source("stripe", id="src_stripe"))
    state.add("sources", "prj_shop", "env_dev", builders.source("github", id="src_github"))
    return state
