"""Building the Debian package from a build tree, for the package tests."""
import glob
import os
import subprocess
import sys


def build_package(build, out):
    """Runs CPack in `build`, puts the package in `out` and returns its path."""
    r = subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=build, capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stdout, r.stderr)
        sys.exit("cpack failed")
    debs = glob.glob(os.path.join(out, "moltbell_*.deb"))
    if len(debs) != 1:
        sys.exit("no single package in %s: %s" % (out, debs))
    return debs[0]
