"""The program with the logic engine: "Logics" is registered and makes its
folder, and a LOGIC device file under "virtual" runs as its own task."""
import json
import os
import pty
import subprocess

from conftest import wait_for

APP = "aaaaaaaa-1111-4222-8333-444455556666"


def test_a_logic_device_file_runs_as_a_task(vorn, netns, tmp_path):
    (tmp_path / "virtual").mkdir()
    data = {"version": 4, "file": {"uuid": APP, "name": "Run", "block": [
        {"id": 1, "type": 5, "uuid": "0a0b0c0d-1111-4222-8333-444455556661", "constant": {"Scope": 3, "Name": "Out"}}]}}
    (tmp_path / "virtual" / f"{APP}.LOGIC").write_text(json.dumps({"id": APP, "name": "Run", "data": data}))
    ns = netns()
    master, slave = pty.openpty()
    proc = subprocess.Popen(ns.command(vorn), cwd=tmp_path, stdin=slave, stdout=slave, stderr=slave,
                            env={**os.environ, "TERM": "dumb"})
    ns.pids.append(proc.pid)
    os.close(slave)
    output = bytearray()
    os.set_blocking(master, False)

    def seen(text):
        try:
            while chunk := os.read(master, 65536):
                output.extend(chunk)
        except OSError:
            pass
        return text.encode() in output

    try:
        assert wait_for(lambda: seen("LogicsVAPP_Start();"), 30), output.decode(errors="replace")
        assert wait_for(lambda: seen("Loaded block type #5 as blockID #1"), 10), output.decode(errors="replace")
        assert (tmp_path / "Logics" / "storage").is_dir()
        assert json.loads((tmp_path / "Logics" / "settings.json").read_text()) == {"version": 5}
        os.write(master, b"s")
        assert wait_for(lambda: seen(f"LogicsApp/{APP}"), 10), output.decode(errors="replace")
        os.write(master, b"q")
        assert proc.wait(timeout=30) == 0
        seen("")
        text = output.decode(errors="replace")
        assert "LogicsVAPP_Initialize: 0" in text
        assert "LogicsVAPP_Stop();" in text  # disposed with the controller
    finally:
        os.close(master)
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_non_finite_and_huge_numbers_on_the_solar_block_hang_nothing(vorn, netns, tmp_path):
    """Constants of 1e19, inf and nan wired to a Solar block's inputs, and an
    IsNightOffset of 1e300: the pulse passes go on and "q" is answered."""
    from program import Program
    (tmp_path / "virtual").mkdir()
    uuid = "0a0b0c0d-1111-4222-8333-4444555566%02d"
    constants = {1: "1e19", 2: "inf", 3: "nan", 4: "-1e300"}
    blocks = [{"id": i, "type": 708, "uuid": uuid % i, "constant": {"Value": v}} for i, v in constants.items()]
    wire = lambda port, source: {"type": "DEC", "name": port, "block": source, "output": "Decimal"}  # noqa: E731
    solar = [[wire("Time", 1)], [wire("Time", 2)], [wire("Latitude", 3)], [wire("Longitude", 2)], [wire("Time", 4)],
             [wire("IsDayOffset", 3)], []]
    for k, inputs in enumerate(solar):
        blocks.append({"id": 10 + k, "type": 609, "uuid": uuid % (10 + k), "input": inputs,
                       "constant": {"IsNightOffset": 1e300} if not inputs else {"Latitude": 59.33}})
    data = {"version": 4, "file": {"uuid": APP, "name": "Sun", "block": blocks}}
    (tmp_path / "virtual" / f"{APP}.LOGIC").write_text(json.dumps({"id": APP, "name": "Sun", "data": data}))
    ns = netns()
    program = Program(ns, vorn, tmp_path)
    try:
        assert wait_for(lambda: program.seen("Loaded block type #609 as blockID #16"), 30), program.text()
        os.write(program.master, b"s")  # the task list is printed only by a loop that still runs
        assert wait_for(lambda: program.seen(f"LogicsApp/{APP}"), 10), program.text()[-2000:]
        assert program.quit() == 0
        assert "ERROR: AddressSanitizer" not in program.text() and "runtime error" not in program.text()
    finally:
        program.kill()
