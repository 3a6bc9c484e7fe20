"""The relay side of the emulator: WebSocket sessions in the Phoenix channels
protocol (JSON form, version 2.0.0), the deliveries sent over them, the
answers that come back, and the switches that make the relay misbehave.

One `RelayHub` per emulator (`state.relay`). Its state is read and changed
from the tests' thread and from the server's event loop, so every access goes
through `state.lock`; whatever touches a socket runs on the loop (`call`
hands a coroutine over from another thread).

Sessions. A client opens the WebSocket at /relay/websocket?vsn=2.0.0 and
joins the topic "cli:{destination_id}" with {"token": ...}: a signed-in
account's token that reaches a CLI destination of that ID, or a temporary
URL's token for its destination. An unknown token is refused with the reason
"unauthorized", an unknown destination with "not_found". Heartbeats on the
topic "phoenix" get ok replies; pushes on a joined topic ("response" and any
other event) get ok replies; "phx_leave" is answered and followed by
"phx_close"; messages on topics that are not joined get an error reply.

Deliveries. A request to a source's ingest URL (see routes_relay.py) becomes
one delivery per CLI destination connected to the source (unpaused, and
passing the connection's event-type filter). A delivery goes to the newest
joined session of its topic that is not silent, or waits in a queue until
one joins. A delivery sent to a session that ends before answering goes back
to the queue as a new delivery (new request ID, attempt + 1), unless
`redeliver` is off. Every "response" is recorded on the delivery with that
request ID (or among `stray_responses` when none has it).

Faults (`add_fault`, or POST /_control/relay/faults with the same fields):
each applies to one stage of the next `times` sessions (None: all):
  stage "connect": before the upgrade; `status` answers the upgrade request
      with that HTTP status, `stall` waits that many seconds (None with
      `hang`: until the client goes away) and then drops the connection
      without answering.
  stage "join": when the join arrives (after `after` seconds): `send` goes
      out first; then `reply` is sent as the join reply's payload in place
      of the ok one (`refuse` is the short form for an error reply whose
      response is {"reason", "message"}), or no reply at all with
      `no_reply`, `close` or `silent`.
  stage "joined": `after` seconds after an ok join: `send` goes out, then
      `close` or `silent` takes effect.
  `send` is a list of messages: {"event", "payload", "topic"?, "join_ref"?,
      "ref"?} (topic and join_ref default to the session's), {"text": T} for
      a raw text frame, {"binary": BASE64} for a binary frame, {"ping": true}.
  `close`: "ws" closes with a closing handshake, "tcp" drops the connection.
  `silent`: from then on the session sends nothing and answers nothing; it
      gets no deliveries.
  `heartbeat_replies` (stage "joined"): False stops the heartbeat replies
      only.
"""
from __future__ import annotations

import asyncio
import base64
import itertools
import json
import time
from dataclasses import dataclass, field
from typing import Any

from aiohttp import WSMsgType, web

from .state import take_first

_UNSET = object()
_session_ids = itertools.count(1)
_delivery_ids = itertools.count(1)

STAGES = ("connect", "join", "joined")


@dataclass
class RelayFault:
    stage: str = "joined"
    after: float = 0
    status: int | None = None
    stall: float | None = None
    hang: bool = False
    reply: Any = _UNSET
    refuse: list | None = None  # [reason, message]
    no_reply: bool = False
    send: list = field(default_factory=list)
    close: str | None = None
    silent: bool = False
    heartbeat_replies: bool = True
    times: int | None = 1

    def __post_init__(self) -> None:
        if self.stage not in STAGES:
            raise ValueError(f"stage must be one of {STAGES}")
        if self.close not in (None, "ws", "tcp"):
            raise ValueError('close must be "ws" or "tcp"')
        if self.refuse is not None:
            reason, message = self.refuse
            self.reply = {"status": "error",
                          "response": {"reason": reason, "message": message}}


FAULT_FIELDS = set(RelayFault.__dataclass_fields__)


@dataclass
class Delivery:
    """One delivery of an event to a CLI destination's topic."""
    id: str  # the request ID, given back as the answer's "id"
    topic: str
    payload: dict  # the "delivery" message's payload (a Push)
    event_id: str | None = None
    attempt: int = 1
    session: int | None = None  # the session it was sent on
    sent_at: float | None = None
    responses: list = field(default_factory=list)  # every "response" payload with this ID
    answered: asyncio.Event | None = None  # set on the first answer (loop side)
    retried: bool = False  # sent again as a new delivery after its session ended
    on_answer: Any = None  # called with (delivery, payload) on each answer (loop side)

    def snapshot(self) -> dict:
        return {"id": self.id, "topic": self.topic, "payload": self.payload,
                "event_id": self.event_id, "attempt": self.attempt, "session": self.session,
                "sent_at": self.sent_at, "responses": list(self.responses),
                "response": self.responses[0] if self.responses else None}


class Session:
    """One WebSocket connection to the relay endpoint."""

    def __init__(self, hub: "RelayHub", ws: web.WebSocketResponse, peer: str | None,
                 query: str) -> None:
        self.hub = hub
        self.id = next(_session_ids)
        self.ws = ws
        self.peer = peer
        self.query = query
        self.opened_at = time.monotonic()
        self.closed_at: float | None = None
        self.topic: str | None = None
        self.join_ref: str | None = None
        self.join_payload: Any = None
        self.joined = False
        self.refused: Any = None  # the join reply payload when it was not ok
        self.silent = False
        self.heartbeat_replies = True
        self.received: list[dict] = []  # every frame from the client, in order
        self.sent: list[Any] = []  # every message we sent, in order
        self.send_lock = asyncio.Lock()
        self.tasks: set[asyncio.Task] = set()
        self.closing = False  # our close frame has gone out

    def snapshot(self) -> dict:
        return {"id": self.id, "peer": self.peer, "query": self.query, "topic": self.topic,
                "join_payload": self.join_payload, "joined": self.joined,
                "refused": self.refused, "silent": self.silent,
                "open": self.closed_at is None,
                "opened_at": self.opened_at, "closed_at": self.closed_at,
                "received": list(self.received), "sent": list(self.sent)}

    # Sending ---------------------------------------------------------------

    async def send_message(self, message: list) -> None:
        await self.send_text(json.dumps(message, separators=(",", ":")), message)

    async def send_text(self, text: str, message: Any = None) -> None:
        async with self.send_lock:
            if self.ws.closed:
                return
            try:
                await self.ws.send_str(text)
            except (ConnectionError, RuntimeError):
                return
            with self.hub.state.lock:
                self.sent.append(message if message is not None else {"text": text})

    async def send_item(self, item: dict) -> None:
        """One element of a fault's `send` list."""
        if "text" in item:
            await self.send_text(item["text"])
        elif "binary" in item:
            async with self.send_lock:
                if not self.ws.closed:
                    await self.ws.send_bytes(base64.b64decode(item["binary"]))
        elif item.get("ping"):
            async with self.send_lock:
                if not self.ws.closed:
                    await self.ws.ping()
        else:
            await self.send_message([item.get("join_ref", self.join_ref), item.get("ref"),
                                     item.get("topic", self.topic), item["event"],
                                     item.get("payload", {})])

    async def reply(self, message: list, status: str = "ok", response: Any = None) -> None:
        join_ref, ref, topic = message[0], message[1], message[2]
        await self.send_message([join_ref, ref, topic, "phx_reply",
                                 {"status": status,
                                  "response": {} if response is None else response}])

    async def close(self, how: str = "ws") -> None:
        """"ws": the closing handshake (our close frame, the client's in
        answer, then the end of the TCP connection); "tcp": the connection
        dropped at once."""
        transport = self.ws._req.transport if self.ws._req else None  # noqa: SLF001
        if how == "tcp":
            if transport is not None:
                transport.abort()
            return
        # aiohttp's own close() from outside the reading task ends the
        # connection without waiting for the client's close frame, which
        # then meets a reset. So the frame goes out here, and the socket's
        # handler reads on until the client's close frame has come.
        async with self.send_lock:
            if self.ws.closed or self.closing:
                return
            self.closing = True
            self.ws._autoclose = False  # noqa: SLF001
            await self.ws._writer.close(1000, b"")  # noqa: SLF001

        async def give_up() -> None:
            await asyncio.sleep(5)
            if self.closed_at is None and transport is not None:
                transport.abort()  # the client never answered
        self.later(give_up())

    def later(self, coro) -> None:
        task = asyncio.get_running_loop().create_task(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    # Receiving -------------------------------------------------------------

    async def on_frame(self, kind: WSMsgType, data: Any) -> None:
        entry: dict = {"at": time.monotonic(), "kind": kind.name.lower()}
        message = None
        if kind == WSMsgType.TEXT:
            entry["text"] = data
            message = _decode(data)
            entry["message"] = message
        with self.hub.state.lock:
            self.received.append(entry)
        if message is None or self.silent:
            return
        await self.on_message(message)

    async def on_message(self, message: list) -> None:
        join_ref, ref, topic, event, payload = message
        if topic == "phoenix" and event == "heartbeat":
            if self.heartbeat_replies:
                await self.reply(message)
            return
        if event == "phx_join":
            await self.on_join(message)
            return
        if not (self.joined and topic == self.topic):
            await self.reply(message, "error", {"reason": "unmatched topic"})
            return
        if event == "phx_leave":
            await self.reply(message)
            self.hub.left(self)
            await self.send_message([self.join_ref, self.join_ref, self.topic, "phx_close", {}])
            return
        if event == "response":
            self.hub.answered(self, payload)
        await self.reply(message)

    async def on_join(self, message: list) -> None:
        join_ref, ref, topic, event, payload = message
        with self.hub.state.lock:
            self.topic = topic
            self.join_ref = join_ref
            self.join_payload = payload
        fault = self.hub.take_fault("join")
        if fault is not None:
            if fault.after:
                await asyncio.sleep(fault.after)
            for item in fault.send:
                await self.send_item(item)
            if fault.reply is not _UNSET:
                with self.hub.state.lock:
                    self.refused = fault.reply
                await self.send_message([join_ref, ref, topic, "phx_reply", fault.reply])
                await self.after_fault(fault)
                return
            if fault.no_reply or fault.close or fault.silent:
                await self.after_fault(fault)
                return
        refusal = self.hub.check_join(topic, payload)
        if refusal is not None:
            reply = {"status": "error", "response": refusal}
            with self.hub.state.lock:
                self.refused = reply
            await self.send_message([join_ref, ref, topic, "phx_reply", reply])
            return
        await self.reply(message)
        with self.hub.state.lock:
            self.joined = True
        later = self.hub.take_fault("joined")
        if later is not None:
            self.later(self.run_joined_fault(later))
        await self.hub.flush(self.topic)

    async def run_joined_fault(self, fault: RelayFault) -> None:
        if fault.after:
            await asyncio.sleep(fault.after)
        for item in fault.send:
            await self.send_item(item)
        if not fault.heartbeat_replies:
            self.heartbeat_replies = False
        await self.after_fault(fault)

    async def after_fault(self, fault: RelayFault) -> None:
        if fault.silent:
            with self.hub.state.lock:
                self.silent = True
        if fault.close:
            await self.close(fault.close)


def _decode(text: str) -> list | None:
    try:
        value = json.loads(text)
    except ValueError:
        return None
    if (isinstance(value, list) and len(value) == 5 and isinstance(value[2], str)
            and isinstance(value[3], str)):
        return value
    return None


class RelayHub:
    def __init__(self, state) -> None:
        self.state = state
        self.loop: asyncio.AbstractEventLoop | None = None
        self.sessions: list[Session] = []
        self.deliveries: list[Delivery] = []
        self.queue: list[Delivery] = []
        self.stray_responses: list[Any] = []
        self.faults: list[RelayFault] = []
        self.redeliver = True
        self.ingest_wait = 0.0  # seconds an ingest request waits for the answer

    # Calls from the tests' thread -----------------------------------------

    def call(self, coro):
        """Runs a coroutine on the server's loop and gives its result."""
        assert self.loop is not None, "the emulator is not serving"
        try:
            running = asyncio.get_running_loop()
        except RuntimeError:
            running = None
        if running is self.loop:
            return asyncio.ensure_future(coro)
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(timeout=30)

    def add_fault(self, **fields: Any) -> RelayFault:
        unknown = set(fields) - FAULT_FIELDS
        if unknown:
            raise ValueError(f"unknown relay fault fields: {sorted(unknown)}")
        fault = RelayFault(**fields)
        with self.state.lock:
            self.faults.append(fault)
        return fault

    def clear_faults(self) -> None:
        with self.state.lock:
            self.faults.clear()

    def take_fault(self, stage: str) -> RelayFault | None:
        with self.state.lock:
            return take_first(self.faults, lambda fault: fault.stage == stage)

    def session_list(self) -> list[dict]:
        with self.state.lock:
            return [s.snapshot() for s in self.sessions]

    def delivery_list(self) -> list[dict]:
        with self.state.lock:
            return [d.snapshot() for d in self.deliveries]

    def deliver_now(self, topic: str, push: dict) -> str:
        """Makes a delivery of a Push of our own (its "id" is ours), sends it
        when a session of the topic can take it, and gives its request ID."""
        delivery = self.deliver(topic, push, push.get("event_id"))
        self.call(self.flush(topic))
        return delivery.id

    def delivery(self, request_id: str) -> dict | None:
        with self.state.lock:
            return next((d.snapshot() for d in self.deliveries if d.id == request_id), None)

    def push(self, topic: str, payload: Any) -> None:
        """Sends a "delivery" message with any payload on a topic, as it
        stands: nothing tracks it."""
        self.call(self._push(topic, payload))

    def send(self, item: dict, topic: str | None = None) -> int:
        """Sends one `send` item to every open session (of this topic) now;
        gives how many got it."""
        return self.call(self._send_all(item, topic))

    def close_all(self, how: str = "ws") -> int:
        return self.call(self._close_all(how))

    def reset(self) -> None:
        with self.state.lock:
            self.faults.clear()
            self.deliveries.clear()
            self.queue.clear()
            self.stray_responses.clear()
            self.redeliver = True
            self.ingest_wait = 0.0

    # Session bookkeeping (loop side) ----------------------------------------

    def opened(self, session: Session) -> None:
        with self.state.lock:
            self.sessions.append(session)

    def ended(self, session: Session) -> list[Delivery]:
        """Marks a session closed; its unanswered deliveries go back to the
        queue as new ones. Gives those."""
        again = []
        with self.state.lock:
            session.closed_at = time.monotonic()
            for task in session.tasks:
                task.cancel()
            if not self.redeliver:
                return again
            for d in self.deliveries:
                if d.session == session.id and not d.responses and not d.retried:
                    d.retried = True
                    again.append(self._new_delivery(d.topic, d.payload, d.event_id,
                                                    d.attempt + 1))
        return again

    def left(self, session: Session) -> None:
        with self.state.lock:
            session.joined = False

    def check_join(self, topic: str, payload: Any) -> dict | None:
        """None when the join is allowed, else the refusal's response."""
        token = payload.get("token") if isinstance(payload, dict) else None
        if not isinstance(token, str) or not token:
            return {"reason": "unauthorized", "message": "A token is required to listen."}
        if not topic.startswith("cli:"):
            return {"reason": "not_found", "message": f"No channel {topic}."}
        destination_id = topic[len("cli:"):]
        account = self.state.account(token)
        if account is not None:
            with self.state.lock:
                for (project, environment), scope in self.state.scopes.items():
                    if not account.find_scope(project, environment):
                        continue
                    for d in scope.destinations:
                        if d["id"] == destination_id and d.get("type") == "cli":
                            return None
            return {"reason": "not_found",
                    "message": f"There is no CLI destination {destination_id} in your projects."}
        instant = self.state.instant(token)
        if instant is not None:
            if instant.get("destination_id") == destination_id:
                return None
            return {"reason": "not_found",
                    "message": "This temporary URL has no such destination."}
        return {"reason": "unauthorized",
                "message": "Your session has expired. Run `morvanta login` again."}

    # Deliveries (loop side) -----------------------------------------------

    def _new_delivery(self, topic: str, push: dict, event_id: str | None,
                      attempt: int) -> Delivery:
        request_id = f"req_{next(_delivery_ids):05d}"
        payload = {**push, "id": request_id, "attempt": attempt}
        delivery = Delivery(request_id, topic, payload, event_id, attempt)
        self.deliveries.append(delivery)
        return delivery

    def deliver(self, topic: str, push: dict, event_id: str | None = None) -> Delivery:
        """Makes a delivery of a Push (its "id" and "attempt" are ours) and
        queues it; `flush` sends it."""
        with self.state.lock:
            delivery = self._new_delivery(topic, push, event_id, push.get("attempt", 1))
            self.queue.append(delivery)
        return delivery

    def requeue(self, deliveries: list[Delivery]) -> None:
        with self.state.lock:
            self.queue.extend(deliveries)

    def _target_session(self, topic: str) -> Session | None:
        for s in reversed(self.sessions):
            if s.joined and not s.silent and s.closed_at is None and s.topic == topic:
                return s
        return None

    async def flush(self, topic: str | None = None) -> None:
        """Sends the queued deliveries that have a session to go to."""
        while True:
            with self.state.lock:
                pick = None
                for d in self.queue:
                    if topic is not None and d.topic != topic:
                        continue
                    session = self._target_session(d.topic)
                    if session is not None:
                        pick = (d, session)
                        break
                if pick is None:
                    return
                d, session = pick
                self.queue.remove(d)
                d.session = session.id
                d.sent_at = time.monotonic()
            await session.send_message([session.join_ref, None, session.topic, "delivery",
                                        d.payload])
            if session.closed_at is not None and not d.responses:
                # The socket went away under the send: try again elsewhere.
                with self.state.lock:
                    d.session = None
                    self.queue.append(d)
                return

    async def _push(self, topic: str, payload: Any) -> None:
        for s in list(self.sessions):
            if s.joined and not s.silent and s.closed_at is None and s.topic == topic:
                await s.send_message([s.join_ref, None, topic, "delivery", payload])
                return
        raise RuntimeError(f"no joined session on {topic}")

    async def _send_all(self, item: dict, topic: str | None) -> int:
        count = 0
        for s in list(self.sessions):
            if s.closed_at is None and (topic is None or s.topic == topic):
                await s.send_item(item)
                count += 1
        return count

    async def _close_all(self, how: str) -> int:
        count = 0
        for s in list(self.sessions):
            if s.closed_at is None:
                await s.close(how)
                count += 1
        return count

    def answered(self, session: Session, payload: Any) -> None:
        request_id = payload.get("id") if isinstance(payload, dict) else None
        with self.state.lock:
            for d in self.deliveries:
                if d.id == request_id:
                    d.responses.append(payload)
                    if d.answered is not None:
                        d.answered.set()
                    on_answer = d.on_answer
                    break
            else:
                self.stray_responses.append(payload)
                return
        if on_answer is not None:
            on_answer(d, payload)

    async def wait_answer(self, delivery: Delivery, timeout: float) -> dict | None:
        with self.state.lock:
            if delivery.responses:
                return delivery.responses[0]
            if delivery.answered is None:
                delivery.answered = asyncio.Event()
            event = delivery.answered
        try:
            await asyncio.wait_for(event.wait(), timeout)
        except asyncio.TimeoutError:
            pass
        with self.state.lock:
            return delivery.responses[0] if delivery.responses else None


def hub_of(state) -> RelayHub:
    with state.lock:
        if state.relay is None:
            state.relay = RelayHub(state)
        return state.relay


def wait_until(condition, timeout: float = 10, interval: float = 0.02):
    """Polls `condition()` from the tests' thread until it gives a true value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {condition}")
        time.sleep(interval)

