"""`listen --forward`: webhooks sent to a source's URL reach real local HTTP
servers through the emulator's relay, and the first target's answer goes
back; the plain lines show each delivery."""
from __future__ import annotations

import base64
import contextlib
import re
import select
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from tests.service.relay_hub import hub_of, wait_until
from tests.service.tls import make_certificates

from listen_support import (FAST, TIME, Answer, Listen, ingest, send_webhook, sign_in,
                            targets)  # noqa: F401

MIB = 1024 * 1024
CHARGE = [["X-Event-Type", "charge.succeeded"]]


@pytest.fixture
def listen(morvanta, service):
    """Starts `listen --plain` signed in; the emulator's ingest URLs wait for
    the answer of `listen` and give it back."""
    sign_in(morvanta, service)
    hub_of(service.state).ingest_wait = 30
    started = []

    def start(*args, env=None) -> Listen:
        run = Listen(morvanta, service, "--plain", *args, env={**FAST, **(env or {})})
        started.append(run)
        return run.ready()
    yield start
    for run in started:
        run.kill()


def only_delivery(service) -> dict:
    [delivery] = hub_of(service.state).delivery_list()
    return delivery


def line(source="stripe", event_type=r"charge\.succeeded", outcome=r"200  \d+ ms", suffix=""):
    return rf"{TIME}  {source}  {event_type}  evt_\w+  {outcome}{suffix}\n"


@pytest.mark.parametrize("method,body", [
    ("POST", bytes(range(256))),
    ("PUT", b'{"a": 1}'),
    ("DELETE", b""),
    ("GET", b""),
])
def test_a_webhook_reaches_the_target_intact_and_its_answer_comes_back(
        listen, service, targets, method, body):
    target = targets.add()
    target.answer = Answer(201, [["X-Reply", "yes"], ["Set-Cookie", "a=1"], ["Set-Cookie", "b=2"]],
                           b"\x00made\xff here")
    run = listen("--forward", str(target.port))
    sent = [["Content-Type", "application/octet-stream"], ["X-Event-Type", "charge.succeeded"],
            ["X-Dup", "one"], ["X-Signature", "t=1,v1=abc"], ["X-Dup", "two"]]
    status, headers, answer = send_webhook(ingest(service) + "/hooks/stripe?a=1&b=two%20x&a=3",
                                           body=body, headers=sent, method=method)

    [got] = target.received
    assert (got.method, got.path_qs, got.body) == (method, "/hooks/stripe?a=1&b=two%20x&a=3", body)
    names = {name.lower() for name, _ in sent}
    assert [h for h in got.headers if h[0].lower() in names] == sent
    assert (status, answer) == (201, b"\x00made\xff here")
    assert ["X-Reply", "yes"] in [[k.title(), v] for k, v in headers]
    response = only_delivery(service)["response"]
    assert response["status"] == 201
    assert base64.b64decode(response["body"]) == b"\x00made\xff here"
    assert [["x-reply", "yes"], ["set-cookie", "a=1"], ["set-cookie", "b=2"]] == \
        [h for h in response["headers"] if h[0] in ("x-reply", "set-cookie")]
    run.out.wait(line(outcome=r"201  \d+ ms"))


def test_the_target_url_keeps_its_path_and_drops_its_own_query(listen, service, targets):
    target = targets.add()
    listen("--forward", f"http://localhost:{target.port}/api/?token=x")
    send_webhook(ingest(service) + "/hooks?a=1", headers=CHARGE)
    send_webhook(ingest(service), headers=CHARGE)
    assert [r.path_qs for r in target.received] == ["/api/hooks?a=1", "/api/"]


def test_the_target_urls_fragment_is_dropped_and_the_delivered_path_follows_its_path(
        listen, service, targets):
    target = targets.add()
    listen("--forward", f"http://localhost:{target.port}/api#frag?x")
    send_webhook(ingest(service) + "/hooks?a=1", headers=CHARGE)
    send_webhook(ingest(service) + "/other", headers=CHARGE)
    assert [r.path_qs for r in target.received] == ["/api/hooks?a=1", "/api/other"]


def test_two_targets_get_it_at_once_and_the_first_ones_answer_wins(listen, service, targets):
    first, second = targets.add(), targets.add()
    # The first answers only once the second has the request too.
    first.answer = Answer(200, body=b"first", wait_for=second.arrived)
    second.answer = Answer(500, body=b"second")
    run = listen("--forward", str(first.port), "--forward", str(second.port))
    status, _, answer = send_webhook(ingest(service), headers=CHARGE)
    assert (status, answer) == (200, b"first")
    assert base64.b64decode(only_delivery(service)["response"]["body"]) == b"first"
    run.out.wait(r"          -> ", 2)
    assert re.search(line() + rf"          -> http://localhost:{first.port}  200  \d+ ms\n"
                     rf"          -> http://localhost:{second.port}  500  \d+ ms\n",
                     run.out.text()), run.out.text()


def test_a_failed_first_target_is_what_the_service_gets(listen, service, targets, unused_port):
    down, up = unused_port, targets.add()
    run = listen("--forward", str(down), "--forward", str(up.port))
    status, _, answer = send_webhook(ingest(service), headers=CHARGE)
    assert (status, answer) == (502, b"Connection refused\n")
    response = only_delivery(service)["response"]
    assert response == {"error": "Connection refused", "id": response["id"]}
    run.out.wait(r"          -> ", 2)
    assert re.search(line(outcome="failed  Connection refused") +
                     rf"          -> http://localhost:{down}  failed  Connection refused\n"
                     rf"          -> http://localhost:{up.port}  200  \d+ ms\n",
                     run.out.text()), run.out.text()


def test_source_and_event_type_filters_select_the_targets(listen, service, targets):
    stripe_only, pushes_only = targets.add(), targets.add()
    listen("--forward", f"{stripe_only.port},source=stripe",
           "--forward", f"{pushes_only.port},event-type=push")
    sends = [("src_stripe", "charge.succeeded", ["stripe_only"]),
             ("src_github", "push", ["pushes_only"]),
             ("src_stripe", "push", ["stripe_only", "pushes_only"])]
    for key, kind, expected in sends:
        before = {"stripe_only": len(stripe_only.received), "pushes_only": len(pushes_only.received)}
        status, _, _ = send_webhook(ingest(service, key), headers=[["X-Event-Type", kind]])
        assert status == 200
        after = {"stripe_only": len(stripe_only.received), "pushes_only": len(pushes_only.received)}
        assert sorted(k for k in after if after[k] > before[k]) == sorted(expected), (key, kind)
    # The service does not deliver what no connection lets through.
    hub = hub_of(service.state)
    delivered = len(hub.delivery_list())
    status, _, answer = send_webhook(ingest(service, "src_github"), headers=[["X-Event-Type", "issues"]])
    assert status == 200 and b"event_id" in answer
    assert len(hub.delivery_list()) == delivered


def test_a_delivery_that_no_target_takes_is_answered_with_an_error(listen, service, targets):
    target = targets.add()
    run = listen("--forward", f"{target.port},source=stripe")
    hub = hub_of(service.state)
    request_id = hub.deliver_now(run.topic(), {
        "method": "POST", "path": "/", "source_id": "src_elsewhere", "event_id": "evt_x",
        "event_type": "charge.succeeded"})
    delivery = wait_until(lambda: (d := hub.delivery(request_id)) and d["response"] and d)
    assert delivery["response"] == {
        "error": "no local target of `morvanta listen` takes this event", "id": request_id}
    assert target.received == []
    run.out.wait(rf"{TIME}  -  charge\.succeeded  evt_x  no target takes it\n$")


def test_missing_event_fields_and_later_attempts(listen, service, targets):
    target = targets.add()
    run = listen("--forward", str(target.port))
    hub = hub_of(service.state)
    hub.deliver_now(run.topic(), {"method": "POST", "path": "/", "source_id": "src_stripe",
                                  "attempt": 3})
    run.out.wait(rf"{TIME}  stripe  -  -  200  \d+ ms  \(attempt 3\)\n$")


@pytest.mark.parametrize("case,text", [
    ("down", "Connection refused"),
    ("slow", "no response within 0.7 s"),  # the shortened forward time-out
    ("large", "the response body is over the 1 MiB limit"),
])
def test_a_target_that_gives_no_usable_answer(listen, service, targets, unused_port, case, text):
    target = targets.add()
    port = target.port
    if case == "down":
        port = unused_port
    elif case == "slow":
        target.answer = Answer(delay=5)  # past the shortened forward time-out
    else:
        target.answer = Answer(body=b"x" * (MIB + 1))
    run = listen("--forward", str(port))
    status, _, answer = send_webhook(ingest(service), headers=CHARGE)
    assert (status, answer) == (502, f"{text}\n".encode())
    response = only_delivery(service)["response"]
    assert response == {"error": text, "id": response["id"]}
    run.out.wait(line(outcome=f"failed  {re.escape(text)}") + "$")


def test_an_answer_of_exactly_one_mib_comes_back_whole(listen, service, targets):
    target = targets.add()
    target.answer = Answer(body=bytes(i % 251 for i in range(MIB)))
    listen("--forward", str(target.port))
    status, _, answer = send_webhook(ingest(service), headers=CHARGE)
    assert (status, answer) == (200, target.answer.body)


def test_a_large_webhook_arrives_whole(listen, service, targets):
    target = targets.add()
    # Megabytes each way take longer than the shortened timers on a busy
    # machine, above all under the sanitizers.
    listen("--forward", str(target.port), env={"MORVANTA_TEST_RELAY_SILENCE_MS": "20000",
                                               "MORVANTA_TEST_RELAY_HEARTBEAT_MS": "5000",
                                               "MORVANTA_TEST_RELAY_FORWARD_MS": "18000"})
    body = bytes(i % 253 for i in range(5 * MIB))
    status, _, _ = send_webhook(ingest(service), body=body, headers=CHARGE)
    assert status == 200
    assert target.received[0].body == body


class ClosingTarget:
    """A keep-alive target on a raw socket that reads its second request and
    then closes the connection without answering; every other request gets
    200 "ok" on a connection left open. Counts the requests it read."""

    def __init__(self) -> None:
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.requests = 0
        self.connections = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self) -> None:
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn: socket.socket) -> None:
        data = b""
        with conn:
            while True:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                head, data = data.split(b"\r\n\r\n", 1)
                length = 0
                for field in head.split(b"\r\n")[1:]:
                    name, _, value = field.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                while len(data) < length:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                data = data[length:]
                with self.lock:
                    self.requests += 1
                    number = self.requests
                if number == 2:
                    return
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    def close(self) -> None:
        self.listener.close()


def test_a_request_the_target_read_before_closing_is_never_sent_again(listen, service):
    target = ClosingTarget()
    try:
        run = listen("--forward", str(target.port))
        assert send_webhook(ingest(service), headers=CHARGE)[0] == 200
        status, _, answer = send_webhook(ingest(service), headers=CHARGE)
        text = "the target closed the connection without answering"
        assert (status, answer) == (502, f"{text}\n".encode())
        assert target.requests == 2
        run.out.wait(line(outcome=f"failed  {re.escape(text)}") + "$")
        # The next one goes on a new connection, and is the third request.
        assert send_webhook(ingest(service), headers=CHARGE)[0] == 200
        assert (target.requests, target.connections) == (3, 2)
    finally:
        target.close()


def test_sequential_webhooks_share_one_target_connection(listen, service):
    target = ClosingTarget()
    target.requests = 2  # no request closes the connection
    try:
        listen("--forward", str(target.port))
        for _ in range(10):
            assert send_webhook(ingest(service), headers=CHARGE)[0] == 200
        assert (target.requests, target.connections) == (12, 1)
    finally:
        target.close()


class HandlerTarget:
    """A target on Python's own `http.server` (HTTP/1.1, kept-alive
    connections, a thread per connection) with the request handler given."""

    def __init__(self, handler: type) -> None:
        handler.log_message = lambda *args: None
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()


@pytest.mark.parametrize("status", [204, 304])
def test_a_body_written_after_an_answer_that_has_none_is_not_the_next_answer(listen, service, status):
    seen = []

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            self.rfile.read(int(self.headers["Content-Length"]))
            seen.append(self.path)
            if len(seen) % 2 == 1:
                self.send_response(status)
                self.end_headers()
                # A slip that http.server lets through: a body after all,
                # written late (once the next request on this connection
                # has come, or the connection has ended).
                select.select([self.connection], [], [], 10)
                try:
                    self.wfile.write(b"a stray body")
                except OSError:
                    pass
                return
            body = f"answer {len(seen)}".encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    target = HandlerTarget(Handler)
    try:
        listen("--forward", str(target.port))
        for i in range(4):
            assert send_webhook(ingest(service), headers=CHARGE)[0::2] == (status, b"")
            assert send_webhook(ingest(service), headers=CHARGE)[0::2] == (200, f"answer {2 * i + 2}".encode())
        assert len(seen) == 8
    finally:
        target.close()


@pytest.mark.parametrize("close", [True, False])
def test_an_answer_before_a_large_webhook_is_read_is_the_answer(listen, service, close):
    done = threading.Event()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            # Refused at the head: none of the body is read.
            self.send_response(413)
            self.send_header("Content-Length", "9")
            if close:
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"too large")
            if not close:
                done.wait(30)  # the connection stays open, unread

    target = HandlerTarget(Handler)
    try:
        # Megabytes take longer than the shortened timers on a busy machine;
        # the forward's own time-out is short enough to show as a failure.
        run = listen("--forward", str(target.port), env={"MORVANTA_TEST_RELAY_SILENCE_MS": "20000",
                                                         "MORVANTA_TEST_RELAY_HEARTBEAT_MS": "5000",
                                                         "MORVANTA_TEST_RELAY_FORWARD_MS": "5000"})
        status, _, answer = send_webhook(ingest(service), body=bytes(8 * MIB), headers=CHARGE)
        assert (status, answer) == (413, b"too large")
        run.out.wait(line(outcome=r"413  \d+ ms") + "$")
    finally:
        done.set()
        target.close()
@contextlib.contextmanager
def python_server(handler, scheme: str, tls_dir):
    """Python's own threaded HTTP server with `handler`, over TLS for
    "https": its URL and the environment that makes `listen` trust it."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    env = {}
    if scheme == "https":
        certificates = make_certificates(tls_dir)
        server.socket = certificates.server_context().wrap_socket(server.socket, server_side=True)
        env["SSL_CERT_FILE"] = str(certificates.ca_file)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield f"{scheme}://127.0.0.1:{server.server_address[1]}", env
    finally:
        server.shutdown()
        server.server_close()


class OddNamesHandler(BaseHTTPRequestHandler):
    """Python's own server, answering with header names that are no HTTP
    tokens: `send_header` writes them in Latin-1, as they are."""
    protocol_version = "HTTP/1.1"
    requests = 0

    def do_POST(self) -> None:  # noqa: N802  (http.server's name)
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        type(self).requests += 1
        self.send_response(200)
        self.send_header("X-Café", "1")
        self.send_header("X-\x1b]0;t\x07", "1")
        self.send_header("X-A ", "1")  # a blank before the colon
        self.send_header("X-B", "2")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args) -> None:
        pass


@pytest.mark.parametrize("scheme", ["https", "http"])
def test_an_answer_header_name_that_is_no_token_costs_that_header_alone(
        listen, service, tmp_path, scheme):
    handler = type("Handler", (OddNamesHandler,), {"requests": 0})
    with python_server(handler, scheme, tmp_path / "tls") as (url, env):
        run = listen("--forward", url, env=env)
        status, _, answer = send_webhook(ingest(service), headers=CHARGE)
        assert (status, answer) == (200, b"ok")
        run.out.wait(line(outcome=r"200  \d+ ms") + "$")
        # The report was read: no reconnection, no second attempt. A second
        # webhook on the same relay connection is the target's second request.
        assert send_webhook(ingest(service), headers=CHARGE)[0] == 200
        assert handler.requests == 2
        hub = hub_of(service.state)
        deliveries = hub.delivery_list()
        assert [d["attempt"] for d in deliveries] == [1, 1]
        assert [s["open"] for s in hub.session_list()] == [True]
        for delivery in deliveries:
            names = [name for name, _ in delivery["response"]["headers"]]
            assert all(re.fullmatch(r"[!#$%&'*+.^_`|~0-9A-Za-z-]+", name) for name in names), names
            assert ["x-b", "2"] in delivery["response"]["headers"]
            assert not [name for name in names if name.startswith("x-") and name != "x-b"]


class RawHeadHandler(BaseHTTPRequestHandler):
    """Answers with a head written by hand: `head`, then "ok"."""
    head = b""

    def do_POST(self) -> None:  # noqa: N802  (http.server's name)
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.wfile.write(self.head + b"ok")
        self.wfile.flush()

    def log_message(self, *args) -> None:
        pass


@pytest.mark.parametrize("scheme", ["http", "https"])
@pytest.mark.parametrize("head", [
    b"HTTP/1.1 200 OK\nX-B: 2\nContent-Length: 2\n\n",
    # A bare LF among CRLFs does not hide the field after it.
    b"HTTP/1.1 200 OK\r\nX-B: 2\nContent-Length: 2\r\n\r\n",
], ids=["lf", "lf-among-crlf"])
def test_an_answer_whose_lines_end_in_a_bare_lf_is_read_by_its_lines(
        listen, service, tmp_path, scheme, head):
    handler = type("Handler", (RawHeadHandler,), {"head": head})
    with python_server(handler, scheme, tmp_path / "tls") as (url, env):
        run = listen("--forward", url, env=env)
        status, _, answer = send_webhook(ingest(service), headers=CHARGE)
        assert (status, answer) == (200, b"ok")
        run.out.wait(line(outcome=r"200  \d+ ms") + "$")
        assert ["x-b", "2"] in only_delivery(service)["response"]["headers"]
