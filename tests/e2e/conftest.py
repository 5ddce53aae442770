"""Fixtures shared by the end-to-end tests."""
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from servers import ScriptedServer, TestCA  # noqa: E402


@pytest.fixture(scope="session", autouse=True)
def wine_ready():
    """Prepares the build's Wine prefix and display once."""
    if not (harness.BIN / "ruzevod.exe").exists():
        pytest.exit(f"no launcher build in {harness.BIN}", returncode=2)
    harness.wine_env()
    # A temporary HOME for anything that reads it outside Wine.
    os.environ.setdefault("HOME", str(harness.BUILD_DIR / "wine" / "home"))
    yield


@pytest.fixture(scope="session")
def test_ca(tmp_path_factory):
    """A throw-away CA, trusted only in this build's Wine prefix."""
    ca = TestCA(tmp_path_factory.mktemp("ca"))
    harness.run_tool("trust_ca", ca.cert)
    return ca


@pytest.fixture
def http_server():
    server = ScriptedServer()
    yield server
    server.close()


@pytest.fixture
def https_server(test_ca):
    server = ScriptedServer(tls_context=test_ca.tls_context())
    yield server
    server.close()


@pytest.fixture
def make_server(test_ca):
    """make_server(tls=False) for tests that need several servers."""
    servers = []

    def make(tls=False):
        s = ScriptedServer(tls_context=test_ca.tls_context(f"srv{len(servers)}") if tls else None)
        servers.append(s)
        return s
    yield make
    for s in servers:
        s.close()


@pytest.fixture
def launcher(tmp_path):
    """A per-test install folder with a copy of the launcher; its processes end with the test."""
    d = harness.LauncherDir(tmp_path / "app")
    yield d
    d.stop_all()


@pytest.fixture
def make_launcher(tmp_path):
    """make_launcher(name, exe_name) for tests that need several folders or file names."""
    dirs = []

    def make(name="app", exe_name="ruzevod.exe"):
        d = harness.LauncherDir(tmp_path / name, exe_name)
        dirs.append(d)
        return d
    yield make
    for d in dirs:
        d.stop_all()
