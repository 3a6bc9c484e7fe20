"""scripts/demo --once: the main job on one machine runs from start to end
and leaves nothing behind."""
from __future__ import annotations

import os
import re
import subprocess

from conftest import BIN, ROOT


def test_the_demo_delivers_its_webhooks_and_cleans_up(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("MORVANTA_")}
    env.update(MORVANTA_BIN=str(BIN), TMPDIR=str(tmp_path))
    r = subprocess.run([str(ROOT / "scripts" / "demo"), "--once"], env=env, cwd=tmp_path,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "Signed in as dev@example.com." in r.stdout
    lines = re.findall(r"^\d\d:\d\d:\d\d  (\w+)  (\S+)  evt_\w+  200  \d+ ms$", r.stdout, re.M)
    assert lines == [("stripe", "charge.succeeded"), ("stripe", "invoice.paid"),
                     ("github", "push")], r.stdout
    answers = re.findall(r"^  answer: (.*)$", r.stdout, re.M)
    assert answers == ['{"received": "POST /webhooks/stripe", "bytes": 74}',
                       '{"received": "POST /webhooks/stripe", "bytes": 69}',
                       '{"received": "POST /webhooks/github?delivery=1", "bytes": 38}']
    assert list(tmp_path.iterdir()) == []
