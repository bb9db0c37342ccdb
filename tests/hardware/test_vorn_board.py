"""The program with the simulated I/O board (tests/support/io_board.py) at the
far end of a socat pty pair named by the Hardware app's "port" setting: the
board memory "hardware.dat" is formatted in the working folder and holds the
board's records, the peripherals become points, a kill -9 while the records
are being saved leaves every record old or new, and the block file system
console reads the image the program wrote."""
import json
import os
import signal
import subprocess
import sys
import time

import pytest

from program import Program, read, wait_for

SUPPORT = os.path.join(os.path.dirname(__file__), "..", "support")
sys.path.insert(0, SUPPORT)
import hwfs  # noqa: E402

APP = "0efaeefa-135f-487b-aea1-4067078e4d5f"
SAVED = 4102444800000  # the board's records are newer than anything the program holds
COUNT = 12


def scenario(save, prefix):
    pios = [{"type": 2 if i % 2 else 3, "channel": i // 2, "direction": 1 if i % 2 else 2, "name": "%s%d" % (prefix, i),
             "saveTime": save} for i in range(COUNT)]
    return {"saveTime": save, "target": 0, "release": "develop", "peripherals": pios}


class Board:
    """socat's pty pair with the simulated board on one end; line is the other."""

    def __init__(self, folder, scene, seconds=120):
        folder.mkdir()
        self.log = folder / "board.log"
        self.socat = subprocess.Popen(["socat", "-d", "-d", "pty,raw,echo=0,link=%s" % (folder / "a"),
                                       "pty,raw,echo=0,link=%s" % (folder / "b")], stderr=subprocess.DEVNULL)
        assert wait_for(lambda: (folder / "a").exists() and (folder / "b").exists(), 10)
        self.line = os.path.realpath(folder / "a")  # the program takes lines under /dev only
        (folder / "scenario.json").write_text(json.dumps(scene))
        self.board = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "io_board.py"), str(folder / "b"),
                                       str(folder / "scenario.json"), str(self.log), str(seconds)])

    def entries(self, what):
        return [e for e in map(json.loads, read(self.log).splitlines()) if e.get("what") == what]

    def close(self):
        if self.board.poll() is None:
            self.board.terminate()  # the board logs its end
        try:
            self.board.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.board.kill()
            self.board.wait()
        if self.socat.poll() is None:
            self.socat.kill()
        self.socat.wait()


def settle(work, line):
    app = work / "apps" / APP
    app.mkdir(parents=True, exist_ok=True)
    (app / "config.json").write_text(json.dumps({"version": 1, "enabled": True, "app": {"port": line}}))


def records(work):
    """{peripheral id: name} of the image's records, and the device settings' count."""
    files = hwfs.decode((work / "hardware.dat").read_bytes())
    assert files is not None, "the image mounts"
    names = {}
    for path, (typ, data) in files.items():
        if path.startswith("/PIO/") and path.endswith(".pio"):
            assert typ == 2 and len(data) >= 14 and data[0] == 2, (path, data.hex())
            names[int(path[5:-4])] = data[13:data.index(b"\0", 13)].decode()
    device = files.get("/device", (0, b""))[1]
    count = int.from_bytes(device[9:11], "big") if len(device) >= 32 and device[0] == 4 else None
    return names, count


def run(ns, vorn, work, board):
    settle(work, board.line)
    return Program(ns, vorn, work)


@pytest.fixture
def work(tmp_path):
    (tmp_path / "vorn").mkdir()
    (tmp_path / "vorn" / "certs").mkdir()  # not a first start: no reboot after 30 s
    (tmp_path / "vorn" / "config.json").write_text(json.dumps({"endpoints": {}}))
    return tmp_path / "vorn"


@pytest.mark.parametrize("free", [False, True], ids=["turn-taking", "free"])
def test_the_board_memory_is_formatted_and_the_records_become_points(vorn, netns, work, tmp_path, free):
    ns = netns()
    board = Board(tmp_path / "board", dict(scenario(SAVED, "IO"), free=free))
    program = run(ns, vorn, work, board)
    try:
        last = "Hardware: Created virtual point for peripheral IO%d" % (COUNT - 1)
        assert wait_for(lambda: program.seen(last), 60), program.text()
        assert program.seen("HardwareVAPP_Start();")
        for i in range(COUNT):
            assert program.seen("Created virtual point for peripheral IO%d\r" % i)
        assert program.quit() == 0
        assert "HardwareVAPP_Stop();" in program.text()
        assert "Sanitizer" not in program.text(), program.text()[-3000:]
        names, count = records(work)
        assert names == {i: "IO%d" % i for i in range(COUNT)}
        assert count == COUNT
        assert len(board.entries("peripheral")) >= COUNT
        board.close()
        if not free:
            assert board.entries("end")[-1]["violations"] == 0, "every frame waited for the board's DTR"
        # The console over the image the program left: the tree, then record 3 by hand.
        console = subprocess.run([os.environ.get("VORN_HWFS_CONSOLE", "HWFSConsole"), str(work / "hardware.dat")],
                                 input="ls\ncd PIO\nopen 3.pio r\nsize\nread 17\nclose\nfree\nq\n",
                                 capture_output=True, text=True, timeout=30)
        assert console.returncode == 0, console.stderr
        transcript = [line.split(": ", 1)[-1] for line in console.stdout.splitlines()]  # without the time stamps
        start = transcript.index("> ls")
        record = bytes([2]) + SAVED.to_bytes(8, "big") + bytes([2, 1, 1, 0]) + b"IO3\0"
        assert transcript[start:] == [
            "> ls", "Listing: /", "\U0001F4C1 PIO",
            *[" \u251c\u2500\u2500\U0001F4C4 %d.pio" % i for i in range(COUNT - 1)],
            " \u2514\u2500\u2500\U0001F4C4 %d.pio" % (COUNT - 1), "\U0001F4C4 device",
            "Files: 13, Directories: 2, Free: 111",
            "> cd PIO", "> open 3.pio r", "Opening file (/PIO/3.pio)... done. (IsDir: False)",
            "> size", "File size: %d" % (len(record) + 34),
            "> read 17", "Reading data... done. (17 bytes read)", ":".join("%02x" % b for b in record),
            "> close", "> free", "Free blocks: %d (24.94 kb)" % (469 - 13), "> q"], "\n".join(transcript)
        assert records(work)[0][3] == "IO3", "the console changed nothing"
    finally:
        program.kill()
        board.close()


@pytest.mark.parametrize("after", [1, 5, 9])
def test_a_kill_while_saving_leaves_every_record_old_or_new(vorn, netns, work, tmp_path, after):
    ns = netns()
    board = Board(tmp_path / "first", scenario(SAVED, "OLD"))
    program = run(ns, vorn, work, board)
    try:
        assert wait_for(lambda: program.seen("Created virtual point for peripheral OLD%d" % (COUNT - 1)), 60), \
            program.text()
        assert program.quit() == 0
    finally:
        program.kill()
        board.close()
    assert records(work) == ({i: "OLD%d" % i for i in range(COUNT)}, COUNT)

    # Newer records on the board: the program saves each anew and is killed partway.
    board = Board(tmp_path / "second", scenario(SAVED + 1000, "NEW"))
    program = run(ns, vorn, work, board)
    try:
        assert wait_for(lambda: program.seen("PIO-SAVE: NEW%d" % (after - 1)), 60), program.text()
        os.kill(program.proc.pid, signal.SIGKILL)
        program.proc.wait()
    finally:
        program.kill()
        board.close()
    names, count = records(work)
    assert count == COUNT
    assert sorted(names) == list(range(COUNT)), names
    assert all(names[i] in ("OLD%d" % i, "NEW%d" % i) for i in range(COUNT)), names
    assert all(names[i] == "NEW%d" % i for i in range(after)), names

    # The next start finishes the work on what the kill left.
    board = Board(tmp_path / "third", scenario(SAVED + 1000, "NEW"))
    program = run(ns, vorn, work, board)
    try:
        assert wait_for(lambda: all(program.seen("SYNC: NEW%d" % i) or program.seen("point for peripheral NEW%d" % i)
                                    for i in range(COUNT)), 60), program.text()
        assert wait_for(lambda: records(work)[0] == {i: "NEW%d" % i for i in range(COUNT)}, 30), records(work)
        assert program.quit() == 0
    finally:
        program.kill()
        board.close()


def test_refused_peripheral_exchanges_wait_and_are_said_once(vorn, netns, work, tmp_path):
    ns = netns()
    scene = scenario(SAVED, "IO")
    for i, pio in enumerate(scene["peripherals"]):
        pio["answer"] = -1 if i % 2 else 3
    board = Board(tmp_path / "board", scene)
    program = run(ns, vorn, work, board)
    try:
        assert wait_for(lambda: len(board.entries("peripheral")) >= COUNT, 30), program.text()[-3000:]
        first = len(board.entries("peripheral"))
        wait_for(lambda: False, 4)  # within the 6 s wait of each failed exchange
        assert len(board.entries("peripheral")) == first, "no exchange tried again before its wait"
        text = program.text()
        for i in range(COUNT):
            assert text.count("/PIO/%d.pio: exchange failed" % i) == 1, text[-3000:]
        assert text.count("Sync peripheral response") <= COUNT, text[-3000:]
        assert program.quit() == 0
    finally:
        program.kill()
        board.close()


def test_unreadable_records_are_kept_aside_and_defaults_written_once(vorn, netns, work):
    """A settings or peripheral record in hardware.dat that cannot be used, or
    a memory the mount would format or lose table entries of, is kept beside
    it byte for byte before the start replaces it, and the default settings
    take one write, not two."""
    ns = netns()
    settle(work, "/dev/ttyVORN-none")  # no board: the start reads what the memory holds
    device = bytes([4]) + SAVED.to_bytes(8, "big") + (4).to_bytes(2, "big") + bytes(4) + b"stable".ljust(17, b"\0")
    pio = bytes([2]) + SAVED.to_bytes(8, "big") + bytes([12, 0, 1, 0]) + b"X\0"  # no type 12
    torn = bytes([9]) + device[1:]
    image = hwfs.build({"/device": device, "/PIO/0.pio": pio[:9] + bytes([2]) + pio[10:]})
    no_start = bytes([image[0] ^ 0xFF]) + image[1:]
    no_table = image[:2 * hwfs.BLOCK + 5] + b"\xFF" + image[2 * hwfs.BLOCK + 6:]  # entries 3 to 5
    cases = [(hwfs.build({"/device": device, "/PIO/3.pio": pio}), "hardware.dat.PIO.3.pio.broken", pio),
             (hwfs.build({"/device": torn}), "hardware.dat.device.broken", torn),
             (no_start, "hardware.dat.broken", no_start),
             (no_table, "hardware.dat.broken.1", no_table)]
    for memory, kept, broken in cases:
        (work / "hardware.dat").write_bytes(memory)
        program = Program(ns, vorn, work)
        try:
            assert wait_for(lambda: program.seen("; kept as %s\r" % kept), 60), program.text()[-3000:]
            assert program.quit() == 0
        finally:
            program.kill()
        assert (work / kept).read_bytes() == broken, kept
        saved = hwfs.decode((work / "hardware.dat").read_bytes())
        assert saved is not None, kept
        if kept == "hardware.dat.PIO.3.pio.broken":
            assert saved["/PIO/3.pio"][1][9] == 0 and saved["/device"][1] == device  # an empty record replaced it
        elif kept == "hardware.dat.device.broken":
            assert program.text().count("Hardware: Hardware_Save(Hardware_Initialize)") == 1, program.text()[-3000:]
            assert saved["/device"][1][0] == 4 and saved["/device"][1][15:22] == b"develop"
    assert sorted(p.name for p in work.iterdir() if ".broken" in p.name) == [
        "hardware.dat.PIO.3.pio.broken", "hardware.dat.broken", "hardware.dat.broken.1", "hardware.dat.device.broken"]
