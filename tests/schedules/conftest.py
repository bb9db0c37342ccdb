"""The program's fixtures (the built program, network namespaces) shared with tests/core."""
import importlib.util
import os

_spec = importlib.util.spec_from_file_location("core_conftest", os.path.join(os.path.dirname(__file__), "..", "core", "conftest.py"))
_core = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_core)

vorn = _core.vorn
netns = _core.netns
wait_for = _core.wait_for
