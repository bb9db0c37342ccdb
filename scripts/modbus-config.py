#!/usr/bin/python3
# Points the Modbus application's setting "daemon_path" in a run folder at the
# Modbus executable of this build, keeping every other setting of the file:
#   modbus-config.py RUN_FOLDER EXECUTABLE
import json
import os
import sys

folder, executable = sys.argv[1], os.path.abspath(sys.argv[2])
path = os.path.join(folder, "apps", "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17", "config.json")
try:
    with open(path) as f:
        config = json.load(f)
except (OSError, ValueError):
    config = {"version": 1, "enabled": True, "app": {}}
if not isinstance(config.get("app"), dict):
    config["app"] = {}
config["app"]["daemon_path"] = executable
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path + ".tmp", "w") as f:
    json.dump(config, f, indent=1)
os.replace(path + ".tmp", path)
