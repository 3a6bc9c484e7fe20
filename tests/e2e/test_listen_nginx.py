"""`listen --forward` to a real nginx, on each way a delivery can take to a
target: the program's own kept-alive connections (plain http), libcurl
through the proxy of the environment (tinyproxy), and libcurl over https.

nginx runs privately for each test, as whoever runs the tests, on free
loopback ports, with all it writes under the test's folder. Its connections
take 64 KiB at a time (so a large body waits for nginx to read it), it closes
a kept-alive connection after its third request, and answers every request with
its own path and the length it was told:
- under /early/, with the head and the path at once, then, after a pause
  (the connection full by then), the length once it has read the whole body
  (the echo module);
- under /limited/, with 413 at the head for a body over 1 KiB;
- elsewhere, at once, without reading the body (so a large body is answered
  before it is all sent).
"""
from __future__ import annotations

import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

import pytest

from tests.service.relay_hub import hub_of, wait_until
from tests.service.tls import make_certificates

from conftest import HeldPort
from listen_support import FAST, TIME, Listen, ingest, send_webhook, sign_in

MIB = 1024 * 1024
CHARGE = [["X-Event-Type", "charge.succeeded"]]
# Megabytes through the relay take longer than the shortened timers on a busy
# machine, above all under the sanitizers. The forward's own limit stays well
# under the real one (18 s): an answer that does not come at once shows as a
# failure "no response within 8 s".
TIMERS = {"MORVANTA_TEST_RELAY_SILENCE_MS": "20000", "MORVANTA_TEST_RELAY_HEARTBEAT_MS": "5000",
          "MORVANTA_TEST_RELAY_FORWARD_MS": "8000"}
WAYS = ["pool", "proxy", "https"]


ECHO_MODULE = Path("/usr/lib/nginx/modules/ngx_http_echo_module.so")


def nginx_program() -> str:
    found = shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/usr/local/sbin")
    if found is None or not ECHO_MODULE.exists():
        pytest.fail("nginx or its echo module is missing: scripts/install-deps installs them")
    return found


@dataclass
class Nginx:
    http_url: str
    https_url: str
    ca_file: Path
    access_log: Path

    def requests(self, count: int) -> list[tuple[str, int]]:
        """The requests it answered, as (path and query, status), in order,
        once it has logged `count` (it may log one a moment after its answer
        went out)."""
        wait_until(lambda: len(self._logged()) >= count)
        return self._logged()

    def _logged(self) -> list[tuple[str, int]]:
        lines = self.access_log.read_text().splitlines() if self.access_log.exists() else []
        return [(uri, int(status)) for uri, status in (line.rsplit(" ", 1) for line in lines)]


def nginx_config(folder: Path, http_port: int, https_port: int, certificates) -> str:
    # The master process started by root gives the workers to `user`
    # (nobody by default, who may not enter the test's folder); started by
    # anyone else it cannot, and the workers stay the user's own.
    user = ""
    if os.geteuid() == 0:
        user = f"user {pwd.getpwuid(os.geteuid()).pw_name} {grp.getgrgid(os.getegid()).gr_name};"
    temp = "\n".join(f"    {kind}_temp_path {folder / kind};"
                     for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return f"""
load_module {ECHO_MODULE};
{user}
worker_processes 1;
pid {folder / "nginx.pid"};
error_log {folder / "error.log"} notice;
events {{ worker_connections 256; }}
http {{
{temp}
    log_format requests "$request_uri $status";
    access_log {folder / "access.log"} requests;
    default_type text/plain;
    keepalive_requests 3;
    client_max_body_size 64m;
    server {{
        listen 127.0.0.1:{http_port} rcvbuf=64k;
        listen 127.0.0.1:{https_port} ssl rcvbuf=64k;
        ssl_certificate {certificates.cert_file};
        ssl_certificate_key {certificates.key_file};
        location /limited/ {{ client_max_body_size 1k; return 200 "taken"; }}
        location /early/ {{
            echo -n "$request_uri ";
            echo_flush;
            echo_sleep 0.3;
            echo_read_request_body;
            echo -n "$content_length";
        }}
        location / {{ return 200 "$request_uri $content_length"; }}
    }}
}}
"""


@pytest.fixture
def nginx(tmp_path):
    """A private nginx (see the module's text), stopped at the end of the
    test. Its ports stay held until it has them (it binds with
    SO_REUSEADDR)."""
    program = nginx_program()
    folder = tmp_path / "nginx"
    folder.mkdir()
    certificates = make_certificates(tmp_path / "tls")
    ports = [HeldPort(), HeldPort()]
    config = folder / "nginx.conf"
    config.write_text(nginx_config(folder, ports[0].port, ports[1].port, certificates))
    error_log = folder / "error.log"
    process = subprocess.Popen(
        [program, "-p", str(folder), "-c", str(config), "-e", str(error_log), "-g", "daemon off;"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)  # its workers in a group of their own, for the last resort
    try:
        deadline = time.monotonic() + 10
        for held in ports:
            while True:
                try:
                    socket.create_connection(("127.0.0.1", held.port), timeout=1).close()
                    break
                except OSError:
                    if process.poll() is not None or time.monotonic() > deadline:
                        log = error_log.read_text() if error_log.exists() else ""
                        pytest.fail(f"nginx did not start:\n{log}")
                    time.sleep(0.02)
        yield Nginx(f"http://127.0.0.1:{ports[0].port}", f"https://127.0.0.1:{ports[1].port}",
                    certificates.ca_file, folder / "access.log")
    finally:
        process.terminate()  # a fast shutdown: the master stops its workers, then itself
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=10)
        for held in ports:
            held.close()


@pytest.fixture
def listen_to_nginx(request, morvanta, service, nginx):
    """Starts `listen --plain --forward` to nginx by the way given ("pool",
    "proxy" or "https"), signed in; the emulator's ingest URLs wait for the
    answer of `listen` and give it back."""
    sign_in(morvanta, service)
    hub_of(service.state).ingest_wait = 30
    started = []

    def start(way: str) -> Listen:
        env = {**FAST, **TIMERS}
        url = nginx.http_url
        if way == "proxy":
            env["http_proxy"] = request.getfixturevalue("proxy").url
        elif way == "https":
            url = nginx.https_url
            env["SSL_CERT_FILE"] = str(nginx.ca_file)
        run = Listen(morvanta, service, "--plain", "--forward", url, env=env)
        started.append(run)
        return run.ready()
    yield start
    for run in started:
        run.kill()


def outcome_line(outcome: str) -> str:
    return rf"{TIME}  stripe  charge\.succeeded  evt_\w+  {outcome}\n$"


def deliver(service, path: str, size: int) -> tuple[int, bytes]:
    status, _, answer = send_webhook(ingest(service) + path, body=bytes(size), headers=CHARGE)
    return status, answer


@pytest.mark.parametrize("way", WAYS)
def test_a_body_over_nginxs_limit_is_refused_at_once(listen_to_nginx, service, nginx, way):
    run = listen_to_nginx(way)
    status, answer = deliver(service, "/limited/hook", 5 * MIB)
    assert status == 413, answer
    assert b"413 Request Entity Too Large" in answer
    run.out.wait(outcome_line(r"413  \d+ ms"))
    # What comes next gets its own answer, whatever became of the connection.
    assert deliver(service, "/after", 2) == (200, b"/after 2")
    # nginx logs the refused request once its lingering close is over,
    # which may be after it has answered the next one.
    assert sorted(nginx.requests(2)) == [("/after", 200), ("/limited/hook", 413)]


@pytest.mark.parametrize("way", WAYS)
def test_each_delivery_gets_its_own_answer_from_nginx_closing_every_third_request(
        listen_to_nginx, service, nginx, way):
    listen_to_nginx(way)
    # Small bodies and large ones, answered before they are read (and then
    # dropped), or answered at once and ended once they are read.
    sizes = [2, 5000, 2 * MIB]
    sent = [(f"/{('now', 'early')[i % 2]}/{i}", sizes[i % 3]) for i in range(10)]
    for path, size in sent:
        assert deliver(service, path, size) == (200, f"{path} {size}".encode())
    together = [(f"/{('now', 'early')[i % 2]}/together-{i}", sizes[i % 3]) for i in range(6)]
    with ThreadPoolExecutor(len(together)) as pool:
        answers = list(pool.map(lambda p: deliver(service, *p), together, timeout=120))
    assert answers == [(200, f"{path} {size}".encode()) for path, size in together]
    sent += together
    # Each went to nginx once: none lost, none sent twice.
    assert sorted(nginx.requests(len(sent))) == sorted((path, 200) for path, _ in sent)


@pytest.mark.parametrize("way", WAYS)
def test_an_answer_nginx_begins_before_it_reads_the_body_ends_once_the_body_is_all_sent(
        listen_to_nginx, service, nginx, way):
    run = listen_to_nginx(way)
    # More than the connection's buffers hold: nginx has answered 200 while
    # most of the body is still to be sent, and ends its answer once it has
    # read all of it. Three in a row: the third closes the connection.
    sent = [(f"/early/{i}", 6 * MIB + i) for i in range(3)]
    for path, size in sent:
        assert deliver(service, path, size) == (200, f"{path} {size}".encode())
    run.out.wait(outcome_line(r"200  \d+ ms"), 3)
    assert nginx.requests(3) == [(path, 200) for path, _ in sent]
