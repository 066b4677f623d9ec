"""cmake --install puts a package that works on its own: the entry point is found, the libraries
are found relative to the package, simulated channels run, standard output stays clean."""

import os
import subprocess
import sys
import textwrap

import pytest

BUILD_DIR = os.environ.get("NUVO_BUILD_DIR")
PACKAGE_DIR = os.environ.get("NUVO_PYTHON_INSTALL_DIR")


@pytest.mark.skipif(not BUILD_DIR or not PACKAGE_DIR, reason="run by ctest, which names the build")
def test_installed_package_runs_from_its_prefix_alone(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], check=True, capture_output=True, timeout=300)
    program = textwrap.dedent(
        """
        import can
        with can.Bus(interface="nuvaro", channel="sim:fentra", bitrate=125000) as a, \\
             can.Bus(interface="nuvaro", channel="sim:fentra", bitrate=125000) as b:
            a.send(can.Message(arbitration_id=0x1ABCDEF, is_extended_id=True, data=b"ok"))
            m = b.recv(10)
        import sys
        sys.stderr.write("GOT %X %s\\n" % (m.arbitration_id, bytes(m.data)))
        """
    )
    keep = ("PATH", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "HOME")
    env = {k: v for k, v in os.environ.items() if k in keep}
    env["PYTHONPATH"] = str(prefix / PACKAGE_DIR)
    out = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert "GOT 1ABCDEF b'ok'" in out.stderr
    assert out.stdout == ""  # the FENTRA close report went to the log
