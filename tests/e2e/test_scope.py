"""How the signed-in commands choose their project and environment."""
from __future__ import annotations


import pytest

from tests.service import builders
from tests.service.state import DEFAULT_TOKEN

from conftest import SIGN_IN_HINT


def scoped_paths(service) -> list[str]:
    return [r["path"] for r in service.received() if r["path"] != "/api/session"]


def resolved(r, service, prefix: str) -> None:
    """The scope step passed: no error of its own, and any scoped request the
    command went on to send uses the chosen project and environment."""
    assert "project" not in r.err and "environment" not in r.err, r.err
    assert all(p.startswith(prefix) for p in scoped_paths(service)), scoped_paths(service)
    assert len(service.received("/api/session", "GET")) == 1


def add_projects(service, *projects):
    account = service.state.account(DEFAULT_TOKEN)
    account.organizations.append(builders.organization("Other", projects=list(projects)))


COMMANDS = [("sources", "list"), ("events", "list"), ("replay", "evt_1"), ("trigger",)]


@pytest.mark.parametrize("command", COMMANDS)
def test_not_signed_in_fails_before_any_request(morvanta, service, command):
    r = morvanta("--server", service.url, *command)
    assert (r.code, r.out) == (3, "")
    assert r.err == "Error: You are not signed in.\n" + SIGN_IN_HINT
    assert service.received() == []


@pytest.mark.parametrize("command", COMMANDS)
def test_an_unknown_project_lists_yours(signed_in, service, command):
    add_projects(service, builders.project("Blog", id="prj_blog"))
    r = signed_in("--project", "nope", *command)
    assert (r.code, r.out) == (1, "")
    assert r.err == "Error: No project `nope`. Yours:\n  prj_shop  Shop\n  prj_blog  Blog\n"
    assert scoped_paths(service) == []


def test_several_projects_need_a_choice(signed_in, service):
    add_projects(service, builders.project("Blog", id="prj_blog"))
    r = signed_in("sources", "list")
    assert r.code == 1
    assert r.err == ("Error: You have several projects; pick one with --project:\n"
                     "  prj_shop  Shop\n  prj_blog  Blog\n")


def test_no_projects_at_all(signed_in, service):
    service.state.account(DEFAULT_TOKEN).organizations.clear()
    r = signed_in("sources", "list")
    assert r.code == 1
    assert r.err == "Error: You have no projects yet. Create one in the dashboard first.\n"


@pytest.mark.parametrize("env_args, env", [(("--env", "Dev"), None), ((), {"MORVANTA_ENV": "Dev"})])
def test_environment_kinds_are_case_sensitive(signed_in, env_args, env):
    r = signed_in(*env_args, "events", "list", env=env)
    assert r.code == 1
    assert r.err == "Error: Shop has no `Dev` environment; it has dev, prod.\n"


def test_project_by_name_in_any_case_and_environment_by_id(signed_in, service):
    add_projects(service, builders.project("Blog", id="prj_blog"))
    r = signed_in("--project", "SHOP", "--env", "env_prod", "sources", "list")
    resolved(r, service, "/api/projects/prj_shop/environments/env_prod/")


def test_project_from_the_environment_variable(signed_in, service):
    add_projects(service, builders.project("Blog", id="prj_blog",
                                           environments=[builders.environment("dev", id="env_b")]))
    r = signed_in("sources", "list", env={"MORVANTA_PROJECT": "prj_blog"})
    resolved(r, service, "/api/projects/prj_blog/environments/env_b/")


def test_the_settings_file_is_not_read(signed_in, service, morvanta):
    (morvanta.cwd / ".morvanta.json").write_text(
        '{"project": "nope", "environment": "prod", "forward": []}')
    r = signed_in("events", "list")
    resolved(r, service, "/api/projects/prj_shop/environments/env_dev/")


def test_a_revoked_token(signed_in, service):
    service.state.revoke(DEFAULT_TOKEN)
    r = signed_in("sources", "list")
    assert (r.code, r.out) == (3, "")
    assert r.err == "Error: Invalid or expired token\n" + SIGN_IN_HINT
