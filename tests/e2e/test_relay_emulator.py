"""The emulator's relay endpoint and ingest URLs, checked against the official
Phoenix JavaScript client and against a small Python client that states the
wire form exactly."""
from __future__ import annotations

import asyncio
import base64
import json
import shutil
import subprocess
import threading
import time
import urllib.request

import aiohttp
import pytest

from tests.service import builders
from tests.service.relay_hub import hub_of, wait_until
from tests.service.routes_relay import ingest_url
from tests.service.state import DEFAULT_TOKEN

from listen_support import send_webhook

CLI = "dst_cli"
TOPIC = "cli:" + CLI
_NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


@pytest.fixture
def relay(service):
    """The emulator with a CLI destination of the default user, connected to
    the source stripe."""
    state = service.state
    state.add("destinations", "prj_shop", "env_dev",
              builders.destination("CLI (dev)", id=CLI, owner_id="usr_dev"))
    state.add("connections", "prj_shop", "env_dev",
              builders.connection("src_stripe", CLI, id="con_stripe"))
    return hub_of(state)


def socket_url(service) -> str:
    return service.url.replace("http", "ws", 1) + "/relay/websocket?vsn=2.0.0"


class Client:
    """A Phoenix channels client reduced to frames: send a message, read the
    next one, with a deadline."""

    def __init__(self, ws):
        self.ws = ws

    async def send(self, *message):
        await self.ws.send_str(json.dumps(list(message)))

    async def read(self, timeout=5):
        message = await self.ws.receive(timeout=timeout)
        if message.type != aiohttp.WSMsgType.TEXT:
            return message.type
        return json.loads(message.data)

    async def join(self, token=DEFAULT_TOKEN, topic=TOPIC):
        await self.send("1", "1", topic, "phx_join", {"token": token})
        return await self.read()


async def with_client(service, body):
    async with aiohttp.ClientSession() as http:
        async with http.ws_connect(socket_url(service)) as ws:
            return await body(Client(ws))


def run(service, body):
    return asyncio.run(with_client(service, body))


# The official client -----------------------------------------------------------

NODE_SCRIPT = r"""
const { Socket } = require("phoenix");
const WebSocket = require("ws");
const [endpoint, topic, token] = process.argv.slice(2);
const say = (what) => console.log(JSON.stringify(what));
// The client takes a heartbeat not answered before the next one is due for a
// dead connection and connects again, which sends an unanswered delivery
// again: the interval leaves a loaded machine time to answer.
const socket = new Socket(endpoint, { transport: WebSocket, heartbeatIntervalMs: 1000 });
let heartbeats = 0;
socket.onMessage((m) => {
  if (m.topic === "phoenix" && m.event === "phx_reply" && ++heartbeats === 2) say({ heartbeats });
});
socket.connect();
const refused = socket.channel("cli:elsewhere", { token: "not-a-token" });
refused.join().receive("error", (r) => { say({ refused: r }); refused.leave(); });
const channel = socket.channel(topic, { token });
channel.on("delivery", (push) => {
  say({ delivery: push });
  channel.push("response", { id: push.id, status: 201, headers: [["x-from", "node"]],
                             body: Buffer.from("made by node").toString("base64") })
    .receive("ok", () => { say({ answered: push.id }); })
    .receive("error", (e) => { say({ error: e }); process.exit(1); });
});
channel.join().receive("ok", (r) => say({ joined: r }))
  .receive("error", (r) => { say({ error: r }); process.exit(1); });
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
"""


@pytest.fixture(scope="module")
def phoenix_js(tmp_path_factory):
    """A folder with the npm packages phoenix and ws, or a skip."""
    if shutil.which("node") is None or shutil.which("npm") is None:
        pytest.skip("node and npm are needed to run the official Phoenix client")
    folder = tmp_path_factory.mktemp("phoenix-js")
    try:
        result = subprocess.run(
            ["npm", "install", "--no-audit", "--no-fund", "--no-save", "--silent",
             "--prefix", str(folder), "phoenix@1", "ws@8"],
            capture_output=True, text=True, timeout=240)
    except subprocess.TimeoutExpired:
        pytest.skip("npm could not reach its registry in time to install phoenix and ws")
    if result.returncode != 0:
        pytest.skip(f"npm could not install phoenix and ws: {result.stderr.strip()[-300:]}")
    (folder / "client.js").write_text(NODE_SCRIPT)
    return folder


def test_the_official_phoenix_client_joins_and_answers_a_delivery(service, relay, phoenix_js):
    relay.ingest_wait = 20
    endpoint = service.url.replace("http", "ws", 1) + "/relay"
    node = subprocess.Popen(["node", str(phoenix_js / "client.js"), endpoint, TOPIC,
                             DEFAULT_TOKEN], cwd=phoenix_js, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    watchdog = threading.Timer(60, node.kill)  # a stuck client ends the test, not the run
    watchdog.start()
    seen = []

    def next_line(key):
        """The first line with this key, read or still to come."""
        for item in seen:
            if key in item:
                return item[key]
        while True:
            line = node.stdout.readline()
            assert line, f"node ended: {node.stderr.read()}"
            item = json.loads(line)
            seen.append(item)
            if key in item:
                return item[key]

    try:
        assert next_line("joined") == {}
        status, headers, body = send_webhook(ingest_url(service.state, "src_stripe") + "/hooks?a=1&b=2",
                                     b'{"type":"charge.succeeded"}',
                                     {"Content-Type": "application/json", "X-Sig": "s1"})
        assert (status, body) == (201, b"made by node")
        assert ("x-from", "node") in [(k.lower(), v) for k, v in headers]
        delivery = next_line("delivery")
        assert delivery["method"] == "POST"
        assert (delivery["path"], delivery["query"]) == ("/hooks", "a=1&b=2")
        assert ["X-Sig", "s1"] in delivery["headers"]
        assert base64.b64decode(delivery["body"]) == b'{"type":"charge.succeeded"}'
        assert (delivery["source_id"], delivery["event_type"], delivery["attempt"]) == \
            ("src_stripe", "charge.succeeded", 1)
        assert next_line("answered") == delivery["id"]
        assert next_line("heartbeats") == 2
        assert next_line("refused")["reason"] == "unauthorized"
    finally:
        watchdog.cancel()
        node.stdin.close()
        node.wait(timeout=10)
    [answered] = relay.delivery_list()
    assert answered["response"]["status"] == 201
    assert len(answered["responses"]) == 1
    joined = [s for s in relay.session_list() if s["join_payload"] == {"token": DEFAULT_TOKEN}]
    assert joined and joined[0]["query"] == "vsn=2.0.0"


# The wire form -----------------------------------------------------------------

def test_join_heartbeat_delivery_and_response_frames(service, relay):
    async def body(client):
        assert await client.join() == ["1", "1", TOPIC, "phx_reply",
                                       {"status": "ok", "response": {}}]
        await client.send(None, "2", "phoenix", "heartbeat", {})
        assert await client.read() == [None, "2", "phoenix", "phx_reply",
                                       {"status": "ok", "response": {}}]
        relay.push(TOPIC, {"id": "rq_1", "method": "GET", "path": "/x"})
        join_ref, ref, topic, event, payload = await client.read()
        assert (join_ref, ref, topic, event) == ("1", None, TOPIC, "delivery")
        await client.send("1", "3", TOPIC, "response", {"id": "rq_1", "error": "nope"})
        assert (await client.read())[:4] == ["1", "3", TOPIC, "phx_reply"]
    run(service, body)
    [session] = relay.session_list()
    assert [m[3] for m in (f["message"] for f in session["received"])] == \
        ["phx_join", "heartbeat", "response"]
    assert relay.stray_responses == [{"id": "rq_1", "error": "nope"}]


@pytest.mark.parametrize("token,topic,reason", [
    ("tok_unknown", TOPIC, "unauthorized"),
    (DEFAULT_TOKEN, "cli:dst_nowhere", "not_found"),
    (DEFAULT_TOKEN, "cli:dst_http", "not_found"),
], ids=["bad-token", "unknown-destination", "not-a-cli-destination"])
def test_joins_are_checked(service, relay, token, topic, reason):
    service.state.add("destinations", "prj_shop", "env_dev",
                      builders.destination("web", type="http", id="dst_http"))

    async def body(client):
        return await client.join(token, topic)
    reply = run(service, body)
    assert reply[3] == "phx_reply"
    assert reply[4]["status"] == "error"
    assert reply[4]["response"]["reason"] == reason
    assert reply[4]["response"]["message"]


def test_a_temporary_urls_token_joins_its_destination(service, relay):
    record = {"token": "it_1", "url": ingest_url(service.state, "in_1"),
              "destination_id": "dst_instant"}
    service.state.add_instant(record)
    relay.ingest_wait = 10

    async def body(client):
        assert (await client.join("it_1", "cli:dst_instant"))[4]["status"] == "ok"
        loop = asyncio.get_running_loop()
        answer = loop.run_in_executor(None, send_webhook, record["url"] + "/p?q=1", b"hi")
        _, _, _, event, payload = await client.read()
        assert event == "delivery"
        assert (payload["path"], payload["query"], payload["source_id"]) == ("/p", "q=1", None)
        await client.send("1", "2", "cli:dst_instant", "response",
                          {"id": payload["id"], "status": 200, "headers": [], "body": ""})
        return await answer
    status, _, _ = run(service, body)
    assert status == 200


def test_ingest_delivers_per_connection_and_filter(service, relay):
    state = service.state
    state.add("connections", "prj_shop", "env_dev",
              builders.connection("src_github", CLI, id="con_github",
                                  filter={"one_of": ["push"], "path": "event_type"}))

    async def body(client):
        await client.join()
        sent = [("src_github", {"X-GitHub-Event": "push"}),
                ("src_github", {"X-GitHub-Event": "issues"}),
                ("src_stripe", {"X-Event-Type": "anything"})]
        loop = asyncio.get_running_loop()
        for key, headers in sent:
            status, _, answer = await loop.run_in_executor(
                None, send_webhook, ingest_url(state, key), b"{}", headers)
            assert status == 200 and "event_id" in json.loads(answer)
        got = [await client.read(), await client.read()]
        return [(m[4]["source_id"], m[4]["event_type"]) for m in got]
    assert run(service, body) == [("src_github", "push"), ("src_stripe", "anything")]
    events = state.scope("prj_shop", "env_dev").events
    assert [e["event_type"] for e in events] == ["push", "issues", "anything"]


def test_a_paused_connection_delivers_nothing_and_unknown_keys_are_404(service, relay):
    service.state.scope("prj_shop", "env_dev").connections[0]["paused"] = True
    assert send_webhook(ingest_url(service.state, "src_stripe"))[0] == 200
    assert relay.delivery_list() == []
    assert send_webhook(ingest_url(service.state, "src_nope"))[0] == 404


def test_deliveries_wait_for_a_session_and_an_unanswered_one_comes_again(service, relay):
    send_webhook(ingest_url(service.state, "src_stripe"), b'{"type":"a"}')

    async def first(client):
        await client.join()
        return (await client.read())[4]
    pushed = run(service, first)  # leaves without answering
    wait_until(lambda: len(relay.delivery_list()) == 2)

    async def second(client):
        await client.join()
        return (await client.read())[4]
    again = run(service, second)
    assert again["event_id"] == pushed["event_id"]
    assert (pushed["attempt"], again["attempt"]) == (1, 2)
    assert again["id"] != pushed["id"]


# Fault switches ------------------------------------------------------------------

@pytest.mark.parametrize("fault,expected", [
    ({"refuse": ["unauthorized", "Sign in again."]},
     {"status": "error", "response": {"reason": "unauthorized", "message": "Sign in again."}}),
    ({"refuse": ["busy", "Try later."]},
     {"status": "error", "response": {"reason": "busy", "message": "Try later."}}),
    ({"reply": {"status": "error", "response": {}}}, {"status": "error", "response": {}}),
], ids=["unauthorized", "other-reason", "not-a-refusal"])
def test_join_refusals(service, relay, fault, expected):
    relay.add_fault(stage="join", **fault)

    async def body(client):
        return await client.join()
    assert run(service, body)[4] == expected


def test_no_join_reply_then_normal_again(service, relay):
    relay.add_fault(stage="join", no_reply=True)

    async def silent(client):
        await client.join()
        return True
    with pytest.raises(asyncio.TimeoutError):
        asyncio.run(asyncio.wait_for(with_client(service, silent), 0.5))

    async def body(client):
        return await client.join()
    assert run(service, body)[4]["status"] == "ok"


@pytest.mark.parametrize("send,expected", [
    ([{"event": "phx_error", "payload": {}}], "phx_error"),
    ([{"event": "phx_close", "payload": {}}], "phx_close"),
    ([{"event": "closed", "payload": {"reason": "not_found", "message": "Gone."}}], "closed"),
    ([{"event": "closed", "payload": None}], "closed"),
    ([{"event": "delivery", "payload": {"method": "POST", "path": "/"}}], "delivery"),
    ([{"text": "not json"}], "not json"),
], ids=["phx_error", "phx_close", "closed-refused", "closed-other", "no-id", "garbage"])
def test_messages_sent_after_the_join(service, relay, send, expected):
    relay.add_fault(stage="joined", after=0.05, send=send)

    async def body(client):
        await client.join()
        message = await client.ws.receive(timeout=5)
        return message.data
    text = run(service, body)
    if expected == "not json":
        assert text == "not json"
    else:
        message = json.loads(text)
        assert (message[0], message[2], message[3]) == ("1", TOPIC, expected)
        assert message[4] == send[0]["payload"]


@pytest.mark.parametrize("how", ["ws", "tcp"])
def test_close_after_the_join(service, relay, how):
    relay.add_fault(stage="joined", after=0.05, close=how)

    async def body(client):
        await client.join()
        return await client.read()
    assert run(service, body) in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED,
                                  aiohttp.WSMsgType.CLOSING, aiohttp.WSMsgType.ERROR)
    wait_until(lambda: not relay.session_list()[0]["open"])


def test_a_silent_session_answers_no_heartbeat_and_gets_no_delivery(service, relay):
    relay.add_fault(stage="joined", silent=True)

    async def body(client):
        await client.join()
        await client.send(None, "2", "phoenix", "heartbeat", {})
        await asyncio.get_running_loop().run_in_executor(
            None, send_webhook, ingest_url(service.state, "src_stripe"))
        with pytest.raises(asyncio.TimeoutError):
            await client.read(timeout=0.5)
    run(service, body)
    assert relay.delivery_list()[0]["session"] is None  # still queued


def test_stall_before_the_upgrade_then_drop(service, relay):
    relay.add_fault(stage="connect", stall=0.3)
    started = time.monotonic()

    async def connect():
        async with aiohttp.ClientSession() as http:
            with pytest.raises(aiohttp.ClientError):
                await http.ws_connect(socket_url(service))
    asyncio.run(connect())
    assert time.monotonic() - started >= 0.3

    async def body(client):
        return await client.join()
    assert run(service, body)[4]["status"] == "ok"


def test_upgrade_answered_with_an_error_status(service, relay):
    relay.add_fault(stage="connect", status=503)

    async def connect():
        async with aiohttp.ClientSession() as http:
            with pytest.raises(aiohttp.WSServerHandshakeError) as error:
                await http.ws_connect(socket_url(service))
            return error.value.status
    assert asyncio.run(connect()) == 503


def test_control_api_reaches_the_relay(service, relay):
    control = service.url + "/_control/relay/"
    assert send_webhook(control + "faults", json.dumps({"stage": "join", "no_reply": True}).encode(),
                {"Content-Type": "application/json"})[0] == 200
    assert send_webhook(control + "faults", json.dumps({"bogus": 1}).encode())[0] == 400
    assert send_webhook(control + "faults", b"", method="DELETE")[0] == 200
    assert relay.faults == []
    status, _, body = send_webhook(control + "settings", json.dumps({"ingest_wait": 3}).encode())
    assert (status, json.loads(body)) == (200, {"ingest_wait": 3.0, "redeliver": True})
    send_webhook(control + "serve-sources", b"")
    sources = service.state.scope("prj_shop", "env_dev").sources
    assert sources[0]["url"] == service.url + "/in/src_stripe"
    with _NO_PROXY.open(control + "sessions", timeout=10) as answer:
        assert json.loads(answer.read()) == []
