"""Model download end to end: tamberlyn-harness against a loopback HTTPS server the tests start."""
import resource

import pytest

from harness import Harness
from https_server import HttpsServer, pattern_bytes

RESOLVE = "/whisper.cpp/resolve/main/"
TINY = RESOLVE + "ggml-tiny.en.bin"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with HttpsServer(tmp_path_factory.mktemp("https")) as running:
        yield running


def download_harness(config_dir, server):
    return Harness(config_dir, env={
        "TAMBERLYN_MODEL_BASE_URL": server.base,
        "TAMBERLYN_CA_FILE": server.ca_file,
        "TAMBERLYN_DOWNLOAD_STALL_SECONDS": "2",
        # A proxy configured on the machine must not stand between the test and its own server.
        "NO_PROXY": "127.0.0.1",
    })


def downloaded(h, name):
    return next(m["downloaded"] for m in h.call("get_models")["value"] if m["name"] == name)


def test_progress_is_truncated_per_chunk_and_the_model_is_listed_after_the_rename(config_dir, server):
    server.set_route(TINY, {"kind": "file", "size": 100, "chunks": [29, 28, 43], "pause": 0.3})
    with download_harness(config_dir, server) as h:
        h.wait_event("app-status")  # ready
        assert not downloaded(h, "tiny.en")
        start = h.mark()
        # The harness ends its input at once; it must still wait for the running download.
        request = h.send({"cmd": "download_model", "args": {"modelName": "tiny.en"}})
        h.close()
    assert h.exit_code == 0
    tail = h.lines[start:]
    assert {"id": request, "ok": True, "value": None} in tail
    progress = [line["payload"]["progress"] for line in tail if line.get("event") == "model-download-progress"]
    assert progress == [28, 56, 100, 100]
    assert '{"event":"model-download-progress","payload":{"model":"tiny.en","progress":28}}' in h.raw_lines
    assert h.statuses()[1:] == [("idle", "Downloading model 'tiny.en'..."), ("idle", "Model 'tiny.en' downloaded.")]
    models = config_dir / "models"
    assert (models / "ggml-tiny.en.bin").read_bytes() == pattern_bytes(100)
    assert not (models / "ggml-tiny.en.bin.tmp").exists()
    with download_harness(config_dir, server) as h:
        assert downloaded(h, "tiny.en")


def test_second_download_while_one_runs_is_refused_without_status(config_dir, server):
    server.set_route(TINY, {"kind": "file", "size": 4000, "chunks": [1000], "hold": "second-download"})
    server.set_route(RESOLVE + "ggml-base.en.bin", {"kind": "file", "size": 10})
    with download_harness(config_dir, server) as h:
        first = h.send({"cmd": "download_model", "args": {"modelName": "tiny.en"}})
        h.wait_event("model-download-progress")
        statuses = len(h.statuses())

        refused = h.call("download_model", {"modelName": "base.en"})
        assert refused["error"] == "Another model download is already in progress."
        assert len(h.statuses()) == statuses

        server.release("second-download")
        assert h.wait_reply(first) == {"id": first, "ok": True, "value": None}
        # The flag was cleared: the next download is admitted.
        assert h.call("download_model", {"modelName": "base.en"})["ok"]
        assert downloaded(h, "tiny.en") and downloaded(h, "base.en")


def test_present_file_and_unknown_name_make_no_request(config_dir, server):
    (config_dir / "models").mkdir()
    (config_dir / "models" / "ggml-base.bin").write_bytes(b"")
    before = len(server.requested())
    with download_harness(config_dir, server) as h:
        h.wait_event("app-status")
        assert h.call("download_model", {"modelName": "base"})["value"] is None
        assert h.call("download_model", {"modelName": "Base"})["error"] == "Unknown model: Base"
        assert h.statuses()[1:] == [
            ("idle", "Downloading model 'base'..."), ("idle", "Model 'base' downloaded."),
            ("idle", "Downloading model 'Base'..."), ("error", "Unknown model: Base"),
        ]
        assert h.events("model-download-progress") == []
    assert len(server.requested()) == before


@pytest.fixture
def plain_server(tmp_path):
    with HttpsServer(tmp_path, {TINY: {"kind": "file", "size": 100}}, tls=False) as running:
        yield running


@pytest.mark.parametrize("route, error, partial", [
    ({"kind": "status", "code": 404}, "Download failed with status: 404 Not Found", None),
    ({"kind": "redirect", "location": "{plain}" + TINY}, "Download request failed: ", None),
    ({"kind": "file", "size": 1000, "close_after": 300}, "Download error: ", 300),
    ({"kind": "file", "size": 1000, "stall_after": 200},
     "Download error: the transfer stalled: no data arrived for 2 seconds", 200),
], ids=["404", "redirect-to-plain-http", "closed-early", "stalled"])
def test_failures_reply_with_their_text_and_keep_the_partial_file(config_dir, server, plain_server, route, error,
                                                                  partial):
    if "location" in route:
        route = dict(route, location=route["location"].replace("{plain}", plain_server.base))
    server.set_route(TINY, route)
    with download_harness(config_dir, server) as h:
        reply = h.call("download_model", {"modelName": "tiny.en"})
        assert not reply["ok"] and reply["error"].startswith(error)
        assert h.statuses()[-1] == ("error", reply["error"])
        assert not downloaded(h, "tiny.en")
    models = config_dir / "models"
    assert not (models / "ggml-tiny.en.bin").exists()
    if partial is None:
        assert not (models / "ggml-tiny.en.bin.tmp").exists()
    else:
        assert (models / "ggml-tiny.en.bin.tmp").read_bytes() == pattern_bytes(partial)
    # Plain http is refused before any request leaves for it.
    assert plain_server.requested() == []


def test_a_download_past_the_file_size_limit_fails_with_its_error_and_the_harness_goes_on(config_dir, server):
    server.set_route(TINY, {"kind": "file", "size": 5000, "chunks": [1000]})
    with download_harness(config_dir, server) as h:
        h.wait_event("app-status")
        resource.prlimit(h.pid, resource.RLIMIT_FSIZE, (1000, 1000))
        reply = h.call("download_model", {"modelName": "tiny.en"})
        assert reply["error"] == "Write error: File too large"
        assert h.statuses()[-1] == ("error", "Write error: File too large")
        assert not downloaded(h, "tiny.en")
    assert h.exit_code == 0
    assert (config_dir / "models" / "ggml-tiny.en.bin.tmp").read_bytes() == pattern_bytes(1000)
