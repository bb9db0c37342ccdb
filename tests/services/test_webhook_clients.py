"""The web-hook API of the real program, reached as a host on the building's
network would reach it: many slow or idle clients must not shut a normal
request out, and an idle program asks nothing of its terminal."""
import json
import os
import subprocess
import time

from conftest import Program, wait_for

DEVICE = "a0000000-0000-4000-8000-000000000001"
PATH = "/api/webhook/bench/t"
SUPPORT = os.path.join(os.path.dirname(__file__), "..", "support")


def start(vorn, ns, tmp_path):
    (tmp_path / "virtual").mkdir()
    (tmp_path / "virtual" / f"{DEVICE}.webhook").write_text(json.dumps(
        {"id": DEVICE, "name": "bench", "data": {"points": [{"name": "t", "value": "FLOAT(21.5)", "unit": "C"}]}}))
    program = Program(ns, vorn, tmp_path)

    def answers():
        run = subprocess.run(ns.command("curl", "-s", "-m", "2", f"http://127.0.0.1:8080{PATH}"), capture_output=True)
        return b'"value":"FLOAT(21.50)"' in run.stdout

    assert wait_for(answers, 60, 0.2), program.text()
    return program


def test_slow_and_idle_clients_leave_room_for_a_normal_request(vorn, netns, tmp_path):
    ns = netns()
    program = start(vorn, ns, tmp_path)
    try:
        run = subprocess.run(ns.command("/usr/bin/python3", os.path.join(SUPPORT, "slow_clients.py"), "8080", PATH),
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        seen = json.loads(run.stdout)
        assert max(seen["answer_s"]) < 1.0, seen  # answered while 220 others hold connections
        assert seen["unended"] == 0, seen         # each held connection ended by its 5 s budget
        assert seen["after_s"] < 1.0, seen        # and at once after they went away
    finally:
        program.kill()


def test_an_idle_program_reads_nothing_on_every_pass(vorn, netns, tmp_path):
    ns = netns()
    program = start(vorn, ns, tmp_path)
    try:
        def reads():  # read calls so far (the terminal's among them; sockets are not counted here)
            with open(f"/proc/{program.proc.pid}/io") as f:
                return int(next(line for line in f if line.startswith("syscr:")).split()[1])

        time.sleep(1)
        before = reads()
        time.sleep(3)
        assert reads() - before < 30  # the loop makes about 1,000 passes a second; none of them reads
        os.write(program.master, b"q")  # and a key still arrives at once
        assert program.proc.wait(timeout=30) == 0
    finally:
        program.kill()
