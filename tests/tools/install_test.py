#!/usr/bin/python3
"""cmake --install: the programs and the tools run from the prefix's bin/,
from another folder, after the prefix has moved (no path of the build or
of the checkout kept), and the installed compare says what the checkout's
does.

usage: install_test.py BUILD_DIR TOOLS_DIR FIXTURES_DIR [TEST...]"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = TOOLS = FIXTURES = None


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="install_test_")
        first = os.path.join(cls.tmp, "first")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", first], check=True, capture_output=True)
        # Moved after the install: what runs cannot lean on where it went.
        cls.prefix = os.path.join(cls.tmp, "moved")
        os.rename(first, cls.prefix)
        cls.elsewhere = os.path.join(cls.tmp, "elsewhere")
        os.mkdir(cls.elsewhere)
        cls.env = dict(os.environ, PATH=os.path.join(cls.prefix, "bin") + os.pathsep + os.environ["PATH"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_installed(self, *args):
        return subprocess.run(list(args), capture_output=True, text=True, cwd=self.elsewhere, env=self.env)

    def test_compare_from_the_path_says_what_the_checkouts_does(self):
        runs = [os.path.join(FIXTURES, name) for name in ("lab_a.json", "lab_b.json")]
        installed = self.run_installed("xmmlab-compare", *runs)
        checkout = subprocess.run([os.path.join(TOOLS, "compare"), *runs], capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual((installed.stdout, installed.stderr), (checkout.stdout, checkout.stderr))
        self.assertIn("movdqu_ld_tp/offset:0", installed.stdout)

    def test_the_programs_and_every_tool_run_from_the_path(self):
        for command, says in (("xmmlab", "xmmlab's own flags:"), ("xmmlab-plot", "usage: tools/plot "),
                              ("xmmlab-archive", "usage: tools/archive "),
                              ("xmmlab-published", "usage: tools/published list "),
                              ("xmmlab-published-import", "usage: tools/published-import ")):
            with self.subTest(command):
                done = self.run_installed(command, "--help")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(says, done.stdout)
        self.assertTrue(os.access(os.path.join(self.prefix, "bin", "xmmbench"), os.X_OK))

    def test_nothing_installed_names_the_build_or_the_checkout(self):
        places = [os.path.realpath(BUILD).encode(), os.path.realpath(os.path.dirname(TOOLS)).encode()]
        for folder, _, files in os.walk(self.prefix):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or name.endswith(".pyc"):
                    continue
                with open(path, "rb") as f:
                    text = f.read()
                with self.subTest(path):
                    self.assertFalse([p for p in places if p in text])


if __name__ == "__main__":
    BUILD, TOOLS, FIXTURES = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
