"""A stand-in for the hosted service, for tests.

An aiohttp application on a loopback port that answers the service's HTTP API
from in-memory state (accounts and their tokens, organizations, projects,
environments, sources, destinations, connections, events), seeded per test.

Beside the API it has:
- under /_control/, a control API to seed state, switch routes to misbehave
  (an error status with or without "detail", a hang, a closed connection, a
  redirect) and read back the requests it received (see `control.py`);
- under /_test/, small helper routes for HTTP client tests (echo, sized
  bodies, repeated headers, redirects, a barrier);
- the relay endpoint (a Phoenix channels WebSocket at /relay/websocket) and
  the sources' ingest URLs (/in/{source_id}), whose requests become events
  delivered over the relay, with fault switches of their own (see
  `relay_hub.py` and `routes_relay.py`).

Run by hand: `/usr/bin/python3 -m tests.service [--port 0] [--tls]`; the URL is
printed on the first line. In pytest, use the `service` fixture of
tests/e2e/service_fixture.py.

More API routes: add a module `routes_<area>.py` to this package with a
function `register(app, state)`; every such module is picked up by
`make_app`.
"""
from .state import State, default_state  # noqa: F401
from .server import ServiceThread  # noqa: F401
