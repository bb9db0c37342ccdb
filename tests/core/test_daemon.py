"""Daemon mode: the health process watches its worker through the keep-alive,
obeys its three control signals, ignores SIGTERM, and logs every event."""
import os
import re
import signal
import subprocess
import time

from conftest import read, wait_for


def pids(log, pattern):
    return [int(p) for p in re.findall(pattern, log)]


def alive(pid):
    """Running and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_watchdog_and_control_signals(vorn, netns, tmp_path):
    ns = netns()
    (tmp_path / "certs").mkdir()  # not a first start: no restart of its own after 30 s
    log_path = tmp_path / "daemon.log"
    log = lambda: read(log_path)

    starter = subprocess.run(ns.command(vorn, "daemon"), cwd=tmp_path, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    assert starter.returncode == 0
    health = wait_for(lambda: pids(log(), r"VornHealtDaemon\((\d+)\): Started"), 10)
    assert health, log()
    health = health[0]
    ns.pids.append(health)
    started = lambda: pids(log(), r"Started a new child process (\d+)")
    workers = wait_for(started, 10)
    assert workers, log()
    first = workers[0]
    ns.pids.append(first)
    assert wait_for(lambda: f"VornDaemon({first}): Started. ppid {health}" in log(), 10)
    text = log()
    assert "Starting VornCore v2.4.197 in daemon mode..." in text
    assert "VornHealtDaemon starter process: A child pid is forked, shutting down" in text

    # SIGTERM changes nothing in either process.
    os.kill(health, signal.SIGTERM)
    os.kill(first, signal.SIGTERM)
    time.sleep(1.5)
    assert alive(health) and alive(first) and len(started()) == 1

    # A stopped worker sends no keep-alive: replaced about 10 s after its last one.
    os.kill(first, signal.SIGSTOP)
    stopped_at = time.monotonic()
    second = wait_for(lambda: started()[1:2], 16)
    assert second, log()
    second = second[0]
    ns.pids.append(second)
    assert 8 <= time.monotonic() - stopped_at <= 14
    text = log()
    assert f"VornHealthDeamon({health}): Child signal timeout!" in text
    assert f"VornHealthDeamon({health}): killing pid {first}" in text
    assert second != first
    assert wait_for(lambda: not os.path.exists(f"/proc/{first}"), 5)  # killed and reaped, no zombie

    # SIGRTMIN+2 replaces the worker at once.
    wait_for(lambda: f"VornDaemon({second}): Started" in log(), 10)
    os.kill(health, signal.SIGRTMIN + 2)
    third = wait_for(lambda: started()[2:3], 4)
    assert third, log()
    third = third[0]
    ns.pids.append(third)
    text = log()
    assert "Stop thread requested" in text
    assert f"VornHealthDeamon({health}) running = false: killing pid {second}" in text
    assert wait_for(lambda: not os.path.exists(f"/proc/{second}"), 5)

    # SIGRTMIN+1 stops the worker in order, then the health process.
    wait_for(lambda: f"VornDaemon({third}): Started" in log(), 10)
    time.sleep(0.5)
    os.kill(health, signal.SIGRTMIN + 1)
    assert wait_for(lambda: not alive(health), 20), log()
    text = log()
    assert "Stop health requested" in text
    assert f"VornHealthDeamon({health}): shutting down pid {third}" in text
    assert f"VornDaemon({third}): Exiting" in text
    assert text.index(f"VornDaemon({third}): Exiting") < text.index(
        f"VornHealthDeamon({health}): Kill/shutdown detected! Exiting application")
    assert not alive(third)
    assert len(started()) == 3
