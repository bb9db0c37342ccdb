"""The real program under faults: a worker never outlives its health process,
one controller per folder, no temporaries after a kill, broken and unreadable
config.json never lost, keys made once and kept, new files under the umask."""
import os
import re
import shutil
import signal
import subprocess
import time

from conftest import DEVICE_ID, read, wait_for


def start(ns, vorn, cwd, *args, umask=None):
    pre = (lambda: os.umask(umask)) if umask is not None else None
    p = subprocess.Popen(ns.command(vorn, *args), cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, preexec_fn=pre)
    ns.pids.append(p.pid)
    return p


def wait_line(p, needle, timeout=20):
    end = time.monotonic() + timeout
    seen = []
    os.set_blocking(p.stdout.fileno(), False)
    while time.monotonic() < end:
        line = p.stdout.readline()
        if line:
            seen.append(line)
            if needle in line:
                return "".join(seen)
        elif p.poll() is not None:
            break
        else:
            time.sleep(0.05)
    rest = p.stdout.read() or ""
    return None if needle not in rest else "".join(seen) + rest


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_worker_ends_with_its_health_process(vorn, netns, tmp_path):
    ns = netns()
    (tmp_path / "certs").mkdir()
    subprocess.run(ns.command(vorn, "daemon"), cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30, check=True)
    log = lambda: read(tmp_path / "daemon.log")
    worker = wait_for(lambda: re.findall(r"Started a new child process (\d+)", log()), 10)
    assert worker, log()
    worker = int(worker[0])
    health = int(re.findall(r"VornHealtDaemon\((\d+)\): Started", log())[0])
    ns.pids += [worker, health]
    assert wait_for(lambda: f"VornDaemon({worker}): Started" in log(), 10)
    os.kill(health, signal.SIGKILL)
    # Without its health process nothing would ever end it; its orderly exit
    # (and the sanitizers' at-exit checks) can take seconds on a loaded machine.
    assert wait_for(lambda: not alive(worker), 10), log()
    assert log().count("Health process") == 1 and f"VornDaemon({worker}): Health process {health} gone" in log()

    # A second daemon can now take the folder over.
    subprocess.run(ns.command(vorn, "daemon"), cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30, check=True)
    again = wait_for(lambda: re.findall(r"Started a new child process (\d+)", log())[1:], 10)
    assert again, log()
    ns.pids.append(int(again[0]))
    health2 = int(re.findall(r"VornHealtDaemon\((\d+)\): Started", log())[1])
    ns.pids.append(health2)
    os.kill(health2, signal.SIGRTMIN + 1)


def test_second_instance_is_refused(vorn, netns, tmp_path):
    ns = netns()
    (tmp_path / "certs").mkdir()
    first = start(ns, vorn, tmp_path)
    assert wait_line(first, "VornController_Init"), "first did not start"
    network = read(tmp_path / "config.json")
    for args in ((), ("daemon",)):
        second = subprocess.run(ns.command(vorn, *args), cwd=tmp_path, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=30)
        assert second.returncode != 0
        assert f"Another controller (pid {first.pid}) is running in this folder" in second.stdout
    assert read(tmp_path / "config.json") == network
    first.stdin.write("q")
    first.stdin.flush()
    assert first.wait(10) == 0


def test_start_after_kill_leaves_no_temporaries_and_keeps_keys(vorn, netns, tmp_path):
    ns = netns()
    p = start(ns, vorn, tmp_path)
    assert wait_line(p, "VornController_Init"), "no start"
    keys = {name: (tmp_path / name).read_bytes() for name in
            (f"certs/{DEVICE_ID}.private", f"certs/{DEVICE_ID}.public", f"{DEVICE_ID}.pwd")}
    assert all(keys.values())
    assert (tmp_path / f"{DEVICE_ID}.pwd").stat().st_mode & 0o777 == 0o600
    p.kill()
    p.wait()
    # What a kill in the middle of the atomic writer leaves behind.
    (tmp_path / "config.json.tmp.Ab3xZ9").write_text("{half")
    (tmp_path / "apps" / "x").mkdir(parents=True, exist_ok=True)
    (tmp_path / "apps" / "x" / "config.json.tmp.q1W2e3").write_text("{")
    (tmp_path / "notes.tmp.keep").write_text("not ours")
    p = start(ns, vorn, tmp_path)
    out = wait_line(p, "VornController_Init")
    assert out, "no second start"
    assert "VornCore_LoadKeys: 0" in out
    assert not (tmp_path / "config.json.tmp.Ab3xZ9").exists()
    assert not (tmp_path / "apps" / "x" / "config.json.tmp.q1W2e3").exists()
    assert (tmp_path / "notes.tmp.keep").exists()
    for name, content in keys.items():
        assert (tmp_path / name).read_bytes() == content, name
    p.kill()
    p.wait()

    # A lost public key is rebuilt from the private key; a broken private key is kept aside.
    os.unlink(tmp_path / f"certs/{DEVICE_ID}.public")
    p = start(ns, vorn, tmp_path)
    out = wait_line(p, "VornController_Init")
    assert out and "rebuilding it from the private key" in out
    assert (tmp_path / f"certs/{DEVICE_ID}.public").read_bytes() == keys[f"certs/{DEVICE_ID}.public"]
    p.kill()
    p.wait()
    (tmp_path / f"certs/{DEVICE_ID}.private").write_bytes(b"\x02\x00")
    p = start(ns, vorn, tmp_path)
    out = wait_line(p, "VornController_Init")
    assert out and "VornCore_LoadKeys: 1" in out
    assert (tmp_path / f"certs/{DEVICE_ID}.private.broken").read_bytes() == b"\x02\x00"
    assert "kept as certs/" in read(tmp_path / "vorn.log")
    p.kill()
    p.wait()


def test_broken_and_unreadable_config_are_never_lost(vorn, netns, tmp_path):
    ns = netns()
    (tmp_path / "certs").mkdir()
    for text in ("{first", "{second"):
        (tmp_path / "config.json").write_text(text)
        p = start(ns, vorn, tmp_path)
        assert wait_line(p, "VornController_Init")
        p.kill()
        p.wait()
    assert (tmp_path / "config.json.broken").read_text() == "{first"
    assert (tmp_path / "config.json.broken.1").read_text() == "{second"

    # Unreadable for the user the program runs as: it says why and writes nothing.
    os.chmod(tmp_path, 0o777)
    (tmp_path / "config.json").write_text('{"network": "intact"}')
    os.chmod(tmp_path / "config.json", 0o600)
    os.chmod(tmp_path / "certs", 0o777)
    os.chmod(tmp_path / "vorn.lock", 0o666)
    run = subprocess.run(ns.command("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", vorn),
                         cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    assert run.returncode != 0
    assert "config.json cannot be read: Permission denied" in run.stdout
    assert (tmp_path / "config.json").read_text() == '{"network": "intact"}'

    # "certs" that is a file stops the start instead of restarting for ever.
    os.chmod(tmp_path / "config.json", 0o644)
    shutil.rmtree(tmp_path / "certs")
    (tmp_path / "certs").write_text("")
    run = subprocess.run(ns.command(vorn), cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=30)
    assert run.returncode != 0 and '"certs" exists but is not a folder' in run.stdout


def test_new_files_follow_the_umask_and_secrets_stay_private(vorn, netns, tmp_path):
    ns = netns()
    p = start(ns, vorn, tmp_path, umask=0o077)
    assert wait_line(p, "VornController_Init")
    p.kill()
    p.wait()
    assert (tmp_path / "config.json").stat().st_mode & 0o777 == 0o600
    assert (tmp_path / f"{DEVICE_ID}.pwd").stat().st_mode & 0o777 == 0o600


def test_default_route_without_mac_is_refused(vorn, netns, tmp_path):
    ns = netns(default_route=False)
    if subprocess.run(ns.command("ip", "tuntap", "add", "t0", "mode", "tun"), capture_output=True).returncode:
        import pytest
        pytest.skip("no tun device here")
    subprocess.run(ns.command("ip", "link", "set", "t0", "up"), check=True)
    subprocess.run(ns.command("ip", "address", "add", "192.0.2.20/24", "dev", "t0"), check=True)
    subprocess.run(ns.command("ip", "route", "add", "default", "dev", "t0"), check=True)
    run = subprocess.run(ns.command(vorn), cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=30)
    assert run.returncode != 0
    assert "has no MAC address" in run.stdout
    assert not (tmp_path / "config.json").exists()
