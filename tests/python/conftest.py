# The module under test and the fxhost it is compared with: a build's
# (AUDIO_OPERATORS_BUILD=build/release: BUILD/python and BUILD/bin/fxhost), or
# the installed ones (neither set: `import audio_operators` as Debian's
# python3 finds it, and fxhost on PATH).
import os
import shutil
import sys

import pytest

BUILD = os.environ.get("AUDIO_OPERATORS_BUILD")
if BUILD:
    sys.path.insert(0, os.path.join(os.path.abspath(BUILD), "python"))


@pytest.fixture(scope="session")
def fxhost():
    path = os.path.join(BUILD, "bin", "fxhost") if BUILD else shutil.which("fxhost")
    assert path and os.access(path, os.X_OK), "no fxhost to compare with"
    return path
