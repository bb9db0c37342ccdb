"""Shared fixtures for the end-to-end runs of the real program (tests/support/program.py)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))

from program import DEVICE_ID, MAC, Namespace, Program, netns, read, vorn, wait_for  # noqa: F401 (fixtures and helpers)
