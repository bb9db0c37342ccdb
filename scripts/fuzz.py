#!/usr/bin/python3
# Runs every libFuzzer target of a fuzz build for a while, several at a time,
# and prints one line per target and a total:
#   fuzz.py BUILD_DIR SOURCE_DIR SECONDS JOBS [TARGET ...]
# Each target starts from its seeds (SOURCE_DIR/fuzz/corpus/<name>) and what
# earlier runs found (BUILD_DIR/found/<name>, where new inputs go); crashes,
# leaks and time-outs go to BUILD_DIR/artifacts/<name>/, its output to
# BUILD_DIR/logs/<name>.log. The run fails when a target leaves an artifact,
# reaches no coverage or ends without its final figures; each such target is
# named with its artifact or log. Paths are absolute: many targets work in a
# scratch folder of their own, where relative paths would lead nowhere.
import concurrent.futures
import os
import re
import subprocess
import sys

FINDINGS = ("crash-", "leak-", "timeout-", "oom-")


def run(build, source, seconds, name):
    binary = os.path.join(build, "fuzz", "fuzz_" + name)
    found = os.path.join(build, "found", name)
    artifacts = os.path.join(build, "artifacts", name)
    log = os.path.join(build, "logs", name + ".log")
    work = os.path.join(build, "work", name)  # what a target writes to its own folder stays out of the tree
    for folder in (found, artifacts, os.path.dirname(log), work):
        os.makedirs(folder, exist_ok=True)
    before = set(os.listdir(artifacts))
    seeds = os.path.join(source, "fuzz", "corpus", name)
    argv = [binary, "-max_total_time=%d" % seconds, "-timeout=10", "-print_final_stats=1",
            "-artifact_prefix=" + artifacts + "/", found, seeds]
    with open(log, "wb") as out:
        # A hung target is stopped well after its time; libFuzzer's own
        # time-out catches a hung input long before.
        try:
            code = subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  cwd=work, timeout=seconds + 120).returncode
        except subprocess.TimeoutExpired:
            code = "hung"
    text = open(log, "rb").read().decode(errors="replace")
    stats = dict(re.findall(r"^stat::(\w+):\s+(\d+)", text, re.M))
    covs = [int(c) for c in re.findall(r"#\d+\s+(?:INITED|NEW|REDUCE|pulse|RELOAD|DONE)\s+cov: (\d+)", text)]
    new = sorted(f for f in os.listdir(artifacts) if f not in before and f.startswith(FINDINGS))
    result = {
        "name": name, "code": code, "log": log,
        "execs": int(stats.get("number_of_executed_units", 0)),
        "added": int(stats.get("new_units_added", 0)),
        "start": covs[0] if covs else 0, "cov": covs[-1] if covs else 0,
        "findings": [os.path.join(artifacts, f) for f in new],
    }
    problem = ""
    if result["findings"]:
        problem = "found " + " ".join(result["findings"])
    elif not covs or result["cov"] == 0:
        problem = "no coverage; see " + log
    elif code != 0 or not stats:
        problem = "ended with %s and no figures; see %s" % (code, log)
    result["problem"] = problem
    return result


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    seconds, jobs = int(sys.argv[3]), max(1, int(sys.argv[4]))
    names = sys.argv[5:] or sorted(f[5:] for f in os.listdir(os.path.join(build, "fuzz")) if f.startswith("fuzz_"))
    print("%-30s %10s %15s %6s  %s" % ("target", "executions", "coverage", "new", "findings"), flush=True)
    results = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for r in pool.map(lambda n: run(build, source, seconds, n), names):
            results.append(r)
            print("%-30s %10d %7d -> %5d %6d  %s" % (r["name"], r["execs"], r["start"], r["cov"], r["added"],
                                                     r["problem"] or "none"), flush=True)
    bad = [r for r in results if r["problem"]]
    print("total: %d targets, %d executions, %d new inputs, %d findings, %d failed%s" % (
        len(results), sum(r["execs"] for r in results), sum(r["added"] for r in results),
        sum(len(r["findings"]) for r in results), len(bad),
        "".join("\n  %s: %s" % (r["name"], r["problem"]) for r in bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
