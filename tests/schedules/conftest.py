"""The program's fixtures (the built program, network namespaces), shared
with tests/core."""
import importlib.util
import os

HERE = os.path.dirname(__file__)


def _load(name, path):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, "..", "core", path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_core = _load("core_conftest", "conftest.py")
vorn = _core.vorn
netns = _core.netns
wait_for = _core.wait_for
read = _core.read
DEVICE_ID = _core.DEVICE_ID
