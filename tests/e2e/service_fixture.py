"""Pytest fixtures for the service emulator (tests/service).

`service`: the emulator on a loopback port, seeded with the default account
(token `DEFAULT_TOKEN`, project "Shop" with environments dev and prod, two
sources), fresh for each test. Seed more through `service.state`, switch
routes to misbehave with `service.fault(...)`, and read what the program sent
with `service.received(...)`.

`tls_service`: the same over HTTPS with a fresh test CA (`tls_service.ca_file`,
to pass as SSL_CERT_FILE).
"""
from __future__ import annotations

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))

from tests.service import ServiceThread, default_state  # noqa: E402
from tests.service.state import DEFAULT_TOKEN  # noqa: E402,F401


@pytest.fixture
def service():
    with ServiceThread(default_state()) as running:
        yield running


@pytest.fixture
def tls_service(tmp_path):
    with ServiceThread(default_state(), tls=True, tls_dir=tmp_path / "tls") as running:
        yield running
