"""Shared fixtures: a fresh simulated bus name per test, so tests never share a bus."""

import itertools
import os
import sys

import pytest

_numbers = itertools.count()


@pytest.fixture
def sim_name(request):
    """A channel suffix of its own: sim:FAMILY/<this>."""
    return f"t{os.getpid()}-{next(_numbers)}"


def python_env():
    """The environment for child interpreters: the same package path."""
    env = dict(os.environ)
    return env


PYTHON = sys.executable
