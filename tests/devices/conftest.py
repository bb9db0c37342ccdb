"""Fixtures for the end-to-end runs of the real program of the devices."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))

from program import netns, vorn  # noqa: F401 (fixtures)
