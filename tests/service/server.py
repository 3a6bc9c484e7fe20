"""Serving the emulator on a loopback port, in the foreground or on a
background thread (for pytest)."""
from __future__ import annotations

import asyncio
import ssl
import tempfile
import threading
from pathlib import Path

from aiohttp import web

from .app import make_app
from .state import State
from .tls import Certificates, make_certificates


async def start_site(state: State, host: str = "127.0.0.1", port: int = 0,
                     context: ssl.SSLContext | None = None) -> tuple[web.AppRunner, str]:
    """Starts serving; returns the runner (to clean up) and the base URL."""
    runner = web.AppRunner(make_app(state), access_log=None, handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, host, port, ssl_context=context, shutdown_timeout=0.5)
    await site.start()
    bound = site._server.sockets[0].getsockname()  # the port chosen for port 0
    scheme = "https" if context else "http"
    shown = f"[{host}]" if ":" in host else host
    state.base_url = f"{scheme}://{shown}:{bound[1]}"
    return runner, state.base_url


class ServiceThread:
    """The emulator on its own event loop thread. Tests use `url`, `state`
    (seed it, add faults, read `state.received()`) and, with TLS, `ca_file`."""

    def __init__(self, state: State, host: str = "127.0.0.1", port: int = 0,
                 tls: bool = False, cert_hosts: list[str] | None = None,
                 tls_dir: Path | None = None) -> None:
        self.state = state
        self.ca_file: Path | None = None
        context = None
        if tls:
            self._tmp = None
            if tls_dir is None:
                self._tmp = tempfile.TemporaryDirectory(prefix="morvanta-tls-")
                tls_dir = Path(self._tmp.name)
            certs: Certificates = make_certificates(tls_dir, cert_hosts)
            self.ca_file = certs.ca_file
            context = certs.server_context()
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True,
                                        name="service-emulator")
        self._thread.start()
        self._runner, self.url = asyncio.run_coroutine_threadsafe(
            start_site(state, host, port, context), self._loop).result(timeout=30)

    def stop(self) -> None:
        asyncio.run_coroutine_threadsafe(self._shut_down(), self._loop).result(timeout=30)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(timeout=30)
        self._loop.close()

    async def _shut_down(self) -> None:
        """Ends the site, then whatever is still running on the loop (a
        handler still waiting on an answer from `listen`), so that nothing
        is left pending when the loop closes."""
        await self._runner.cleanup()
        left = [task for task in asyncio.all_tasks() if task is not asyncio.current_task()]
        for task in left:
            task.cancel()
        await asyncio.gather(*left, return_exceptions=True)

    # Shorthands for tests.
    def fault(self, **fields):
        return self.state.add_fault(**fields)

    def received(self, path: str | None = None, method: str | None = None) -> list[dict]:
        return self.state.received(path, method)

    def __enter__(self) -> "ServiceThread":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()
